import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  buildRules,
  closeDialog,
  deleteRule,
  editorStore,
  listPage,
  normalizeProcessName,
  normalizeProgramPath,
  openEditRule,
  openNewRule,
  refreshProgramRouting,
  reloadRules,
  submitDialog,
  toggleCandidate,
  undoDelete,
  updateDialog,
  chooseManualPath,
  type ListView,
} from '../src/programRouting';
import type { ProgramRule } from '../src/bridge/contract';
import { appStore } from '../src/store/appState';
import { installMockIpc, type MockIpc } from './support/mockIpc';
import { nativeSaves, prState, rule, settings } from './support/programRouting';
import { resetPage } from './support/reset';

const BAD = 'program_rules_invalid_path';

describe('the path rule', () => {
  it.each([
    ['C:/Program Files/App/app.exe', true, 'C:\\Program Files\\App\\app.exe'],
    ['  C:\\Apps\\.\\Tools\\..\\app.exe  ', true, 'C:\\Apps\\app.exe'],
    ['C:\\Apps\\Tools\\', false, 'C:\\Apps\\Tools'],
    ['C:\\', false, 'C:\\'],
    ['C:\\..\\app.exe', true, BAD],
    ['C:\\Apps\\..\\..\\app.exe', true, BAD],
    ['\\\\?\\C:\\Apps\\app.exe', true, 'C:\\Apps\\app.exe'],
    ['\\\\?\\UNC\\server\\share\\app.exe', true, '\\\\server\\share\\app.exe'],
    ['\\\\server\\share\\bin\\..\\app.exe', true, '\\\\server\\share\\app.exe'],
    ['\\\\server\\share\\..\\x\\app.exe', true, BAD],
    ['\\\\server\\share', false, '\\\\server\\share'],
    ['\\\\server\\share', true, BAD],
    ['\\\\server', false, BAD],
    ['\\\\.\\pipe\\x.exe', true, BAD],
    ['Apps\\app.exe', true, BAD],
    ['C:app.exe', true, BAD],
    ['C:\\Apps\\a:b\\app.exe', true, BAD],
    ['C:\\Apps \\app.exe', true, BAD],
    ['C:\\Apps.\\app.exe', true, BAD],
    ['C:\\Apps\\app.txt', true, BAD],
    ['C:\\Apps\\tool', false, 'C:\\Apps\\tool'],
    ...['*', '?', '<', '>', '|', '"'].map((c) => [`C:\\Apps\\a${c}b.exe`, true, BAD] as [string, boolean, string]),
    ['C:\\Apps\\a\u0007b.exe', true, BAD],
    [`C:\\${'a'.repeat(32_764)}`, false, `C:\\${'a'.repeat(32_764)}`],
    [`C:\\${'a'.repeat(32_765)}`, false, BAD],
  ] as Array<[string, boolean, string]>)('%j as a file %s gives %j', (input, file, expected) => {
    if (expected === BAD) expect(() => normalizeProgramPath(input, file)).toThrow(BAD);
    else expect(normalizeProgramPath(input, file)).toBe(expected);
  });
});

describe('the name rule', () => {
  const BADNAME = 'program_rules_invalid_filename';
  it.each([
    ['a.exe', 'a.exe'],
    ['  App.EXE ', 'App.EXE'],
    ['.exe', BADNAME],
    [`${'a'.repeat(251)}.exe`, `${'a'.repeat(251)}.exe`],
    [`${'a'.repeat(252)}.exe`, BADNAME],
    ['app.com', BADNAME],
    ...['\\', '/', ':', '*', '?', '<', '>', '|', '"'].map((c) => [`a${c}b.exe`, BADNAME] as [string, string]),
    ['a\tb.exe', BADNAME],
  ] as Array<[string, string]>)('%j gives %j', (input, expected) => {
    if (expected === BADNAME) expect(() => normalizeProcessName(input)).toThrow(BADNAME);
    else expect(normalizeProcessName(input)).toBe(expected);
  });
});

