import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  AUTH_APPLIED_KEY,
  CACHE_CLEAR_POLL_MS,
  SESSION_KEYS,
  OUTCOME_SHOWN_KEY,
  applyCacheClearStatus,
  cacheClearRestartPending,
  cacheClearStore,
  compareStatus,
  requestCacheClear,
  retryCacheClear,
  startCacheClearWatcher,
} from '../src/flows/cacheClear';
import { setProgramRoutingHooks } from '../src/flows/programRoutingHooks';
import { ENGLISH_PACK, errorText } from '../src/i18n';
import { cacheClearPanel } from '../src/scenes/cacheClearPanel';
import { appStore } from '../src/store/appState';
import { resetCacheClearForTests } from '../src/flows/cacheClear';
import { cacheClearStatus } from './support/cacheClear';
import { ACCOUNT } from './support/desktop';
import { fail, installMockIpc, type MockIpc } from './support/mockIpc';
import { resetPage } from './support/reset';

let ipc: MockIpc | null = null;
beforeEach(() => {
  resetPage();
});
afterEach(() => {
  ipc?.uninstall();
  ipc = null;
  vi.useRealTimers();
});

const status = cacheClearStatus;

const flush = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

function signedIn(): void {
  appStore.set({ auth: { ...ACCOUNT, authFrom: 'account' }, nodes: [{ id: 'n', name: 'n', icon: null, ipStrategy: 'ipv4', delay: null, valid: true, invalidReason: null, allows: [] }], activeNodeId: 'n' });
  for (const key of SESSION_KEYS) {
    window.localStorage.setItem(key, 'old');
    window.sessionStorage.setItem(key, 'old');
  }
}

describe('ordering of statuses', () => {
  const current = status({ operationId: 'op-1', revision: 5, generation: 3 });
  it.each([
    ['same operation and revision', { revision: 5 }, 'same'],
    ['same operation, higher revision', { revision: 6 }, 'newer'],
    ['same operation, lower revision', { revision: 4 }, 'older'],
    ['older generation', { operationId: 'op-2', revision: 9, generation: 2 }, 'older'],
    ['same generation, other operation', { operationId: 'op-2', revision: 9, generation: 3 }, 'older'],
    ['newer generation, other operation', { operationId: 'op-2', revision: 1, generation: 4 }, 'newer'],
  ])('%s', (_name, change, expected) => {
    expect(compareStatus(current, status({ ...current, ...change }))).toBe(expected);
  });

  it('a status of the same revision only clears the error mark', () => {
    applyCacheClearStatus(status({ revision: 5, phase: 'settling' }));
    cacheClearStore.set({ requestError: true, errorMessage: 'poll failed' });
    applyCacheClearStatus(status({ revision: 5, phase: 'completed' }));
    expect(cacheClearStore.get()).toMatchObject({ requestError: false, status: { phase: 'settling' } });
    applyCacheClearStatus(status({ revision: 4, phase: 'failed' }));
    expect(cacheClearStore.get().status?.phase).toBe('settling');
    applyCacheClearStatus({ operationId: 'op-1', revision: 'x' });
    expect(cacheClearStore.get().status?.revision).toBe(5);
  });
});

describe('the sign-out a status starts', () => {
  it('signs out once: keys removed, session, user, nodes and active node cleared, operation recorded', () => {
    signedIn();
    const epoch = appStore.get().authEpoch;
    applyCacheClearStatus(status({ authResetStarted: true }));
    const state = appStore.get();
    expect(state.authEpoch).toBe(epoch + 1);
    expect(state.auth.sessionAvailable).toBe(false);
    expect(state.nodes).toEqual([]);
    expect(state.activeNodeId).toBeNull();
    for (const key of SESSION_KEYS) {
      expect(window.localStorage.getItem(key)).toBeNull();
      expect(window.sessionStorage.getItem(key)).toBeNull();
    }
    expect(window.localStorage.getItem(AUTH_APPLIED_KEY)).toBe('op-1');
    applyCacheClearStatus(status({ authResetStarted: true, revision: 2 }));
    expect(appStore.get().authEpoch).toBe(epoch + 1);
  });

  it('an operation already applied before a reload signs nothing out', () => {
    window.localStorage.setItem(AUTH_APPLIED_KEY, 'op-1');
    signedIn();
    const epoch = appStore.get().authEpoch;
    applyCacheClearStatus(status({ authResetStarted: true, workerActive: false, phase: 'completed' }));
    expect(appStore.get().authEpoch).toBe(epoch);
    expect(appStore.get().auth.sessionAvailable).toBe(true);
    expect(window.localStorage.getItem('app-auth-token')).toBe('old');
  });

  it('a finished worker after a later sign-in leaves that session alone', async () => {
    ipc = installMockIpc({ answers: { cache_clear_uses_coordinator: true, get_cache_clear_status: null } });
    await startCacheClearWatcher();
    appStore.set({ authEpoch: appStore.get().authEpoch + 1 });
    signedIn();
    applyCacheClearStatus(status({ authResetStarted: true, workerActive: false, phase: 'completed' }));
    expect(appStore.get().auth.sessionAvailable).toBe(true);
    expect(window.localStorage.getItem(AUTH_APPLIED_KEY)).toBeNull();
  });
});

