import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ProgramRoutingState } from '../src/bridge/contract';
import { flowHooks, setFlowHooks } from '../src/flows/hooks';
import { programRoutingHooks } from '../src/flows/programRoutingHooks';
import {
  answerQuitPrompt,
  destinationText,
  editDraft,
  editorStore,
  exitClass,
  flushConnection,
  installProgramRouting,
  prepareCacheClear,
  refreshProgramRouting,
  retryApply,
  runQuitAction,
  requestExit,
  setProgramRoutingEnabled,
  statusKey,
  appliedRuleCount,
  watchConnections,
  watchProgramRouting,
  type StatusInput,
} from '../src/programRouting';
import { appStore } from '../src/store/appState';
import { installMockIpc, fail, type MockIpc } from './support/mockIpc';
import { hot, nativeSaves, prState, rule, settings } from './support/programRouting';
import { resetPage } from './support/reset';

let ipc: MockIpc;
let uninstall: (() => void) | null = null;
beforeEach(() => {
  resetPage();
  vi.useFakeTimers();
  ipc = installMockIpc({ answers: { set_program_routing_quit_bridge: null, quit_app: null, relaunch_app: null } });
});
afterEach(() => {
  uninstall?.();
  uninstall = null;
  ipc.uninstall();
  vi.useRealTimers();
});
const settle = async (ms = 0) => {
  await vi.advanceTimersByTimeAsync(ms);
  for (let i = 0; i < 30; i++) await Promise.resolve();
};

async function loaded(state: ProgramRoutingState) {
  ipc.answer('get_program_routing_state', state);
  await refreshProgramRouting();
  return nativeSaves(ipc, { revision: state.snapshot.revision, settings: state.snapshot.settings });
}

describe('switching program routing', () => {
  it('only saves when connected with type "proxy"', async () => {
    await loaded(prState({ desiredRunning: true, sessionActive: true, configuredProxyType: 'proxy', actualProxyType: 'proxy' }));
    await setProgramRoutingEnabled(true);
    await settle();
    expect(ipc.commands()).toContain('save_program_routing');
    expect(ipc.commands()).not.toContain('set_program_routing_enabled');
    expect(editorStore.get().operation).toBeNull();
  });

  it('on "tun" saves first, then switches the kernel with the saved revision', async () => {
    await loaded(prState({ desiredRunning: true, sessionActive: true, actualProxyType: 'tun', hot: hot({ confirmedEnabled: false }) }));
    ipc.answer('set_program_routing_enabled', prState({ revision: 2, desiredRunning: true, sessionActive: true, actualProxyType: 'tun', hot: hot({ confirmedEnabled: true, stateRevision: 2 }) }));
    await setProgramRoutingEnabled(true);
    const commands = ipc.commands().filter((c) => c === 'save_program_routing' || c === 'set_program_routing_enabled');
    expect(commands).toEqual(['save_program_routing', 'set_program_routing_enabled']);
    expect(ipc.calls.find((c) => c.command === 'set_program_routing_enabled')?.args).toEqual({ enabled: true, expectedIntentRevision: 5, requiredSavedRevision: 2 });
    expect(editorStore.get().operation).toBeNull();
  });

  it('sets "unknown" when the switch fails while still connected, "failed" when the save before enabling fails', async () => {
    await loaded(prState({ desiredRunning: true, sessionActive: true, actualProxyType: 'tun', hot: hot({ confirmedEnabled: true }) }));
    ipc.answer('set_program_routing_enabled', fail('kernel did not answer'));
    await expect(setProgramRoutingEnabled(false)).rejects.toThrow('kernel did not answer');
    expect(editorStore.get().operation).toMatchObject({ phase: 'unknown', enabled: false });
    const switches = ipc.commands().filter((c) => c === 'set_program_routing_enabled').length;
    ipc.answer('save_program_routing', fail('disk full'));
    await expect(setProgramRoutingEnabled(true)).rejects.toThrow('disk full');
    expect(editorStore.get().operation).toMatchObject({ phase: 'failed', enabled: true, error: 'disk full' });
    expect(ipc.commands().filter((c) => c === 'set_program_routing_enabled')).toHaveLength(switches);
  });

  it('switches the running kernel when the connection started after the state was last read', async () => {
    await loaded(prState({ desiredRunning: false, sessionActive: false, actualProxyType: null, hot: null }));
    ipc.answer('get_program_routing_state', prState({ desiredRunning: true, sessionActive: true, actualProxyType: 'tun', hot: hot({ confirmedEnabled: false }) }));
    ipc.answer('set_program_routing_enabled', prState({ revision: 2, desiredRunning: true, sessionActive: true, actualProxyType: 'tun', hot: hot({ confirmedEnabled: true, stateRevision: 2 }) }));
    await setProgramRoutingEnabled(true);
    expect(ipc.commands().filter((c) => c === 'save_program_routing' || c === 'set_program_routing_enabled')).toEqual([
      'save_program_routing',
      'set_program_routing_enabled',
    ]);
  });

  it('does nothing more for a session started before program routing was preloaded', async () => {
    await loaded(prState({ desiredRunning: true, sessionActive: true, actualProxyType: 'tun', preloadMissing: true }));
    await setProgramRoutingEnabled(true);
    expect(ipc.commands()).not.toContain('set_program_routing_enabled');
  });
});

