export type PagePlatform = 'macos' | 'other';

export function detectPlatform(): PagePlatform {
  const agent = typeof navigator === 'undefined' ? '' : navigator.userAgent;
  return agent.includes('Mac') ? 'macos' : 'other';
}