describe('a request', () => {
  it('with the coordinator: the choice, the editor, a pending restart, the request', async () => {
    const prepared: boolean[] = [];
    setProgramRoutingHooks({ prepareCacheClear: (clear) => (prepared.push(clear), Promise.resolve(true)) });
    let pendingDuringRequest = false;
    ipc = installMockIpc({
      answers: {
        cache_clear_uses_coordinator: true,
        choose_cache_clear_options: true,
        clear_cache_and_relaunch: () => {
          pendingDuringRequest = cacheClearRestartPending();
          return status({ clearProgramRouting: true });
        },
      },
    });
    signedIn();
    await requestCacheClear({ source: 'settings' });
    expect(prepared).toEqual([true]);
    expect(pendingDuringRequest).toBe(true);
    expect(ipc.calls.find((call) => call.command === 'choose_cache_clear_options')?.args).toEqual({ language: 'EN', clearProgramRouting: false });
    expect(ipc.calls.find((call) => call.command === 'clear_cache_and_relaunch')?.args).toEqual({ source: 'settings', clearProgramRouting: true });
    // The keys stay until the worker's sign-out: the coordinator owns them now.
    expect(window.localStorage.getItem('app-auth-token')).toBe('old');
    expect(cacheClearStore.get().status?.operationId).toBe('op-1');
  });

  it.each([
    ['cancelled', null, null],
    ['not a boolean', 'yes', 'cache_clear_choice_unavailable'],
  ])('a choice %s sends nothing', async (_name, answer, error) => {
    ipc = installMockIpc({ answers: { cache_clear_uses_coordinator: true, choose_cache_clear_options: answer } });
    await requestCacheClear({ source: 'settings' });
    expect(ipc.commands()).not.toContain('clear_cache_and_relaunch');
    expect(cacheClearStore.get().choiceFailed).toBe(error !== null);
    if (error) expect(cacheClearStore.get().errorMessage).toBe(error);
  });

  it('the editor refusing ends the request', async () => {
    setProgramRoutingHooks({ prepareCacheClear: () => Promise.resolve(false) });
    ipc = installMockIpc({ answers: { cache_clear_uses_coordinator: true, choose_cache_clear_options: false } });
    await requestCacheClear({ source: 'tray' });
    expect(ipc.commands()).not.toContain('clear_cache_and_relaunch');
    expect(cacheClearRestartPending()).toBe(false);
  });

  it('without the coordinator the keys go at once; a failure shows its text and ends the pending restart', async () => {
    ipc = installMockIpc({
      answers: {
        cache_clear_uses_coordinator: false,
        clear_cache_and_relaunch: fail('clear_cache_and_relaunch is not available in this build'),
      },
    });
    signedIn();
    await requestCacheClear({ source: 'error' });
    expect(ipc.commands()).not.toContain('choose_cache_clear_options');
    expect(window.localStorage.getItem('app-auth-token')).toBeNull();
    expect(cacheClearStore.get()).toMatchObject({
      requestError: true,
      errorMessage: 'clear_cache_and_relaunch is not available in this build',
      localRestartPending: false,
    });
    expect(cacheClearPanel(cacheClearStore.get())).toMatchObject({ titleKey: 'cacheClear.requestFailed', retry: true, failure: true });
  });

  it('a retry refused while a recording runs shows only the refusal, not the earlier operation\'s codes', async () => {
    ipc = installMockIpc({
      answers: { cache_clear_uses_coordinator: true, clear_cache_and_relaunch: fail('cache_clear_manual_diagnostics_active') },
    });
    applyCacheClearStatus({ ...status({ phase: 'failed', workerActive: false, errorCode: 'mutation_busy' }), detail: 'cache_clear_mutation_busy' });
    expect(cacheClearPanel(cacheClearStore.get())).toMatchObject({ errorCode: 'mutation_busy', lines: ['cacheClear.mutationBusy', 'cacheClear.programRoutingKept'] });
    await retryCacheClear();
    expect(ipc.commands()).toContain('clear_cache_and_relaunch');
    expect(cacheClearPanel(cacheClearStore.get())).toMatchObject({
      visible: true,
      titleKey: 'cacheClear.requestFailed',
      lines: [],
      errorCode: null,
      detail: null,
      errorMessage: 'cache_clear_manual_diagnostics_active',
      retry: true,
    });
    expect(errorText('cache_clear_manual_diagnostics_active', 'EN')).toBe(
      ENGLISH_PACK['cacheClear.recordingRunning']!.replace('{stop}', 'Stop recording').replace('{screen}', 'Diagnostics'),
    );
  });

  it('the capability is asked once per page and again after a failure', async () => {
    const answers: unknown[] = [fail('down'), 'maybe', false];
    ipc = installMockIpc({
      answers: {
        cache_clear_uses_coordinator: () => answers.shift(),
        clear_cache_and_relaunch: null,
      },
    });
    await requestCacheClear({ source: 'settings' });
    expect(cacheClearStore.get().errorMessage).toBe('down');
    await requestCacheClear({ source: 'settings' });
    expect(cacheClearStore.get().errorMessage).toBe('cache_clear_capability_unavailable');
    await requestCacheClear({ source: 'settings' });
    await requestCacheClear({ source: 'settings' });
    expect(ipc.calls.filter((call) => call.command === 'cache_clear_uses_coordinator')).toHaveLength(3);
    expect(ipc.calls.filter((call) => call.command === 'clear_cache_and_relaunch')).toHaveLength(2);
  });

  it('one request at a time', async () => {
    let release: (value: unknown) => void = () => undefined;
    ipc = installMockIpc({
      answers: {
        cache_clear_uses_coordinator: true,
        choose_cache_clear_options: false,
        clear_cache_and_relaunch: () => new Promise((resolve) => (release = resolve)),
      },
    });
    const first = requestCacheClear({ source: 'settings' });
    await flush();
    await requestCacheClear({ source: 'tray' });
    release(null);
    await first;
    expect(ipc.calls.filter((call) => call.command === 'clear_cache_and_relaunch')).toHaveLength(1);
    expect(cacheClearRestartPending()).toBe(false);
  });

  it('a failed own operation whose worker stopped clears the pending restart; retry repeats its source and choice', async () => {
    ipc = installMockIpc({
      answers: {
        cache_clear_uses_coordinator: true,
        choose_cache_clear_options: true,
        clear_cache_and_relaunch: status({ source: 'security', clearProgramRouting: true }),
      },
    });
    await requestCacheClear({ source: 'security' });
    expect(cacheClearRestartPending()).toBe(true);
    applyCacheClearStatus(status({ revision: 2, phase: 'failed', workerActive: true, source: 'security', clearProgramRouting: true }));
    expect(cacheClearRestartPending()).toBe(true);
    applyCacheClearStatus(status({ revision: 3, phase: 'failed', workerActive: false, source: 'security', clearProgramRouting: true }));
    expect(cacheClearRestartPending()).toBe(false);
    await retryCacheClear();
    const requests = ipc.calls.filter((call) => call.command === 'clear_cache_and_relaunch').map((call) => call.args);
    expect(requests).toEqual([
      { source: 'security', clearProgramRouting: true },
      { source: 'security', clearProgramRouting: true },
    ]);
    expect(ipc.calls.filter((call) => call.command === 'choose_cache_clear_options')).toHaveLength(1);
  });
});

