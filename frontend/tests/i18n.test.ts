import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  LANGUAGE_STORAGE_KEY,
  LANGUAGES,
  applyPageAttributes,
  changeLanguage,
  detectLanguage,
  fillPlaceholders,
  languageOf,
  loadLanguage,
  setLanguage,
  subscribeTexts,
  t,
  translate,
  translateWith,
} from '../src/i18n';
import { resetLanguageStateForTests } from '../src/i18n/state';
import { fail, installMockIpc, type MockIpc } from './support/mockIpc';

beforeEach(() => resetLanguageStateForTests());

describe('the language table', () => {
  it('holds the 15 languages in the Language screen order with their locales and directions', () => {
    expect(LANGUAGES.map((l) => l.code)).toEqual([
      'EN', 'CN', 'FA', 'RU', 'DE', 'ES', 'FR', 'PT', 'JA', 'TR', 'VI', 'MS', 'AR', 'ID', 'HI',
    ]);
    expect(LANGUAGES.filter((l) => l.direction === 'rtl').map((l) => l.code)).toEqual(['FA', 'AR']);
    expect(languageOf('PT')).toMatchObject({ locale: 'pt-PT', serviceLocale: 'pt-PT', labelKey: 'language.pt' });
  });

  it.each([
    ['FA', 'fa-IR', 'rtl'],
    ['AR', 'ar-SA', 'rtl'],
    ['CN', 'zh-CN', 'ltr'],
    ['XX', 'en-US', 'ltr'],
    [undefined, 'en-US', 'ltr'],
  ])('sets lang and dir of the document for %s', (code, lang, dir) => {
    applyPageAttributes(code);
    expect(document.documentElement.getAttribute('lang')).toBe(lang);
    expect(document.documentElement.getAttribute('dir')).toBe(dir);
  });
});

describe('translate', () => {
  const pack = { 'common.back': 'Zurück', 'common.codeCountdown': 'Noch {count} s ({count})' };

  it.each([
    ['the pack has the key', 'common.back', undefined, 'Zurück'],
    ['the pack lacks the key: English', 'common.cancel', undefined, 'Cancel'],
    ['no language has the key: the key', 'nowhere.key', undefined, 'nowhere.key'],
    ['every occurrence replaced', 'common.codeCountdown', { count: 9 }, 'Noch 9 s (9)'],
    ['a placeholder without a value stays', 'common.codeCountdown', { other: 1 }, 'Noch {count} s ({count})'],
  ])('%s', (_case, key, values, expected) => {
    expect(translateWith(pack, key, values)).toBe(expected);
  });

  it('inserts values as given, without reading placeholders inside them', () => {
    expect(fillPlaceholders('{url} and {name}', { url: '{name}', name: '<b>x</b>' })).toBe('{name} and <b>x</b>');
    expect(fillPlaceholders('{count}', { count: 0 })).toBe('0');
  });

  // The remaining taps as the About screen counts them down, in languages
  // whose plural rules differ.
  it.each([
    ['en-US', '{count, plural, one {# more tap} other {# more taps}}', [[1, '1 more tap'], [2, '2 more taps'], [4, '4 more taps']]],
    ['ru-RU', '{count, plural, one {ещё # касание} few {ещё # касания} many {ещё # касаний} other {ещё # касания}}', [[1, 'ещё 1 касание'], [3, 'ещё 3 касания'], [5, 'ещё 5 касаний']]],
    ['ar-SA', '{count, plural, one {نقرة واحدة} two {نقرتان} few {# نقرات} other {# نقرة}}', [[1, 'نقرة واحدة'], [2, 'نقرتان'], [4, '4 نقرات'], [11, '11 نقرة']]],
    ['ja-JP', '{count, plural, other {あと#回}}', [[1, 'あと1回'], [4, 'あと4回']]],
  ] as const)('chooses the plural form of %s', (locale, text, cases) => {
    for (const [count, expected] of cases) expect(fillPlaceholders(text, { count }, locale)).toBe(expected);
  });

  it('a plural placeholder without its value, or whose category is missing, falls back', () => {
    expect(fillPlaceholders('{count, plural, one {# tap} other {# taps}}', { other: 1 })).toBe('{count, plural, one {# tap} other {# taps}}');
    expect(fillPlaceholders('x {count, plural, other {# taps}} {name}', { count: 1, name: '{count}' }, 'ru-RU')).toBe('x 1 taps {count}');
    // An English fallback text counts in English.
    const english = translateWith({}, 'diagnostics.unlock.remaining', { count: 1 }, 'ar-SA');
    expect(english).toBe(translateWith({}, 'diagnostics.unlock.remaining', { count: 1 }));
    expect(english).not.toContain('taps');
  });

  it('uses English for an unknown language code', () => {
    expect(translate('XX', 'api.networkError')).toBe('Network request failed.');
  });
});

