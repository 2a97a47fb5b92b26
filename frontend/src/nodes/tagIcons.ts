// The pictures of a node's tags: one per distinct tag word, fetched from the
// tag-picture service.

export interface TagIconItem {
  key: string;
  label: string;
  url: string;
}

const TAG_SEPARATORS = /[,\uff0c;\uff1b|/\\\n]+/;

function isHttpUrl(text: string): boolean {
  try {
    const url = new URL(text);
    return url.protocol === 'https:' || url.protocol === 'http:';
  } catch {
    return false;
  }
}

export function buildTagIconItems(tagText: string | null | undefined, prefix: string): TagIconItem[] {
  if (typeof tagText !== 'string' || !tagText.trim() || !prefix.trim()) return [];
  const items: TagIconItem[] = [];
  for (const part of tagText.split(TAG_SEPARATORS)) {
    const label = part.trim();
    if (!label) continue;
    const key = label.toLowerCase().replace(/[^a-z0-9_]+/g, '');
    if (!key || items.some((item) => item.key === key)) continue;
    const url = `${prefix}${encodeURIComponent(key)}`;
    // Only a web address becomes an image source.
    if (!isHttpUrl(url)) continue;
    items.push({ key, label, url });
  }
  return items;
}