describe('the watcher', () => {
  it('listens, polls at once and every 2 seconds, also while hidden; a failed poll with an active worker shows the failure', async () => {
    vi.useFakeTimers();
    let answer: unknown = status();
    ipc = installMockIpc({
      answers: {
        cache_clear_uses_coordinator: true,
        get_cache_clear_status: () => {
          if (answer instanceof Error) throw answer.message;
          return answer;
        },
      },
    });
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    await startCacheClearWatcher();
    await vi.advanceTimersByTimeAsync(0);
    expect(ipc.commands()).toContain('plugin:event|listen');
    expect(cacheClearStore.get().status?.revision).toBe(1);
    ipc.emit('cache-clear-progress', status({ revision: 2, phase: 'settling' }));
    expect(cacheClearStore.get().status?.phase).toBe('settling');
    answer = new Error('gone');
    await vi.advanceTimersByTimeAsync(CACHE_CLEAR_POLL_MS * 2);
    expect(ipc.calls.filter((call) => call.command === 'get_cache_clear_status')).toHaveLength(3);
    expect(cacheClearStore.get()).toMatchObject({ requestError: true, errorMessage: 'gone' });
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
  });

  it('watches nothing without the coordinator', async () => {
    vi.useFakeTimers();
    ipc = installMockIpc({ answers: { cache_clear_uses_coordinator: false } });
    await startCacheClearWatcher();
    await vi.advanceTimersByTimeAsync(CACHE_CLEAR_POLL_MS * 3);
    expect(ipc.commands()).toEqual(['cache_clear_uses_coordinator']);
  });
});

