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

/**
 * Replaces every "{name}" whose name has a value by the value's text; a
 * placeholder without a value stays as written. Values are inserted as given
 * (the result is rendered as text, never as markup).
 */
export function fillPlaceholders(text: string, values?: Readonly<Record<string, unknown>>): string {
  if (!values) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

/** The key's text in `pack`, else in English, else the key; placeholders filled. */
export function translateWith(pack: Pack | undefined, key: string, values?: Readonly<Record<string, unknown>>): string {
  const own = pack && Object.prototype.hasOwnProperty.call(pack, key) ? pack[key] : undefined;
  const english = Object.prototype.hasOwnProperty.call(ENGLISH_PACK, key) ? ENGLISH_PACK[key] : undefined;
  return fillPlaceholders(own ?? english ?? key, values);
}
