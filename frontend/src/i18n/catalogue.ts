// The message catalogue: per language a flat map from dotted key to text.
// English is built in and always present; the other packs are separate
// chunks, loaded on first use.
import type { LanguageCode } from '../bridge/contract';
import english from './packs/en.json';

export type Pack = Readonly<Record<string, string>>;

export const ENGLISH_PACK: Pack = english;

type PackModule = { default: Record<string, string> };

/** One chunk per language; the build names each after its file. */
export const PACK_LOADERS: Readonly<Record<Exclude<LanguageCode, 'EN'>, () => Promise<PackModule>>> = {
  CN: () => import('./packs/cn.json'),
  FA: () => import('./packs/fa.json'),
  RU: () => import('./packs/ru.json'),
  DE: () => import('./packs/de.json'),
  ES: () => import('./packs/es.json'),
  FR: () => import('./packs/fr.json'),
  PT: () => import('./packs/pt.json'),
  JA: () => import('./packs/ja.json'),
  TR: () => import('./packs/tr.json'),
  VI: () => import('./packs/vi.json'),
  MS: () => import('./packs/ms.json'),
  AR: () => import('./packs/ar.json'),
  ID: () => import('./packs/id.json'),
  HI: () => import('./packs/hi.json'),
};

// "{name}", or "{name, plural, one {...} other {...}}": the form of the
// value's plural category in the language (Intl's rules), "#" in it the value.
const PLACEHOLDER = /\{([A-Za-z0-9_]+), plural,((?:\s*[a-z]+\s*\{[^{}]*\})+)\s*\}|\{([A-Za-z0-9_]+)\}/g;
const PLURAL_FORM = /([a-z]+)\s*\{([^{}]*)\}/g;

/** The forms of a plural placeholder by category, or null when `text` holds none. */
export function pluralForms(text: string): Map<string, string> | null {
  for (const match of text.matchAll(PLACEHOLDER)) {
    if (match[2] !== undefined) return new Map([...match[2].matchAll(PLURAL_FORM)].map((form) => [form[1]!, form[2]!]));
  }
  return null;
}

function pluralCategory(value: unknown, locale: string): string {
  const number = typeof value === 'number' ? value : Number(value);
  if (!Number.isFinite(number)) return 'other';
  try {
    return new Intl.PluralRules(locale).select(number);
  } catch {
    return 'other';
  }
}

/**
 * Replaces every "{name}" whose name has a value by the value's text, and
 * every plural placeholder whose name has one by the form of its category in
 * `locale`; a placeholder without a value stays as written. Values are
 * inserted as given, in one pass (never read again for placeholders; the
 * result is rendered as text, never as markup).
 */
export function fillPlaceholders(text: string, values?: Readonly<Record<string, unknown>>, locale = 'en-US'): string {
  if (!values) return text;
  const has = (name: string) => Object.prototype.hasOwnProperty.call(values, name);
  return text.replace(PLACEHOLDER, (whole, pluralName: string | undefined, forms: string | undefined, name: string | undefined) => {
    if (pluralName !== undefined && forms !== undefined) {
      if (!has(pluralName)) return whole;
      const table = new Map([...forms.matchAll(PLURAL_FORM)].map((form) => [form[1]!, form[2]!]));
      const form = table.get(pluralCategory(values[pluralName], locale)) ?? table.get('other');
      return form === undefined ? whole : form.replace(/#/g, String(values[pluralName]));
    }
    return name !== undefined && has(name) ? String(values[name]) : whole;
  });
}

/** The key's text in `pack`, else in English, else the key; placeholders filled for `locale`. */
export function translateWith(
  pack: Pack | undefined,
  key: string,
  values?: Readonly<Record<string, unknown>>,
  locale = 'en-US',
): string {
  const own = pack && Object.prototype.hasOwnProperty.call(pack, key) ? pack[key] : undefined;
  const english = Object.prototype.hasOwnProperty.call(ENGLISH_PACK, key) ? ENGLISH_PACK[key] : undefined;
  // An English fallback is English: its plural forms follow English rules.
  return fillPlaceholders(own ?? english ?? key, values, own !== undefined ? locale : 'en-US');
}