describe('the panel', () => {
  const state = (change: Partial<ReturnType<typeof cacheClearStore.get>>) => ({ ...cacheClearStore.get(), ...change });
  it.each([
    ['choosing', { choosing: true }, 'cacheClear.choosing', [], false, false],
    ['choice failed', { choiceFailed: true }, 'cacheClear.choiceFailed', [], false, true],
    ['requesting, no status', { requesting: true }, 'cacheClear.preparing', [], true, false],
    ['restart requested', { status: status() }, 'cacheClear.restartRequested', ['cacheClear.programRoutingKept'], true, false],
    ['waiting for the host', { status: status({ phase: 'waitingExistingHost', workerActive: false }) }, 'cacheClear.recovering', ['cacheClear.programRoutingKept'], false, false],
    ['restart incomplete', { status: status({ phase: 'failed', errorCode: 'restart_incomplete', workerActive: false }) }, 'cacheClear.restartIncomplete', ['cacheClear.programRoutingKept'], false, true],
    ['busy', { status: status({ phase: 'failed', errorCode: 'mutation_busy', workerActive: false }) }, 'cacheClear.failed', ['cacheClear.mutationBusy', 'cacheClear.programRoutingKept'], false, true],
    ['sign-out started, then failed', { status: status({ phase: 'failed', authResetStarted: true, workerActive: false, clearProgramRouting: true, programRoutingResetStarted: true }) }, 'cacheClear.failed', ['cacheClear.authPartial', 'cacheClear.programRoutingPartial'], false, true],
    ['completed, deferred, rules cleared', { status: status({ phase: 'completed', workerActive: false, cacheDeferred: true, clearProgramRouting: true, programRoutingCleared: true, programRoutingResetStarted: true }) }, 'cacheClear.completed', ['cacheClear.deferred', 'cacheClear.programRoutingCleared'], false, false],
    ['settling', { status: status({ phase: 'settling', workerActive: false }) }, 'cacheClear.settling', ['cacheClear.programRoutingKept'], false, true],
    ['operation failed', { status: status({ phase: 'failed', errorCode: 'operation_failed', workerActive: false, clearProgramRouting: true }) }, 'cacheClear.failed', ['cacheClear.operationFailed'], false, true],
    ['no thread to start', { status: status({ phase: 'failed', errorCode: 'worker_start_failed', workerActive: false, clearProgramRouting: true }) }, 'cacheClear.failed', ['cacheClear.workerStartFailed'], false, true],
  ])('%s', (_name, change, titleKey, lines, spinner, failure) => {
    const panel = cacheClearPanel(state(change));
    expect(panel).toMatchObject({ visible: true, titleKey, lines, spinner, failure });
  });

  it('shows the native detail of a failure as it came, and none without an error code', () => {
    const text = 'cache-clear operation is not available in this build';
    applyCacheClearStatus({ ...status({ phase: 'failed', workerActive: false, errorCode: 'operation_failed' }), detail: text });
    expect(cacheClearPanel(cacheClearStore.get())).toMatchObject({ errorCode: 'operation_failed', detail: text });
    applyCacheClearStatus({ ...status({ revision: 2, phase: 'failed', workerActive: false }), detail: text });
    expect(cacheClearPanel(cacheClearStore.get()).detail).toBeNull();
    applyCacheClearStatus({ ...status({ revision: 3, phase: 'failed', workerActive: false, errorCode: 'timeout' }), detail: 7 });
    expect(cacheClearStore.get().status?.detail).toBeNull();
  });

  it('no retry when the status refuses it; closed until the next operation', () => {
    const refused = cacheClearPanel(state({ status: status({ phase: 'failed', canRetry: false, workerActive: false }) }));
    expect(refused.retry).toBe(false);
    applyCacheClearStatus(status({ phase: 'failed', workerActive: false }));
    cacheClearStore.set({ dismissed: true });
    applyCacheClearStatus(status({ revision: 2, phase: 'failed', workerActive: false }));
    expect(cacheClearPanel(cacheClearStore.get()).visible).toBe(false);
    applyCacheClearStatus(status({ operationId: 'op-2', generation: 2, phase: 'restartRequested' }));
    expect(cacheClearPanel(cacheClearStore.get()).visible).toBe(true);
    expect(cacheClearPanel(state({})).errorCode).toBeNull();
  });
});