describe('changing the connection type or mode', () => {
  beforeEach(() => {
    ipc.answer('commit_settings', (args: unknown) => ({ revision: 2, settings: { language: 'EN', proxyType: 'tun', proxyMode: 'rule', ...(args as { patch: object }).patch } }));
    appStore.set({ proxyType: 'tun', proxyMode: 'rule', settingsRevision: 1 });
  });

  it('asks, turns program routing off and saves, then commits type "proxy"', async () => {
    await loaded(prState({ settings: settings({ enabled: true }) }));
    ipc.answer('confirm_program_routing', true);
    uninstall = installProgramRouting();
    await programRoutingHooks().changeConnection({ proxyType: 'proxy' });
    expect(ipc.calls.find((c) => c.command === 'confirm_program_routing')?.args).toEqual({
      title: 'Proxy',
      message: 'Switching to Proxy turns program routing off. Continue?',
    });

    expect(editorStore.get().save.snapshot?.settings.enabled).toBe(false);
    expect(ipc.calls.find((c) => c.command === 'commit_settings')?.args).toEqual({ expectedRevision: 1, patch: { proxyType: 'proxy' } });
  });

  it('while connected tells the restart first and asks one question last', async () => {
    await loaded(prState({ settings: settings({ enabled: true }) }));
    ipc.answer('confirm_program_routing', false);
    appStore.set({ runtimeUiPhase: 'connected' });
    uninstall = installProgramRouting();
    await programRoutingHooks().changeConnection({ proxyType: 'proxy' });
    expect(ipc.calls.find((c) => c.command === 'confirm_program_routing')?.args).toEqual({
      title: 'Proxy',
      message: 'The connection restarts to use the new connection type.\nSwitching to Proxy turns program routing off. Continue?',
    });
  });

  it('stops with "program.disableForSwitchFailed" when the save fails, and changes nothing when declined', async () => {
    await loaded(prState({ settings: settings({ enabled: true }) }));
    ipc.answer('confirm_program_routing', true);
    ipc.answer('save_program_routing', fail('disk full'));
    uninstall = installProgramRouting();
    await programRoutingHooks().changeConnection({ proxyMode: 'global' });
    expect(appStore.get().notice?.text).toBe('Program routing could not be turned off, so nothing was changed.');
    expect(ipc.commands()).not.toContain('commit_settings');
    ipc.answer('confirm_program_routing', false);
    await programRoutingHooks().changeConnection({ proxyType: 'proxy' });
    expect(ipc.commands()).not.toContain('commit_settings');
  });

  it('asks "program.modeConfirmQuestion" alone for a type change while connected, and goes on as a plain commit without a state', async () => {
    ipc.answer('get_program_routing_state', fail('get_program_routing_state is not available in this build'));
    ipc.answer('confirm_program_routing', true);
    appStore.set({ runtimeUiPhase: 'connected' });
    uninstall = installProgramRouting();
    await programRoutingHooks().changeConnection({ proxyType: 'proxy' });
    expect(ipc.calls.find((c) => c.command === 'confirm_program_routing')?.args).toEqual({ title: 'Proxy', message: 'The connection restarts to use the new connection type. Continue?' });
    expect(ipc.commands()).toContain('commit_settings');
    await expect(programRoutingHooks().changeConnection({ proxyMode: 'program' })).rejects.toThrow('not available in this build');
  });
});

