// Outside documents (policy texts, notices) made safe to show: repaired when
// their text was decoded with the wrong charset, made a whole HTML document,
// given their address as base, stripped of every script and given a plain
// style. The result is only ever the source of a frame sandboxed to allow
// pop-ups alone; it never enters the page itself.

/** Characters that a UTF-8 text read as Latin-1 or Windows-1252 typically shows. */
const MISDECODED = /[ÃÂæçéèåäö\uFFFD]/;
const CJK_IDEOGRAPH = /\p{Unified_Ideograph}/u;

// Windows-1252 places these characters where Latin-1 has control codes.
const CP1252: Record<number, number> = {
  0x20ac: 0x80, 0x201a: 0x82, 0x0192: 0x83, 0x201e: 0x84, 0x2026: 0x85, 0x2020: 0x86, 0x2021: 0x87,
  0x02c6: 0x88, 0x2030: 0x89, 0x0160: 0x8a, 0x2039: 0x8b, 0x0152: 0x8c, 0x017d: 0x8e, 0x2018: 0x91,
  0x2019: 0x92, 0x201c: 0x93, 0x201d: 0x94, 0x2022: 0x95, 0x2013: 0x96, 0x2014: 0x97, 0x02dc: 0x98,
  0x2122: 0x99, 0x0161: 0x9a, 0x203a: 0x9b, 0x0153: 0x9c, 0x017e: 0x9e, 0x0178: 0x9f,
};

/**
 * A text that shows the signs of UTF-8 read as single bytes is taken back to
 * its bytes and decoded as UTF-8; the result is kept only when it holds CJK
 * ideographs (the texts this happens to), otherwise the text stays as it was.
 */
export function repairMisdecoded(text: string): string {
  if (!MISDECODED.test(text)) return text;
  const bytes = new Uint8Array(text.length);
  for (let index = 0; index < text.length; index += 1) {
    const code = text.charCodeAt(index);
    const byte = code <= 0xff ? code : CP1252[code];
    if (byte === undefined) return text;
    bytes[index] = byte;
  }
  const repaired = new TextDecoder('utf-8').decode(bytes);
  return CJK_IDEOGRAPH.test(repaired) ? repaired : text;
}

const PLAIN_STYLE =
  'html,body{background:#fff;color:#1f2329;}body{margin:0;padding:16px;font-size:14px;line-height:1.6;' +
  'font-family:system-ui,-apple-system,"Segoe UI","Noto Sans","Noto Sans CJK SC",sans-serif;word-wrap:break-word;}' +
  'img,table,video,iframe{max-width:100%;}img{height:auto;}table{border-collapse:collapse;}';

/** An address a base element may carry: http or https only. */
function baseAddress(url: string): string | null {
  try {
    const parsed = new URL(url);
    return parsed.protocol === 'https:' || parsed.protocol === 'http:' ? parsed.href : null;
  } catch {
    return null;
  }
}

/**
 * The frame's source for a fetched document. `styleNonce` is the page's style
 * nonce: the frame inherits the page's policy, so the added style carries it.
 */
export function prepareDocument(text: string, url: string, styleNonce: string): string {
  let source = repairMisdecoded(text);
  if (!/<html[\s>]/i.test(source)) source = `<!DOCTYPE html><html><head></head><body>${source}</body></html>`;
  const document = new DOMParser().parseFromString(source, 'text/html');
  for (const script of Array.from(document.querySelectorAll('script'))) script.remove();
  const head = document.head;
  const base = baseAddress(url);
  if (base !== null && document.querySelector('base') === null) {
    const element = document.createElement('base');
    element.setAttribute('href', base);
    head.prepend(element);
  }
  for (const meta of Array.from(document.querySelectorAll('meta[charset]'))) meta.remove();
  const charset = document.createElement('meta');
  charset.setAttribute('charset', 'utf-8');
  head.prepend(charset);
  if (document.querySelector('meta[name="viewport"]') === null) {
    const viewport = document.createElement('meta');
    viewport.setAttribute('name', 'viewport');
    viewport.setAttribute('content', 'width=device-width, initial-scale=1');
    head.append(viewport);
  }
  const style = document.createElement('style');
  if (styleNonce !== '') style.setAttribute('nonce', styleNonce);
  style.textContent = PLAIN_STYLE;
  head.append(style);
  return `<!DOCTYPE html>${document.documentElement.outerHTML}`;
}

/** The page's style nonce: the `nonce` property of its first style element. */
export function pageStyleNonce(root: Document = window.document): string {
  const style = root.querySelector('style');
  return style?.nonce || style?.getAttribute('nonce') || '';
}