describe('an outcome the start-up republishes', () => {
  const completed = status({ operationId: 'op-7', phase: 'completed', workerActive: false, generation: 0, revision: 9 });
  const visible = () => cacheClearPanel(cacheClearStore.get()).visible;
  // A later start of the page (a Close and start, a tray Restart, a
  // language relaunch): the page's state is new, its storage is not.
  const nextStart = () => resetCacheClearForTests();

  it('shows once after the clear that made it, and at no later start', () => {
    applyCacheClearStatus(completed);
    expect([visible(), cacheClearPanel(cacheClearStore.get()).titleKey]).toEqual([true, 'cacheClear.completed']);
    expect(window.localStorage.getItem(OUTCOME_SHOWN_KEY)).toBe('op-7');
    for (let start = 0; start < 3; start += 1) {
      nextStart();
      applyCacheClearStatus(completed);
      expect(visible()).toBe(false);
    }
    // A later operation's outcome is news again, a failure as much as a success.
    nextStart();
    applyCacheClearStatus(status({ operationId: 'op-8', phase: 'failed', workerActive: false, generation: 0, revision: 12 }));
    expect(visible()).toBe(true);
    nextStart();
    applyCacheClearStatus(status({ operationId: 'op-8', phase: 'failed', workerActive: false, generation: 0, revision: 12 }));
    expect(visible()).toBe(false);
  });

  it('a running operation is no outcome: its panel shows at every start until it ends', () => {
    applyCacheClearStatus(status({ operationId: 'op-9', workerActive: true }));
    expect(window.localStorage.getItem(OUTCOME_SHOWN_KEY)).toBeNull();
    nextStart();
    applyCacheClearStatus(status({ operationId: 'op-9', workerActive: true }));
    expect(visible()).toBe(true);
  });

  it('a later question cancelled brings back neither the shown outcome nor its lines', async () => {
    applyCacheClearStatus(completed);
    nextStart();
    applyCacheClearStatus(completed);
    let answerQuestion: (value: null) => void = () => undefined;
    ipc = installMockIpc({
      answers: {
        cache_clear_uses_coordinator: true,
        choose_cache_clear_options: () => new Promise<null>((resolve) => (answerQuestion = resolve)),
        get_cache_clear_status: completed,
      },
    });
    const request = requestCacheClear({ source: 'settings' });
    await flush();
    // While the question is open the panel says only that.
    expect(cacheClearPanel(cacheClearStore.get())).toMatchObject({ visible: true, titleKey: 'cacheClear.choosing', lines: [] });
    answerQuestion(null);
    await request;
    expect(visible()).toBe(false);
    expect(ipc.commands()).not.toContain('clear_cache_and_relaunch');
  });

  it('closed by the person, it stays closed after a cancelled question in the same page', async () => {
    applyCacheClearStatus(completed);
    cacheClearStore.set({ dismissed: true });
    ipc = installMockIpc({ answers: { cache_clear_uses_coordinator: true, choose_cache_clear_options: null } });
    await requestCacheClear({ source: 'settings' });
    expect(visible()).toBe(false);
  });
});
