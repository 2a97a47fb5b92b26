export function LoadingSpinner({ className }: { className?: string }) {
  return <span class={className ? `loading-spinner ${className}` : 'loading-spinner'} aria-hidden="true" />;
}
