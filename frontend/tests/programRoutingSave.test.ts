import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ProgramRoutingState } from '../src/bridge/contract';
import {
  acceptState,
  editDraft,
  editorStore,
  flushSaves,
  refreshProgramRouting,
  refreshInterval,
  settleOperation,
  stateIsInOrder,
  cacheIcon,
  cachedIcon,
  iconCacheSize,
} from '../src/programRouting';
import { appStore } from '../src/store/appState';
import { installMockIpc, fail, type MockIpc } from './support/mockIpc';
import { hot, nativeSaves, prState, rule, settings } from './support/programRouting';
import { resetPage } from './support/reset';

let ipc: MockIpc;
beforeEach(() => {
  resetPage();
  vi.useFakeTimers();
  ipc = installMockIpc();
});
afterEach(() => {
  ipc.uninstall();
  vi.useRealTimers();
});

const settle = async (ms = 0) => {
  await vi.advanceTimersByTimeAsync(ms);
  for (let i = 0; i < 20; i++) await Promise.resolve();
};
const saveCalls = () => ipc.calls.filter((call) => call.command === 'save_program_routing');
/** Holds the first save's answer until released; later saves are answered at once. */
function holdFirstSave(native: ReturnType<typeof nativeSaves>): () => void {
  let release: () => void = () => undefined;
  ipc.answer('save_program_routing', (args: unknown) =>
    new Promise((resolve) => {
      release = () => resolve(native.save(args));
      ipc.answer('save_program_routing', (later: unknown) => native.save(later));
    }),
  );
  return () => release();
}
const addRule = (id: string) => editDraft((draft) => ({ ...draft, rules: [...draft.rules, rule(id)] }));

async function loaded(state: ProgramRoutingState = prState()) {
  ipc.answer('get_program_routing_state', state);
  await refreshProgramRouting();
  expect(editorStore.get().save.phase).toBe('saved');
}