describe('the hooks', () => {
  it('leaves the connect to go on without the editor while its commands are not built', async () => {
    ipc.answer('get_program_routing_state', fail('get_program_routing_state is not available in this build'));
    uninstall = installProgramRouting();
    const stopWatch = flowHooks().watchProgramRouting();
    await settle();
    expect(ipc.commands()).toContain('get_program_routing_state');
    stopWatch();
    expect(programRoutingHooks().initialized()).toBe(false);
    expect(editorStore.get().loadError).toBe('get_program_routing_state is not available in this build');
    expect(await flowHooks().prepareConnect(false)).toEqual({ editorLoaded: false });
    expect(await requestExit()).toBe(true);
  });

  it('prepares a connect: saves pending edits and freezes them for "tun", nothing to freeze for "proxy"', async () => {
    await loaded(prState());
    ipc.answer('freeze_program_routing_target', (args: unknown) => ({ policy: 'frozen', ...(args as object) }));
    uninstall = installProgramRouting();
    editDraft((draft) => ({ ...draft, rules: [rule('a')] }));
    const prepared = await flowHooks().prepareConnect(false);
    expect(prepared.editorLoaded).toBe(true);
    expect(prepared.programTarget).toMatchObject({ policy: 'frozen', savedRevision: 2, settings: { rules: [{ id: 'a' }] } });
    expect(await flushConnection('proxy')).toBeUndefined();
    expect(await flowHooks().prepareConnect(true)).toEqual({ editorLoaded: true });
  });

  it('fails a connect whose save takes over 2,000 ms', async () => {
    await loaded(prState());
    ipc.answer('save_program_routing', () => new Promise(() => undefined));
    editDraft((draft) => ({ ...draft, enabled: true }));
    const flushed = flushConnection('tun');
    const failure = expect(flushed).rejects.toThrow('program_rules_save_result_unknown');
    await settle(2_000);
    await failure;
  });

  it('quits with a failing save only through the exit dialog: quit anyway, retry, and cancel', async () => {
    await loaded(prState());
    ipc.answer('save_program_routing', fail('disk full'));
    uninstall = installProgramRouting();
    await settle();
    expect(ipc.calls.find((c) => c.command === 'set_program_routing_quit_bridge')?.args).toEqual({ ready: true });
    editDraft((draft) => ({ ...draft, enabled: true }));
    await settle();
    const saves = () => ipc.commands().filter((c) => c === 'save_program_routing').length;

    expect(ipc.emit('program-routing-quit-requested', { action: 'quit' })).toBe(1);
    await settle();
    expect(editorStore.get().quitPrompt).toBe(true);
    const before = saves();
    answerQuitPrompt('quit');
    await settle();
    expect(ipc.commands()).toContain('quit_app');
    expect(saves()).toBe(before);

    const cancelled = requestExit();
    await settle();
    answerQuitPrompt('cancel');
    expect(await cancelled).toBe(false);
    expect(editorStore.get().quitPrompt).toBe(false);

    const retried = requestExit();
    await settle();
    const native = nativeSaves(ipc, { revision: 1, settings: settings() });
    answerQuitPrompt('retry');
    expect(await retried).toBe(true);
    expect(native.revision).toBe(2);
  });

  it('saves as far as it can before a cache clear that clears the rules, and guards one that keeps them', async () => {
    await loaded(prState());
    ipc.answer('save_program_routing', fail('disk full'));
    editDraft((draft) => ({ ...draft, enabled: true }));
    await settle();
    expect(await prepareCacheClear(true)).toBe(true);
    const kept = prepareCacheClear(false);
    await settle();
    expect(editorStore.get().quitPrompt).toBe(true);
    answerQuitPrompt('cancel');
    expect(await kept).toBe(false);
  });

  it('sends the quit bridge away when uninstalled and runs restart through the guard', async () => {
    await loaded(prState());
    uninstall = installProgramRouting();
    await settle();
    ipc.emit('program-routing-quit-requested', { action: 'restart' });
    await settle();
    expect(ipc.commands()).toContain('relaunch_app');
    uninstall();
    uninstall = null;
    await settle();
    expect(ipc.calls.filter((c) => c.command === 'set_program_routing_quit_bridge').map((c) => c.args)).toEqual([{ ready: true }, { ready: false }]);
  });
});

