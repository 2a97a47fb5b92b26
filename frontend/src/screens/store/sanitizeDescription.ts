import DOMPurify from 'dompurify';

// Product descriptions are markup from the back end. Only inert formatting
// survives, with no attribute at all, so nothing can run script, load a
// resource or navigate; every other element (links included) is replaced by
// its text.
export const DESCRIPTION_TAGS = ['p', 'br', 'ul', 'ol', 'li', 'b', 'strong', 'i', 'em', 'u', 'small', 'span', 'div'];

// Dropped together with their content (DOMPurify already drops script,
// style, iframe, svg, math, template, noscript and the like this way).
const DROPPED_WITH_CONTENT = [
  'script',
  'style',
  'iframe',
  'frame',
  'frameset',
  'noframes',
  'object',
  'embed',
  'applet',
  'form',
  'button',
  'select',
  'option',
  'optgroup',
  'datalist',
  'textarea',
  'fieldset',
];

export function sanitizeDescription(html: string): string {
  // Without a DOM the sanitiser would hand the text back unchanged; show
  // nothing rather than unchecked markup.
  if (!DOMPurify.isSupported) return '';
  return DOMPurify.sanitize(html, {
    ALLOWED_TAGS: DESCRIPTION_TAGS,
    ALLOWED_ATTR: [],
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
    KEEP_CONTENT: true,
    ADD_FORBID_CONTENTS: DROPPED_WITH_CONTENT,
    RETURN_TRUSTED_TYPE: false,
  });
}