describe('state acceptance', () => {
  const held = prState({ revision: 4, intentRevision: 6, appliedIntentRevision: 6, hot: hot({ instance: 'k1', modeRevision: 3, stateRevision: 7, controlRevision: 2, accepted: { sourceSavedRevision: 4 } }) });
  const withHot = (change: Record<string, unknown>, top: Parameters<typeof prState>[0] = {}) =>
    prState({ revision: 4, intentRevision: 6, appliedIntentRevision: 6, ...top, hot: hot({ instance: 'k1', modeRevision: 3, stateRevision: 7, controlRevision: 2, accepted: { sourceSavedRevision: 4 }, ...change }) });
  it.each([
    ['the same state', withHot({}), 0, true],
    ['below the application intent revision', withHot({}), 7, false],
    ['a lower snapshot revision, same intent', withHot({}, { revision: 3 }), 0, false],
    ['a lower snapshot revision under a newer intent', withHot({ stateRevision: 0, controlRevision: 0, accepted: null, instance: 'k2' }, { revision: 3, intentRevision: 7 }), 0, true],
    ['a lower intent revision', withHot({}, { intentRevision: 5 }), 0, false],
    ['a lower applied revision, same intent', withHot({}, { appliedIntentRevision: 5 }), 0, false],
    ['a lower mode revision, same instance', withHot({ modeRevision: 2 }), 0, false],
    ['a lower mode revision of another instance', withHot({ instance: 'k2', modeRevision: 0, stateRevision: 0, controlRevision: 0, accepted: null }), 0, true],
    ['a lower state revision', withHot({ stateRevision: 6 }, { intentRevision: 7 }), 0, false],
    ['a lower control revision', withHot({ controlRevision: 1 }), 0, false],
    ['a lower accepted saved revision', withHot({ accepted: { sourceSavedRevision: 3 } }), 0, false],
    ['a missing applied revision counts as 0', { ...withHot({}), appliedIntentRevision: undefined } as unknown as ProgramRoutingState, 0, false],
    ['a missing accepted revision counts as 0', withHot({ accepted: undefined }), 0, false],
  ] as Array<[string, ProgramRoutingState, number, boolean]>)('%s', (_name, next, appIntent, taken) => {
    expect(stateIsInOrder(next, held, appIntent)).toBe(taken);
  });

  it('ends a pending operation by confirmation, by a stopped connection or an intent change, and times it out', () => {
    const op = { phase: 'switching' as const, enabled: true, startedAt: 0, intentRevision: 5, error: null };
    const running = (change: Record<string, unknown>, top: Partial<ProgramRoutingState> = {}) => prState({ desiredRunning: true, ...top, hot: hot(change) });
    expect(settleOperation(op, running({ confirmedEnabled: true, contentReady: true }), 1000)).toBeNull();
    expect(settleOperation(op, running({ confirmedEnabled: true, contentReady: false }), 1000)).toBe(op);
    expect(settleOperation(op, running({ confirmedEnabled: true, confirmedModeRevision: 0 }), 1000)).toBe(op);
    expect(settleOperation(op, running({ confirmedEnabled: false }, { desiredRunning: false }), 1000)).toBeNull();
    expect(settleOperation(op, running({ confirmedEnabled: false }, { intentRevision: 6 }), 1000)).toBeNull();
    expect(settleOperation(op, running({ confirmedEnabled: false }), 15_001)?.phase).toBe('unknown');
    expect(settleOperation(op, running({ confirmedEnabled: false }), 15_000)?.phase).toBe('switching');
  });

  it('shares one call between concurrent refreshes and keeps the held state when an older one arrives', async () => {
    let answer = prState({ revision: 2 });
    ipc.answer('get_program_routing_state', () => answer);
    await Promise.all([refreshProgramRouting(), refreshProgramRouting()]);
    expect(ipc.commands().filter((c) => c === 'get_program_routing_state')).toHaveLength(1);
    answer = prState({ revision: 1 });
    await refreshProgramRouting();
    expect(editorStore.get().native?.snapshot.revision).toBe(2);
  });

  it('records a failed refresh, marks the held state not live, and turns an old switch unknown', async () => {
    await loaded(prState({ live: true, desiredRunning: true, hot: hot({ confirmedEnabled: false }) }));
    editorStore.set({ operation: { phase: 'switching', enabled: true, startedAt: Date.now(), intentRevision: 5, error: null } });
    ipc.answer('get_program_routing_state', fail('get_program_routing_state is not available in this build'));
    await refreshProgramRouting();
    expect(editorStore.get().loadError).toBe('get_program_routing_state is not available in this build');
    expect(editorStore.get().native).toMatchObject({ live: false, observationLimited: true });
    expect(editorStore.get().operation?.phase).toBe('switching');
    await vi.advanceTimersByTimeAsync(30_001);
    await refreshProgramRouting();
    expect(editorStore.get().operation?.phase).toBe('unknown');
  });

  it.each([
    ['a rule without a match value', { ...rule('a'), matchValue: 7 }],
    ['an unknown action', { ...rule('a'), action: 'tunnel' }],
    ['related executables that are not texts', { ...rule('a'), relatedExecutables: [null] }],
  ])('refuses a state with %s and keeps the held one', async (_name, bad) => {
    await loaded(prState({ settings: settings({ rules: [rule('ok')] }) }));
    ipc.answer('get_program_routing_state', prState({ revision: 2, settings: settings({ rules: [bad as never] }) }));
    await refreshProgramRouting();
    expect(editorStore.get().loadError).toBe('program_rules_state_invalid');
    expect(editorStore.get().save.draft?.rules.map((r) => r.id)).toEqual(['ok']);
  });

  it('keeps only a load error when the commands are not built', async () => {
    ipc.answer('get_program_routing_state', fail('get_program_routing_state is not available in this build'));
    await refreshProgramRouting();
    expect(editorStore.get()).toMatchObject({ native: null, loadError: 'get_program_routing_state is not available in this build' });
    expect(editorStore.get().save.phase).toBe('idle');
  });

  it('announces a new hot problem and newly ready content once', async () => {
    await loaded(prState({ live: true, hot: hot({ contentReady: false, stateRevision: 1 }) }));
    acceptState(prState({ live: true, hot: hot({ contentReady: true, confirmedEnabled: true, stateRevision: 2 }) }));
    expect(appStore.get().notice?.text).toBe('Rules are active in the running connection');
    acceptState(prState({ live: true, syncError: 'kernel busy', hot: hot({ stateRevision: 3 }) }));
    expect(appStore.get().notice?.text).toBe('The rules of the running connection cannot be confirmed right now.');
  });

  // A TUN connect while program routing is off keeps the rules ready in the
  // kernel: nothing to say about them; switched on, the same readiness is news.
  it.each([
    [false, null],
    [true, 'Rules are ready'],
  ])('announces the rules ready (program routing on: %s) as %s', async (enabled, notice) => {
    const off = { confirmedEnabled: false, desiredEnabled: false };
    await loaded(prState({ live: true, settings: settings({ enabled }), hot: hot({ ...off, contentReady: false, phase: 'preloading', stateRevision: 1 }) }));
    acceptState(prState({ live: true, settings: settings({ enabled }), hot: hot({ ...off, contentReady: true, phase: 'readyOff', stateRevision: 2 }) }));
    expect(appStore.get().notice?.text ?? null).toBe(notice);
    if (enabled) return;
    acceptState(prState({ live: true, settings: settings({ enabled }), syncError: 'kernel busy', hot: hot({ ...off, contentReady: true, phase: 'readyOff', stateRevision: 3 }) }));
    expect(appStore.get().notice).toBeNull();
  });

  it.each([
    ['/program-routing', true, 'proxy', 1000],
    ['/general-settings', true, 'proxy', 1000],
    ['/', true, 'tun', 1000],
    ['/', true, 'proxy', 1200],
    ['/nodes', true, 'tun', 1200],
    ['/program-routing', false, 'tun', null],
  ] as Array<[string, boolean, string, number | null]>)('refreshes %s (visible %s, %s) every %s ms', (path, visible, type, ms) => {
    expect(refreshInterval(path, visible, type)).toBe(ms);
  });
});