describe('the tray actions and the retry of the application', () => {
  it('clears the cache from the tray through the cache-clear request, one action at a time', async () => {
    const sources: string[] = [];
    let finish: () => void = () => undefined;
    setFlowHooks({ requestCacheClear: (source) => new Promise<void>((resolve) => { sources.push(source); finish = resolve; }) });
    const first = runQuitAction('clear-cache-restart');
    const second = runQuitAction('quit');
    await settle();
    expect(sources).toEqual(['tray']);
    finish();
    await Promise.all([first, second]);
    expect(ipc.commands()).not.toContain('quit_app');
  });

  it('retries the application once per edit and intent revision, and refuses when the intent moved', async () => {
    await loaded(prState({ desiredRunning: true, sessionActive: true, actualProxyType: 'tun', failed: true, hot: hot() }));
    let retries = 0;
    ipc.answer('retry_program_routing', () => {
      retries += 1;
      return prState({ desiredRunning: true, sessionActive: true, actualProxyType: 'tun', hot: hot({ stateRevision: 2 }) });
    });
    await retryApply();
    await retryApply();
    expect(retries).toBe(1);
    expect(editorStore.get().native?.failed).toBe(false);
    editDraft((draft) => ({ ...draft, unmatchedAction: 'direct' }));
    ipc.answer('retry_program_routing', prState({ intentRevision: 9 }));
    await retryApply();
    expect(appStore.get().notice?.text).toBe('The rules of the running connection cannot be confirmed right now.');
  });
});