describe('the rule list', () => {
  const rules: ProgramRule[] = [
    rule('n1', { matchKind: 'processName', matchValue: 'zed.exe', primaryExePath: null, displayName: 'Zed' }),
    rule('d1', { matchKind: 'executableDirectory', matchValue: 'C:\\A', displayName: 'Short', action: 'direct' }),
    rule('d2', { matchKind: 'executableDirectory', matchValue: 'C:\\Longer', displayName: 'Long' }),
    rule('p2', { matchValue: 'C:\\b.exe', displayName: 'Bee', relatedExecutables: ['C:\\helper\\updater.exe'] }),
    rule('p1', { matchValue: 'C:\\a.exe', displayName: 'Ay', action: 'reject' }),
  ];
  const view = (change: Partial<ListView> = {}): ListView => ({ search: '', typeFilter: 'all', actionFilter: 'all', page: 1, pageSize: 10, ...change });
  it.each([
    ['every rule in order', view(), ['p1', 'p2', 'd2', 'd1', 'n1']],
    ['programs only', view({ typeFilter: 'program' }), ['p1', 'p2', 'd2', 'd1']],
    ['process names only', view({ typeFilter: 'fuzzy' }), ['n1']],
    ['direct only', view({ actionFilter: 'direct' }), ['d1']],
    ['a search in related executables', view({ search: 'UPDATER' }), ['p2']],
    ['a search in names', view({ search: 'lon' }), ['d2']],
  ] as Array<[string, ListView, string[]]>)('%s', (_name, shown, ids) => {
    expect(listPage(rules, shown).rules.map((r) => r.id)).toEqual(ids);
  });

  it('pages by 10, 20 or 50 and clamps the page when the list shrinks', () => {
    const many = Array.from({ length: 45 }, (_, i) => rule(`r${String(i).padStart(2, '0')}`));
    expect(listPage(many, view({ page: 5 }))).toMatchObject({ page: 5, pageCount: 5, total: 45 });
    expect(listPage(many.slice(0, 12), view({ page: 5 }))).toMatchObject({ page: 2, pageCount: 2 });
    expect(listPage(many, view({ pageSize: 20, page: 3 })).rules).toHaveLength(5);
    expect(listPage(many, view({ pageSize: 33 })).rules).toHaveLength(10);
  });
});

