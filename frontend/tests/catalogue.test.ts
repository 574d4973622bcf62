import { describe, expect, it } from 'vitest';
import { PROGRESS_STEPS } from '../src/flows/diagnostics';
import { LANGUAGES, pluralForms } from '../src/i18n';

const packs = import.meta.glob<Record<string, string>>('../src/i18n/packs/*.json', { eager: true, import: 'default' });
const packOf = (code: string) => packs[`../src/i18n/packs/${code.toLowerCase()}.json`];
const english = packOf('EN') as Record<string, string>;

// Groups of the catalogue in their order, with their number of keys.
const GROUPS: ReadonlyArray<readonly [string, number]> = [
  ['program', 158], ['route', 18], ['home', 29], ['startup', 19], ['cacheClear', 24], ['common', 15],
  ['brand', 1], ['header', 14], ['connect', 11], ['menu', 15], ['node', 11], ['login', 6], ['forget', 10],
  ['signup', 5], ['auth', 1], ['policy', 5], ['invite', 31], ['setting', 14], ['reset', 6], ['about', 11],
  ['update', 5], ['orders', 31], ['plans', 21], ['period', 11], ['currency', 1], ['language', 17], ['mode', 3],
  ['general', 12], ['type', 19], ['switching', 3], ['toggle', 4], ['document', 7], ['popup', 3], ['api', 9],
  ['proxy', 7], ['runtime', 22], ['system', 1], ['validation', 12], ['diagnostics', 129], ['notice', 1],
  ['domainResolver', 9], ['desktop', 5],
];

// The keys the one-click run's progress events name: every step's label, the
// three deadline labels and every fixed message (with `{detail}` for a message
// followed by a variable part).
const PROGRESS_KEYS = [
  ...PROGRESS_STEPS.map((step) => `diagnostics.progressStep.${step}`),
  ...['finalizeEarly', 'skipCollection', 'safeRecovery'].map((name) => `diagnostics.progressDeadline.${name}`),
  ...[
    'startingTakeover', 'runtimeTakenOver', 'keptExistingSession', 'runtimeUnchanged', 'temporaryConnectionCleared',
    'throughputSampling', 'throughputSampled', 'throughputAverage', 'throughputSkipped', 'throughputBudgetSkipped',
    'throughputWorkerFailed', 'throughputLimited',
    'throughputPartial', 'throughputFailed', 'throughputInvalid', 'publicIpAfterSkipped', 'trafficSkipped', 'budget',
    'targetCheckFailed', 'preflightReportWritten', 'reportWritten', 'reportWrittenAt', 'collectedResultsSaved',
  ].map((name) => `diagnostics.progressMessage.${name}`),
];
const WITH_DETAIL = ['runtimeUnchanged', 'throughputAverage', 'throughputFailed', 'budget', 'targetCheckFailed', 'reportWrittenAt', 'collectedResultsSaved'];

const placeholders = (text: string) => [...text.matchAll(/\{[A-Za-z0-9_]+\}/g)].map((m) => m[0]).sort();

describe('the message catalogue', () => {
  it('has one pack per language and no other', () => {
    const files = Object.keys(packs).map((path) => path.replace(/^.*\//, '')).sort();
    expect(files).toEqual(LANGUAGES.map((language) => `${language.code.toLowerCase()}.json`).sort());
  });

  it('holds the 736 keys of English grouped in the catalogue order', () => {
    const keys = Object.keys(english);
    expect(keys).toHaveLength(736);
    const runs: Array<[string, number]> = [];
    for (const key of keys) {
      const group = key.slice(0, key.indexOf('.'));
      const last = runs[runs.length - 1];
      if (last && last[0] === group) last[1] += 1;
      else runs.push([group, 1]);
    }
    expect(runs).toEqual(GROUPS);
  });

  it('carries the quoted English texts and the product name', () => {
    expect(english['validation.account']).toBe('Account must be 8-24 letters or numbers.');
    expect(english['validation.passwordAgain']).toBe('The two passwords are different.');
    expect(english['api.networkError']).toBe('Network request failed.');
    expect(english['startup.loading']).toContain('Pyrrox');
  });

  describe.each(LANGUAGES.map((language) => language.code))('%s', (code) => {
    const pack = packOf(code) ?? {};

    it('has exactly the English keys, in the same order', () => {
      expect(Object.keys(pack)).toEqual(Object.keys(english));
    });

    it('has no empty text, no markup, and the same placeholders as English for every key', () => {
      const problems: string[] = [];
      for (const [key, englishText] of Object.entries(english)) {
        const text = pack[key];
        if (typeof text !== 'string' || text.trim() === '') problems.push(`${key}: empty`);
        else if (/<\/?[A-Za-z][^>]*>/.test(text)) problems.push(`${key}: markup`);
        else if (placeholders(text).join() !== placeholders(englishText).join()) problems.push(`${key}: placeholders`);
      }
      expect(problems).toEqual([]);
    });

    it('has every key of the progress events, a variable part as {detail}', () => {
      for (const key of PROGRESS_KEYS) {
        expect(pack[key], key).toBeTypeOf('string');
        const name = key.slice(key.lastIndexOf('.') + 1);
        expect(placeholders(pack[key] ?? ''), key).toEqual(WITH_DETAIL.includes(name) && key.includes('progressMessage') ? ['{detail}'] : []);
      }
    });

    // A count is said with the language's own plural forms: a text is plural
    // where English is, over the same value, with an "other" form and only
    // forms the language's rules have.
    it('words its counts with the plural forms of its language', () => {
      const locale = LANGUAGES.find((language) => language.code === code)!.locale;
      const categories = new Intl.PluralRules(locale).resolvedOptions().pluralCategories as string[];
      const variable = (text: string) => /^\{([A-Za-z0-9_]+), plural,/.exec(text)?.[1] ?? null;
      const problems: string[] = [];
      for (const [key, englishText] of Object.entries(english)) {
        const text = pack[key] ?? '';
        if (variable(text) !== variable(englishText)) problems.push(`${key}: plural or not as English`);
        const forms = pluralForms(text);
        if (forms === null) continue;
        if (!forms.has('other')) problems.push(`${key}: no "other" form`);
        for (const category of forms.keys()) if (!categories.includes(category)) problems.push(`${key}: "${category}" is no form of ${locale}`);
      }
      expect(problems).toEqual([]);
      expect(variable(pack['diagnostics.unlock.remaining'] ?? '')).toBe('count');
    });

    it('names the product Pyrrox', () => {
      expect(pack['brand.name']).toBe('Pyrrox');
    });
  });

  // German speaks to the person as "Sie" throughout: no informal pronoun and
  // none of the informal requests ("warte", "versuche es") of its texts.
  it('keeps German in the formal register', () => {
    const informal = /\b(du|dich|dir|dein\w*|warte|versuche)\b/i;
    const found = Object.entries(packOf('DE') ?? {}).filter(([, text]) => informal.test(text));
    expect(found).toEqual([]);
  });
});
