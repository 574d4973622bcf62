import type { LanguageCode } from '../bridge/contract';
import { isLanguageCode, languageForTag } from './languages';

/** Where the chosen language is kept in the page's local storage. */
export const LANGUAGE_STORAGE_KEY = 'pyrrox.language';

export interface BrowserLanguages {
  language?: string | null;
  languages?: readonly string[] | null;
}

/** The stored code when it is one of the table's; anything else counts as absent. */
export function storedLanguage(storage: Pick<Storage, 'getItem'> | null | undefined): LanguageCode | null {
  let value: string | null = null;
  try {
    value = storage?.getItem(LANGUAGE_STORAGE_KEY) ?? null;
  } catch {
    return null;
  }
  return isLanguageCode(value) ? value : null;
}

/**
 * The language at start: a valid stored code; else the first of the browser's
 * language and its preferred languages whose primary subtag belongs to a
 * language of the table; else English.
 */
export function detectLanguage(
  storage: Pick<Storage, 'getItem'> | null | undefined,
  browser: BrowserLanguages | null | undefined,
): LanguageCode {
  const stored = storedLanguage(storage);
  if (stored) return stored;
  const tags = [browser?.language, ...(Array.isArray(browser?.languages) ? browser.languages : [])];
  for (const tag of tags) {
    const language = languageForTag(tag);
    if (language) return language.code;
  }
  return 'EN';
}

/** The page's local storage, or null where reading it throws (a locked-down profile). */
export function safeLocalStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}