describe('loading a language', () => {
  afterEach(() => vi.restoreAllMocks());

  it('loads a pack once, shares concurrent loads, and redraws when it arrives', async () => {
    const redraws = vi.fn();
    subscribeTexts(redraws);
    const first = loadLanguage('DE');
    const second = loadLanguage('DE');
    expect(second).toBe(first);
    const pack = await first;
    expect(redraws).toHaveBeenCalledTimes(1);
    expect(await loadLanguage('DE')).toBe(pack);
    expect(redraws).toHaveBeenCalledTimes(1);
    expect(translate('DE', 'brand.name')).toBe('Pyrrox');
  });

  it('shows English until the chosen pack has arrived, then the pack', async () => {
    const switching = setLanguage('JA');
    expect(document.documentElement.getAttribute('lang')).toBe('ja-JP');
    expect(t('common.cancel')).toBe('Cancel');
    await switching;
    expect(t('common.cancel')).not.toBe('Cancel');
  });
});

describe('detecting the language at start', () => {
  const storage = (value: string | null) => ({ getItem: (key: string) => (key === LANGUAGE_STORAGE_KEY ? value : null) });

  it.each([
    ['a valid stored code wins', 'FA', { language: 'de-DE', languages: ['de-DE'] }, 'FA'],
    ['a stored code outside the table counts as absent', 'fa', { language: 'de-DE' }, 'DE'],
    ['a stored unknown code counts as absent', 'XX', { language: 'ru' }, 'RU'],
    ['"_" is read as "-"', null, { language: 'zh_CN' }, 'CN'],
    ['the older subtag "in" chooses ID', null, { language: 'in-ID' }, 'ID'],
    ['the language list is walked in order', null, { language: 'sw-KE', languages: ['sw-KE', 'nl-NL', 'hi-IN', 'ar'] }, 'HI'],
    ['only unknown languages give English', null, { language: 'sw', languages: ['nl', 'pl-PL'] }, 'EN'],
    ['nothing at all gives English', null, {}, 'EN'],
    ['upper-case tags are read', null, { language: 'PT-BR' }, 'PT'],
  ])('%s', (_case, stored, browser, expected) => {
    expect(detectLanguage(storage(stored), browser)).toBe(expected);
  });

  it('takes storage that cannot be read as empty', () => {
    const broken = { getItem: () => { throw new Error('denied'); } };
    expect(detectLanguage(broken, { language: 'tr-TR' })).toBe('TR');
  });
});

describe('changing the language', () => {
  let mock: MockIpc;
  afterEach(() => mock.uninstall());

  it('commits {language}, then stores the code and relaunches', async () => {
    mock = installMockIpc({ answers: { relaunch_app: null } });
    const commit = vi.fn(async () => ({ revision: 4 }));
    const written = new Map<string, string>();
    await changeLanguage('AR', commit, { setItem: (key, value) => void written.set(key, value) });
    expect(commit).toHaveBeenCalledWith({ language: 'AR' });
    expect(written.get(LANGUAGE_STORAGE_KEY)).toBe('AR');
    expect(mock.commands()).toEqual(['relaunch_app']);
  });

  it('stores nothing and does not relaunch when the commit fails', async () => {
    mock = installMockIpc({ answers: { relaunch_app: fail('must not be called') } });
    const written = new Map<string, string>();
    const commit = async () => {
      throw new Error('settings_revision_conflict');
    };
    await expect(changeLanguage('AR', commit, { setItem: (k, v) => void written.set(k, v) })).rejects.toThrow(
      'settings_revision_conflict',
    );
    expect(written.size).toBe(0);
    expect(mock.commands()).toEqual([]);
  });
});
