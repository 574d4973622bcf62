// The page's language: the current code, the packs loaded so far, and the
// subscribers that redraw when a pack arrives or the language changes.
import type { LanguageCode } from '../bridge/contract';
import { ENGLISH_PACK, PACK_LOADERS, translateWith, type Pack } from './catalogue';
import { languageOf } from './languages';

const loaded = new Map<LanguageCode, Pack>([['EN', ENGLISH_PACK]]);
const inFlight = new Map<LanguageCode, Promise<Pack>>();
const subscribers = new Set<() => void>();
let current: LanguageCode = 'EN';

function notify(): void {
  for (const subscriber of [...subscribers]) subscriber();
}

/** Called whenever texts may have changed (a pack arrived, the language changed). */
export function subscribeTexts(subscriber: () => void): () => void {
  subscribers.add(subscriber);
  return () => {
    subscribers.delete(subscriber);
  };
}

export function currentLanguage(): LanguageCode {
  return current;
}

/** The pack of `code` when it is loaded. */
export function loadedPack(code: LanguageCode): Pack | undefined {
  return loaded.get(code);
}

/**
 * Loads a language's pack once; concurrent loads of one pack share the load,
 * and a failed load may be tried again. English needs no load. Every text
 * subscriber is told when a pack arrives.
 */
export function loadLanguage(code: LanguageCode): Promise<Pack> {
  const ready = loaded.get(code);
  if (ready) return Promise.resolve(ready);
  const pending = inFlight.get(code);
  if (pending) return pending;
  const loader = PACK_LOADERS[code as Exclude<LanguageCode, 'EN'>];
  if (!loader) return Promise.resolve(ENGLISH_PACK);
  const load = loader().then(
    (module) => {
      const pack: Pack = module.default;
      loaded.set(code, pack);
      inFlight.delete(code);
      notify();
      return pack;
    },
    (error: unknown) => {
      inFlight.delete(code);
      throw error;
    },
  );
  inFlight.set(code, load);
  return load;
}

/** Sets `lang` and `dir` of the document element for a language (English for an unknown code). */
export function applyPageAttributes(code: unknown, root: HTMLElement = document.documentElement): void {
  const language = languageOf(code);
  root.setAttribute('lang', language.locale);
  root.setAttribute('dir', language.direction);
}

/** Makes `code` the page's language: the attributes now, the texts as soon as its pack is there. */
export async function setLanguage(code: LanguageCode): Promise<void> {
  current = languageOf(code).code;
  applyPageAttributes(current);
  notify();
  await loadLanguage(current);
}

/** The text of `key` in the current language (English while its pack loads). */
export function t(key: string, values?: Readonly<Record<string, unknown>>): string {
  return translateWith(loaded.get(current), key, values, languageOf(current).locale);
}

/** The text of `key` in a given language. */
export function translate(code: unknown, key: string, values?: Readonly<Record<string, unknown>>): string {
  const language = languageOf(code);
  return translateWith(loaded.get(language.code), key, values, language.locale);
}

/** For tests: back to English with nothing but English loaded. */
export function resetLanguageStateForTests(): void {
  loaded.clear();
  loaded.set('EN', ENGLISH_PACK);
  inFlight.clear();
  subscribers.clear();
  current = 'EN';
}