describe('the dialog and the list actions', () => {
  let ipc: MockIpc;
  beforeEach(async () => {
    resetPage();
    vi.useFakeTimers();
    ipc = installMockIpc({
      answers: {
        get_program_routing_state: prState({ settings: settings({ rules: [rule('old', { matchValue: 'C:\\Old\\old.exe' })] }) }),
        list_running_programs: {
          candidates: [
            { id: '1', name: 'chrome.exe', executablePath: 'C:\\Chrome\\chrome.exe', directory: 'C:\\Chrome', instances: 3 },
            { id: '2', name: 'helper.exe', executablePath: 'c:\\chrome\\helper.exe', directory: 'c:\\chrome', instances: 1 },
            { id: '3', name: 'game.exe', executablePath: 'D:\\Games\\game.exe', directory: 'D:\\Games', instances: 1 },
          ],
          limited: true,
        },
        list_related_programs: { candidates: [], limited: false },
        confirm_program_routing: true,
      },
    });
    nativeSaves(ipc, { revision: 1, settings: settings() });
    await refreshProgramRouting();
  });
  afterEach(() => {
    ipc.uninstall();
    vi.useRealTimers();
  });
  const settle = async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  };
  const draftRules = () => editorStore.get().save.draft?.rules ?? [];
  const dialog = () => editorStore.get().editor!;

  it('starts with running programs, all executables, an automatic title and the action by connection type', async () => {
    appStore.set({ proxyType: 'proxy' });
    openNewRule();
    await settle();
    expect(dialog()).toMatchObject({ kind: 'program', source: 'running', allExe: true, titleSource: 'automatic', action: 'direct' });
    expect(editorStore.get()).toMatchObject({ candidatesLimited: true });
    closeDialog();
    appStore.set({ proxyType: 'tun' });
    openNewRule();
    expect(dialog().action).toBe('proxy');
  });

  it('makes one folder rule per distinct folder without case, titled by the primary program', async () => {
    openNewRule();
    await settle();
    const [chrome, helper, game] = editorStore.get().candidates;
    toggleCandidate(chrome!);
    toggleCandidate(helper!);
    toggleCandidate(game!);
    const built = buildRules(dialog());
    expect(built.map((r) => [r.matchKind, r.matchValue, r.primaryExePath, r.displayName])).toEqual([
      ['executableDirectory', 'C:\\Chrome', 'C:\\Chrome\\chrome.exe', 'chrome.exe'],
      ['executableDirectory', 'D:\\Games', 'D:\\Games\\game.exe', 'game.exe'],
    ]);
    updateDialog({ allExe: false });
    expect(buildRules(dialog()).map((r) => r.matchKind)).toEqual(['executablePath', 'executablePath', 'executablePath']);
    updateDialog({ titleSource: 'custom', title: 'Browsers' });
    expect(() => buildRules(dialog())).toThrow('program_rules_invalid_batch_title_or_helpers');
  });

  it.each([
    ['no target', { source: 'running', selected: [] }, 'program_rules_invalid_selection'],
    ['a custom title of 121 characters', { source: 'manual', executablePath: 'C:\\a\\x.exe', directory: 'C:\\a', allExe: false, titleSource: 'custom', title: 'x'.repeat(121) }, 'program_rules_invalid_title'],
    ['a title with a control character', { source: 'manual', executablePath: 'C:\\a\\x.exe', directory: 'C:\\a', allExe: false, titleSource: 'custom', title: 'a\nb' }, 'program_rules_invalid_title'],
    ['a bad process name', { kind: 'fuzzy', processName: 'app' }, 'program_rules_invalid_filename'],
    ['a duplicate written in another case', { source: 'manual', executablePath: 'c:\\OLD\\OLD.EXE', directory: '', allExe: false }, 'program_rules_duplicate_selector'],
  ] as Array<[string, Record<string, unknown>, string]>)('refuses %s', (_name, change, code) => {
    openNewRule();
    updateDialog(change);
    expect(submitDialog()).toBe(false);
    expect(dialog().error).toBe(code);
    expect(draftRules()).toHaveLength(1);
  });

  it('refuses a 501st rule', () => {
    editorStore.set((state) => ({
      save: { ...state.save, draft: settings({ rules: Array.from({ length: 500 }, (_, i) => rule(`r${i}`)) }) },
    }));
    openNewRule();
    updateDialog({ kind: 'fuzzy', processName: 'new.exe' });
    expect(submitDialog()).toBe(false);
    expect(dialog().error).toBe('program_rules_invalid_rule_count');
  });

  it('fills a manual rule from the chosen path and its inspection, and adds it to the draft', async () => {
    ipc.answer('choose_program_path', 'C:\\Tools\\bin');
    ipc.answer('inspect_program_path', { directory: 'C:\\Tools\\bin', executablePath: null, availability: 'present', executables: ['C:\\Tools\\bin\\tool.exe', 'C:\\Tools\\bin\\other.exe'], truncated: false });
    openNewRule();
    await chooseManualPath(true);
    expect(ipc.calls.find((c) => c.command === 'choose_program_path')?.args).toEqual({ directory: true, title: 'Choose a folder', initialDirectory: null });
    expect(dialog()).toMatchObject({ source: 'manual', directory: 'C:\\Tools\\bin', executablePath: 'C:\\Tools\\bin\\tool.exe' });
    expect(submitDialog()).toBe(true);
    expect(editorStore.get().editor).toBeNull();
    expect(draftRules().map((r) => [r.matchKind, r.matchValue])).toEqual([
      ['executablePath', 'C:\\Old\\old.exe'],
      ['executableDirectory', 'C:\\Tools\\bin'],
    ]);
  });

  it('refuses an edit of a rule that changed since the dialog opened', () => {
    openEditRule('old');
    editorStore.set((state) => ({ save: { ...state.save, draft: settings({ rules: [rule('old', { matchValue: 'C:\\Old\\old.exe', action: 'reject' })] }) } }));
    expect(submitDialog()).toBe(false);
    expect(dialog().error).toBe('program_rules_context_changed');
  });

  it('deletes after the confirmation and undoes within 8,000 ms to the old position', async () => {
    editorStore.set((state) => ({ save: { ...state.save, draft: settings({ rules: [rule('a'), rule('b'), rule('c')] }) } }));
    await deleteRule('b');
    expect(ipc.calls.find((c) => c.command === 'confirm_program_routing')?.args).toEqual({ title: 'Delete rule', message: 'Delete the rule for b.exe?' });
    expect(draftRules().map((r) => r.id)).toEqual(['a', 'c']);
    undoDelete();
    expect(draftRules().map((r) => r.id)).toEqual(['a', 'b', 'c']);
    await deleteRule('b');
    await vi.advanceTimersByTimeAsync(8_000);
    expect(editorStore.get().undo).toBeNull();
    undoDelete();
    expect(draftRules().map((r) => r.id)).toEqual(['a', 'c']);
  });

  it.each([
    ['a process-name rule of the same name', { kind: 'fuzzy', processName: 'B.EXE' }, null],
    ['a rule for the same program file', { source: 'manual', executablePath: 'c:\\apps\\b.exe', directory: '', allExe: false, titleSource: 'custom', title: 'Browser' }, null],
    ['a rule of another name', { kind: 'fuzzy', processName: 'other.exe' }, 'b.exe'],
  ] as Array<[string, Record<string, unknown>, string | null]>)('after a delete, %s added again: the undo strip is %s', async (_name, change, left) => {
    editorStore.set((state) => ({ save: { ...state.save, draft: settings({ rules: [rule('a'), rule('b')] }) } }));
    await deleteRule('b');
    expect(editorStore.get().undo?.rule.displayName).toBe('b.exe');
    openNewRule();
    updateDialog(change);
    expect(submitDialog()).toBe(true);
    expect(editorStore.get().undo?.rule.displayName ?? null).toBe(left);
  });

  it('does not delete a rule that changed while the confirmation was open', async () => {
    editorStore.set((state) => ({ save: { ...state.save, draft: settings({ rules: [rule('a')] }) } }));
    ipc.answer('confirm_program_routing', () => {
      editorStore.set((state) => ({ save: { ...state.save, draft: settings({ rules: [rule('a', { action: 'direct' })] }) } }));
      return true;
    });
    await deleteRule('a');
    expect(draftRules()).toHaveLength(1);
    expect(appStore.get().notice?.text).toBe('The rule changed in the meantime and was not deleted.');
  });

  it('reloads after confirming, ends queued saves and takes the saved state', async () => {
    let release: (() => void) | null = null;
    ipc.answer('save_program_routing', () => new Promise((_, reject) => {
      release = () => reject('disk full');
    }));
    openNewRule();
    updateDialog({ kind: 'fuzzy', processName: 'one.exe' });
    submitDialog();
    await settle();
    await expect(reloadRules()).rejects.toThrow('program_rules_save_result_unknown');
    (release as unknown as () => void)();
    await settle();
    expect(editorStore.get().save.phase).toBe('error');
    await reloadRules();
    expect(editorStore.get().jobs).toEqual([]);
    expect(ipc.commands()).toContain('confirm_program_routing');
    expect(draftRules().map((r) => r.id)).toEqual(['old']);
    expect(editorStore.get().save.phase).toBe('saved');
  });
});