describe('the save queue', () => {
  it('sends at most two saves for three quick edits while one runs, the second with the last draft', async () => {
    await loaded();
    const native = nativeSaves(ipc, { revision: 1, settings: settings() });
    const release = holdFirstSave(native);
    addRule('a');
    await settle();
    addRule('b');
    addRule('c');
    addRule('d');
    await settle();
    expect(saveCalls()).toHaveLength(1);
    release();
    await settle();
    expect(saveCalls()).toHaveLength(2);
    const last = native.saves[1];
    expect(last?.settings.rules.map((r) => r.id)).toEqual(['a', 'b', 'c', 'd']);
    expect(last?.expectedSavedRevision).toBe(2);
    expect(editorStore.get().save).toMatchObject({ phase: 'saved', localRevision: 4, acknowledgedRevision: 4, feedbackSequence: 1 });
    expect(appStore.get().notice?.text).toBe('Saved');
  });

  it('looks an answer with another editor session id up and takes it from there', async () => {
    await loaded();
    const native = nativeSaves(ipc, { revision: 1, settings: settings() });
    ipc.answer('save_program_routing', (args: unknown) => {
      const result = native.save(args) as { receipt: Record<string, unknown> };
      return { ...result, receipt: { ...result.receipt, editorSessionId: 'another-page' } };
    });
    addRule('a');
    await settle();
    expect(ipc.commands()).toContain('query_program_routing_save');
    expect(editorStore.get().save).toMatchObject({ phase: 'saved', snapshot: { revision: 2 } });
  });

  it('fails as unknown when neither the answer nor the lookup matches', async () => {
    await loaded();
    ipc.answer('save_program_routing', { receipt: { operationId: 'x', editorSessionId: 'y', localRevision: 1, savedRevision: 2 }, snapshot: { revision: 2, settings: settings() } });
    ipc.answer('query_program_routing_save', null);
    addRule('a');
    await settle();
    expect(editorStore.get().save).toMatchObject({ phase: 'error', error: 'program_rules_save_result_unknown' });
    expect(appStore.get().notice?.text).toBe('The rules could not be saved.');
  });

  it('shows "confirming" after 2,500 ms without an answer and then takes the late answer', async () => {
    await loaded();
    const native = nativeSaves(ipc, { revision: 1, settings: settings() });
    ipc.answer('save_program_routing', (args: unknown) => new Promise((resolve) => setTimeout(() => resolve(native.save(args)), 4_000)));
    addRule('a');
    await settle(2_499);
    expect(editorStore.get().save.phase).toBe('saving');
    await settle(1);
    expect(editorStore.get().save.phase).toBe('confirming');
    await settle(1_500);
    expect(editorStore.get().save.phase).toBe('saved');
  });

  it('raises a conflict and keeps the draft when the snapshot moves under unsaved edits', async () => {
    await loaded();
    ipc.answer('save_program_routing', fail('network down'));
    addRule('a');
    await settle();
    expect(editorStore.get().save.phase).toBe('error');
    // A failed job holds the edit; the state's new snapshot is not taken over it.
    acceptState(prState({ revision: 3, settings: settings({ rules: [rule('other')] }) }));
    expect(editorStore.get().save.draft?.rules.map((r) => r.id)).toEqual(['a']);
  });

  it('raises the conflict from a state whose snapshot moved while edits are unsaved and no job is left', async () => {
    await loaded();
    // A draft that differs from the held snapshot with no save open (as after a save that was given up).
    editorStore.set((state) => ({ save: { ...state.save, draft: settings({ rules: [rule('mine')] }) } }));
    acceptState(prState({ revision: 2, settings: settings({ rules: [rule('theirs')] }), intentRevision: 5 }));
    expect(editorStore.get().save).toMatchObject({ phase: 'conflict', error: 'program_rules_conflict', externalSnapshot: { revision: 2 } });
    expect(editorStore.get().save.draft?.rules.map((r) => r.id)).toEqual(['mine']);
  });

  it('raises the conflict for the held revision with other content when nothing is edited', async () => {
    await loaded(prState({ revision: 2 }));
    acceptState(prState({ revision: 2, settings: settings({ enabled: true }), intentRevision: 6 }));
    expect(editorStore.get().save).toMatchObject({ phase: 'conflict', externalSnapshot: { settings: { enabled: true } } });
    expect(editorStore.get().save.draft?.enabled).toBe(false);
  });

  it('treats a saved revision that differs from the receipt as a conflict with that snapshot', async () => {
    await loaded();
    ipc.answer('save_program_routing', (args: unknown) => {
      const { request } = args as { request: Record<string, unknown> };
      return { receipt: { operationId: request.operationId, editorSessionId: request.editorSessionId, localRevision: request.localRevision, savedRevision: 2 }, snapshot: { revision: 3, settings: settings({ rules: [rule('z')] }) } };
    });
    addRule('a');
    await settle();
    expect(editorStore.get().save).toMatchObject({ phase: 'conflict', externalSnapshot: { revision: 3 } });
    expect(appStore.get().notice?.text).toBe('The rules were changed elsewhere. Reload to see the saved version.');
  });

  it('drops a job that failed validation at the next edit, and retries one that failed otherwise', async () => {
    await loaded();
    const native = nativeSaves(ipc, { revision: 1, settings: settings() });
    ipc.answer('save_program_routing', fail('program_rules_invalid_path'));
    addRule('a');
    await settle();
    expect(editorStore.get().jobs).toMatchObject([{ status: 'failed', error: 'program_rules_invalid_path' }]);
    ipc.answer('save_program_routing', (args: unknown) => native.save(args));
    addRule('b');
    await settle();
    expect(ipc.commands()).not.toContain('query_program_routing_save');
    expect(editorStore.get().save).toMatchObject({ phase: 'saved', snapshot: { revision: 2 } });

    ipc.answer('save_program_routing', fail('network down'));
    addRule('c');
    await settle();
    const failedId = editorStore.get().jobs[0]?.operationId;
    ipc.answer('save_program_routing', (args: unknown) => native.save(args));
    addRule('d');
    await settle();
    // The failed job is looked up, then sent again under its own operation id.
    expect(ipc.calls.find((call) => call.command === 'query_program_routing_save')?.args).toEqual({ operationId: failedId });
    expect(saveCalls().filter((call) => (call.args as { request: { operationId: string } }).request.operationId === failedId)).toHaveLength(2);
    expect(editorStore.get().save).toMatchObject({ phase: 'saved', snapshot: { revision: 4 } });
    expect(editorStore.get().save.draft?.rules.map((r) => r.id)).toEqual(['a', 'b', 'c', 'd']);
  });

  it('never replaces a pinned flush job', async () => {
    await loaded();
    const native = nativeSaves(ipc, { revision: 1, settings: settings() });
    const release = holdFirstSave(native);
    addRule('a');
    await settle();
    addRule('b');
    const flushed = flushSaves();
    addRule('c');
    expect(editorStore.get().jobs.map((job) => [job.localRevision, job.pinned])).toEqual([[1, false], [2, true], [3, false]]);
    addRule('d');
    expect(editorStore.get().jobs.map((job) => [job.localRevision, job.pinned])).toEqual([[1, false], [2, true], [4, false]]);
    release();
    const snapshot = await flushed;
    expect(snapshot?.settings.rules.map((r) => r.id)).toEqual(['a', 'b']);
    await settle();
    expect(native.saves.map((save) => save.localRevision)).toEqual([1, 2, 4]);
    expect(editorStore.get().save.phase).toBe('saved');
  });

  it('does nothing for an edit that changes nothing', async () => {
    await loaded();
    expect(editDraft((draft) => ({ ...draft }))).toBe(false);
    expect(editorStore.get().save.localRevision).toBe(0);
  });
});

describe('the icon cache', () => {
  it('keeps 128 icons by lower-case path and drops the oldest first', () => {
    for (let i = 0; i < 130; i++) cacheIcon(`C:\\App${i}.exe`, `icon${i}`);
    expect(iconCacheSize()).toBe(128);
    expect(cachedIcon('c:\\app0.exe')).toBeUndefined();
    expect(cachedIcon('c:\\app1.exe')).toBeUndefined();
    expect(cachedIcon('C:\\APP2.EXE')).toBe('icon2');
  });
});
