import type { LanguageCode } from '../bridge/contract';

export type TextDirection = 'ltr' | 'rtl';

export interface Language {
  code: LanguageCode;
  /** The page's `lang`. */
  locale: string;
  /** The `lang` header of service requests. */
  serviceLocale: string;
  direction: TextDirection;
  /** Primary language subtags of a browser language that choose this one. */
  subtags: readonly string[];
  /** The key of its name on the Language screen. */
  labelKey: string;
}

/** The languages in the Language screen's order. */
export const LANGUAGES: readonly Language[] = [
  { code: 'EN', locale: 'en-US', serviceLocale: 'en-US', direction: 'ltr', subtags: ['en'], labelKey: 'language.en' },
  { code: 'CN', locale: 'zh-CN', serviceLocale: 'zh-CN', direction: 'ltr', subtags: ['zh'], labelKey: 'language.cn' },
  { code: 'FA', locale: 'fa-IR', serviceLocale: 'fa-IR', direction: 'rtl', subtags: ['fa'], labelKey: 'language.fa' },
  { code: 'RU', locale: 'ru-RU', serviceLocale: 'ru-RU', direction: 'ltr', subtags: ['ru'], labelKey: 'language.ru' },
  { code: 'DE', locale: 'de-DE', serviceLocale: 'de-DE', direction: 'ltr', subtags: ['de'], labelKey: 'language.de' },
  { code: 'ES', locale: 'es-ES', serviceLocale: 'es-ES', direction: 'ltr', subtags: ['es'], labelKey: 'language.es' },
  { code: 'FR', locale: 'fr-FR', serviceLocale: 'fr-FR', direction: 'ltr', subtags: ['fr'], labelKey: 'language.fr' },
  { code: 'PT', locale: 'pt-PT', serviceLocale: 'pt-PT', direction: 'ltr', subtags: ['pt'], labelKey: 'language.pt' },
  { code: 'JA', locale: 'ja-JP', serviceLocale: 'ja-JP', direction: 'ltr', subtags: ['ja'], labelKey: 'language.ja' },
  { code: 'TR', locale: 'tr-TR', serviceLocale: 'tr-TR', direction: 'ltr', subtags: ['tr'], labelKey: 'language.tr' },
  { code: 'VI', locale: 'vi-VN', serviceLocale: 'vi-VN', direction: 'ltr', subtags: ['vi'], labelKey: 'language.vi' },
  { code: 'MS', locale: 'ms-MY', serviceLocale: 'ms-MY', direction: 'ltr', subtags: ['ms'], labelKey: 'language.ms' },
  { code: 'AR', locale: 'ar-SA', serviceLocale: 'ar-SA', direction: 'rtl', subtags: ['ar'], labelKey: 'language.ar' },
  { code: 'ID', locale: 'id-ID', serviceLocale: 'id-ID', direction: 'ltr', subtags: ['id', 'in'], labelKey: 'language.id' },
  { code: 'HI', locale: 'hi-IN', serviceLocale: 'hi-IN', direction: 'ltr', subtags: ['hi'], labelKey: 'language.hi' },
];

const ENGLISH = LANGUAGES[0] as Language;

/** True for one of the table's codes, written exactly. */
export function isLanguageCode(value: unknown): value is LanguageCode {
  return typeof value === 'string' && LANGUAGES.some((language) => language.code === value);
}

/** The table's entry; an unknown code is English wherever a locale or direction is needed. */
export function languageOf(code: unknown): Language {
  return LANGUAGES.find((language) => language.code === code) ?? ENGLISH;
}

/** The language a browser language tag chooses ("zh_CN", "in-ID", "fa"), or null. */
export function languageForTag(tag: unknown): Language | null {
  if (typeof tag !== 'string') return null;
  const primary = tag.trim().toLowerCase().replace(/_/g, '-').split('-')[0] ?? '';
  if (!primary) return null;
  return LANGUAGES.find((language) => language.subtags.includes(primary)) ?? null;
}