describe('the status line', () => {
  const running = (change: Parameters<typeof prState>[0] = {}) =>
    prState({ desiredRunning: true, sessionActive: true, actualProxyType: 'tun', runtimeUiPhase: 'connected', live: true, ...change });
  const input = (native: ProgramRoutingState | null, change: Partial<StatusInput> = {}): StatusInput => ({
    save: { phase: 'saved', draft: settings({ enabled: true }), snapshot: null },
    loadError: null,
    native,
    operation: null,
    ...change,
  });
  it.each([
    ['a failed save', input(running(), { save: { phase: 'error', draft: null, snapshot: null } }), 'program.saveFailure'],
    ['a conflict', input(running(), { save: { phase: 'conflict', draft: null, snapshot: null } }), 'program.conflict'],
    ['confirming', input(running(), { save: { phase: 'confirming', draft: null, snapshot: null } }), 'program.confirming'],
    ['saving', input(running(), { save: { phase: 'saving', draft: null, snapshot: null } }), 'program.saving'],
    ['a load error', input(null, { loadError: 'x is not available in this build' }), 'program.hotLimited'],
    ['a failed connection', input(running({ failed: true, runtimeUiPhase: 'error' })), 'runtime.phase.error'],
    ['stopping', input(running({ desiredRunning: false, runtimeUiPhase: 'stopping' })), 'runtime.phase.stopping'],
    ['off, enabled, tun', input(running({ desiredRunning: false })), 'program.savedOffline'],
    ['off, enabled, proxy', input(running({ desiredRunning: false, configuredProxyType: 'proxy' })), 'program.savedSuspended'],
    ['off, disabled', input(running({ desiredRunning: false }), { save: { phase: 'saved', draft: settings(), snapshot: null } }), 'program.disabledState'],
    ['stopping, program routing never on', input(running({ desiredRunning: false, runtimeUiPhase: 'stopping' }), { save: { phase: 'saved', draft: settings(), snapshot: null } }), 'program.disabledState'],
    ['the page shows the disconnect done while the state still says stopping', input(running({ desiredRunning: false, runtimeUiPhase: 'stopping' }), { connectionPhase: 'off' }), 'program.savedOffline'],
    ['a mode change to off of rules the kernel never had on', input(running({ hot: hot({ phase: 'readyOff', modeRevision: 2, confirmedModeRevision: 1, desiredEnabled: false, confirmedEnabled: false }) }), { save: { phase: 'saved', draft: settings(), snapshot: null } }), 'program.disabledState'],
    // Off everywhere, on a TUN session: whatever the kernel keeps ready is not spoken of.
    ...(
      [
        ['rules ready', hot({ phase: 'readyOff', confirmedEnabled: false, desiredEnabled: false })],
        ['rules being prepared', hot({ phase: 'preloading', confirmedEnabled: false, desiredEnabled: false })],
        ['a newer saved revision', hot({ phase: 'readyOff', confirmedEnabled: false, desiredEnabled: false, accepted: { sourceSavedRevision: 0 } })],
        ['a content error', hot({ phase: 'readyOff', confirmedEnabled: false, desiredEnabled: false, contentError: 'x' })],
      ] as const
    ).map(([name, offHot]) => [`off on a TUN session, ${name}`, input(running({ revision: 3, hot: offHot }), { save: { phase: 'saved', draft: settings(), snapshot: null } }), 'program.disabledState']),
    // Off everywhere during a TUN connect: neither the connection's phases nor the clean-up of connections it never routed.
    ...(
      [
        ['connecting', running({ runtimeUiPhase: 'connecting', sessionActive: false, hot: null })],
        ['no session yet', running({ sessionActive: false, hot: null })],
        ['reconnecting', running({ runtimeUiPhase: 'reconnecting', hot: hot({ phase: 'readyOff', confirmedEnabled: false, desiredEnabled: false }) })],
        ['earlier connections waiting to be closed', running({ hot: hot({ phase: 'readyOff', confirmedEnabled: false, desiredEnabled: false, cleanupState: 'pending', cleanupPending: true }) })],
        ['their clean-up working', running({ hot: hot({ phase: 'readyOff', confirmedEnabled: false, desiredEnabled: false, cleanupState: 'working' }) })],
      ] as const
    ).map(([name, state]) => [`off everywhere, ${name}`, input(state, { save: { phase: 'saved', draft: settings(), snapshot: null } }), 'program.disabledState']),
    ['on in the draft, connecting', input(running({ runtimeUiPhase: 'connecting', sessionActive: false, hot: null })), 'runtime.phase.connecting'],
    ['off in the draft while the kernel still has the rules on', input(running({ hot: hot({ phase: 'applied', confirmedEnabled: true, desiredEnabled: false }) }), { save: { phase: 'saved', draft: settings(), snapshot: null } }), 'program.hotApplied'],
    ['the kernel "disabling" rules it never had on', input(running({ hot: hot({ phase: 'disabling', desiredEnabled: false, confirmedEnabled: false }) }), { save: { phase: 'saved', draft: settings(), snapshot: null } }), 'program.disabledState'],
    ['reconnecting', input(running({ runtimeUiPhase: 'reconnecting' })), 'runtime.phase.reconnecting'],
    ['no session yet', input(running({ sessionActive: false })), 'runtime.phase.connecting'],
    ['a proxy session', input(running({ actualProxyType: 'proxy' })), 'program.savedSuspended'],
    ['a legacy session', input(running({ preloadMissing: true })), 'program.legacySession'],
    ['a pending mode change', input(running({ hot: hot({ modeRevision: 2, confirmedModeRevision: 1, desiredEnabled: false }) })), 'program.modeDisablePending'],
    ['clean-up working', input(running({ hot: hot({ cleanupState: 'working' }) })), 'program.modeCleanupWorking'],
    ['a hot failure', input(running({ hot: hot({ error: 'x' }) })), 'program.hotFailed'],
    ['limited observation', input(running({ observationLimited: true, hot: hot() })), 'program.hotLimited'],
    ['a pending switch', input(running({ hot: hot() }), { operation: { phase: 'switching', enabled: true, startedAt: 0, intentRevision: 5, error: null } }), 'program.hotEnabling'],
    ['a saved revision ahead', input(running({ revision: 3, hot: hot() })), 'program.pending'],
    ['a saved revision ahead while off in the kernel', input(running({ revision: 3, hot: hot({ confirmedEnabled: false }) })), 'program.preloading'],
    ['applying', input(running({ applying: true, hot: hot() })), 'program.hotUpdating'],
    // An update whose later stages are still to be offered is being applied, not limited.
    ['an update part-way through its stages', input(running({ applying: true, pending: true, hot: hot({ phase: 'updating', partial: true, stage: 2, contentReady: false }) })), 'program.hotUpdating'],
    ['a save answered before the state read caught up', input(running({ hot: hot() }), { save: { phase: 'saved', draft: settings({ enabled: true }), snapshot: { revision: 2, settings: settings({ enabled: true }) } } }), 'program.pending'],
    ['a rule rebuild', input(running({ hot: hot({ ruleRebuild: { phase: 'rebuilding', targetRevision: 1 } }) })), 'program.ruleRebuildWorking'],
    ['applied', input(running({ hot: hot() })), 'program.hotApplied'],
    ['ready while off', input(running({ hot: hot({ phase: 'readyOff', confirmedEnabled: false }) })), 'program.preloaded'],
    ['no hot state yet, the saved rules still being prepared', input(running({ hot: null })), 'program.preloading'],
    ['no hot state and nothing saved ahead', input(running({ revision: 0, hot: null })), 'program.hotLimited'],
  ] as Array<[string, StatusInput, string]>)('%s', (_name, given, key) => {
    expect(statusKey(given)).toBe(key);
  });

  it('adds the applied rule count only to the line that says the rules are applied', () => {
    const applied = running({ receipt: { enabled: true, enabledRuleCount: 1 } as never, hot: hot() });
    expect(appliedRuleCount(applied, 'program.hotApplied')).toBe(1);
    expect(appliedRuleCount(applied, 'program.saving')).toBeNull();
    expect(appliedRuleCount(applied, 'program.pending')).toBeNull();
  });
});

