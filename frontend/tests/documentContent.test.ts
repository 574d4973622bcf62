import { describe, expect, it } from 'vitest';
import { prepareDocument, repairMisdecoded } from '../src/flows/documentContent';

// UTF-8 bytes read one byte per character, as a wrong charset does.
const misdecode = (text: string) => String.fromCharCode(...new TextEncoder().encode(text));

describe('repairing mis-decoded text', () => {
  it.each([
    ['mis-decoded Chinese is repaired', misdecode('<p>隐私政策</p>'), '<p>隐私政策</p>'],
    ['Windows-1252 forms are taken back too', misdecode('用户协议').replace('\u0081', '\u0081'), '用户协议'],
    ['Latin text with "é" and no CJK after repair is kept', 'Café résumé', 'Café résumé'],
    ['mis-decoded Latin stays (no CJK after repair)', misdecode('Café'), misdecode('Café')],
    ['text without the signs is untouched', '<p>plain</p>', '<p>plain</p>'],
    ['characters no byte can be are kept as they are', 'æ 中文', 'æ 中文'],
  ])('%s', (_name, input, expected) => {
    expect(repairMisdecoded(input)).toBe(expected);
  });
});

describe('the frame document', () => {
  const parse = (html: string) => new DOMParser().parseFromString(html, 'text/html');

  it('wraps text without html, adds base, charset, viewport and the style with the nonce, and drops scripts', () => {
    const html = prepareDocument('<h1>Terms</h1><script>alert(1)</script><p onclick="x()">body</p>', 'https://docs.example/terms', 'n0nce');
    const document = parse(html);
    expect(html.startsWith('<!DOCTYPE html><html>')).toBe(true);
    expect(document.querySelectorAll('script')).toHaveLength(0);
    expect(document.querySelector('base')?.getAttribute('href')).toBe('https://docs.example/terms');
    expect(document.head.firstElementChild?.getAttribute('charset')).toBe('utf-8');
    expect(document.querySelector('meta[name="viewport"]')).not.toBeNull();
    const style = document.querySelector('style');
    expect(style?.getAttribute('nonce')).toBe('n0nce');
    expect(style?.textContent).toContain('font-size:14px');
    expect(style?.textContent).toContain('max-width:100%');
    expect(document.querySelector('h1')?.textContent).toBe('Terms');
  });

  it('keeps a present base and the document as a whole; every script goes, wherever it sits', () => {
    const source =
      '<html><head><meta charset="gbk"><base href="https://cdn.example/"><script src="https://evil.example/a.js"></script></head>' +
      '<body><p>Body</p><div><script type="module">x()</script><svg><script>y()</script></svg></div></body></html>';
    const document = parse(prepareDocument(source, 'https://docs.example/p', ''));
    expect(Array.from(document.querySelectorAll('base')).map((base) => base.getAttribute('href'))).toEqual(['https://cdn.example/']);
    expect(document.querySelectorAll('script')).toHaveLength(0);
    expect(Array.from(document.querySelectorAll('meta[charset]')).map((meta) => meta.getAttribute('charset'))).toEqual(['utf-8']);
    expect(document.querySelector('style')?.hasAttribute('nonce')).toBe(false);
    expect(document.body.textContent).toContain('Body');
  });

  it('an address that is not http(s) gives no base', () => {
    const document = parse(prepareDocument('<p>x</p>', 'javascript:alert(1)', ''));
    expect(document.querySelector('base')).toBeNull();
  });
});