describe('the connections tab', () => {
  it.each([
    [['direct'], 'direct'],
    [['direct-lan', 'api'], 'direct'],
    [['reject', 'blocked-quic'], 'blocked'],
    [['selected-proxy', 'Proxy'], 'tunnel'],
    [['proxy', 'direct'], 'unknown'],
    [[], 'unknown'],
    [['something'], 'unknown'],
  ] as Array<[string[], string]>)('classes %j as %s', (chains, expected) => {
    expect(exitClass(chains)).toBe(expected);
  });

  it('reads the connections at once and every 2,000 ms while shown and visible', async () => {
    ipc.answer('get_program_connections', { connections: [], limitedReason: null, sessionKey: null });
    const count = () => ipc.commands().filter((c) => c === 'get_program_connections').length;
    const stop = watchConnections();
    await settle();
    expect(count()).toBe(1);
    await settle(4_000);
    expect(count()).toBe(3);
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    await settle(6_000);
    expect(count()).toBe(3);
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    await settle();
    expect(count()).toBe(4);
    stop();
    await settle(4_000);
    expect(count()).toBe(4);
  });

  it('refreshes the state every 1,200 ms on Windows while visible, never while hidden', async () => {
    ipc.answer('get_program_routing_state', prState());
    window.history.replaceState(null, '', '/nodes');
    const count = () => ipc.commands().filter((c) => c === 'get_program_routing_state').length;
    const stop = watchProgramRouting();
    await settle();
    await settle(2_400);
    expect(count()).toBe(3);
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    await settle(5_000);
    expect(count()).toBe(3);
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
    stop();
    appStore.set((state) => ({ deviceInfo: { ...state.deviceInfo, platform: 'linux' } }));
    const stopOther = watchProgramRouting();
    await settle(5_000);
    expect(count()).toBe(3);
    stopOther();
  });

  it('shows IPv6 destinations in brackets', () => {
    expect(destinationText({ destination: '2001:db8::1', destinationPort: '443' })).toBe('[2001:db8::1]:443');
    expect(destinationText({ destination: '203.0.113.5', destinationPort: '80' })).toBe('203.0.113.5:80');
    expect(destinationText({ destination: 'example.com', destinationPort: '8443' })).toBe('example.com:8443');
    expect(destinationText({ destination: 'example.com', destinationPort: '' })).toBe('example.com');
  });
});
