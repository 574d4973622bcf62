import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setFlowHooks } from '../src/flows/hooks';
import {
  PENDING_CHOICE_MS,
  RUNTIME_POLL_MS,
  applyRuntimeView,
  beginNodeChoice,
  watchRuntimeState,
} from '../src/flows/runtimeView';
import { loadLanguage } from '../src/i18n/state';
import { appStore } from '../src/store/appState';
import { startAuthEpoch } from '../src/store/session';
import { runtimeView } from './support/desktop';
import { installMockIpc, type MockIpc } from './support/mockIpc';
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

const T0 = '2026-12-18T10:00:00Z';
const EARLIER = '2026-12-18T09:59:00Z';

describe('applying runtime views', () => {
  // state: the revisions and transition time already applied (null: none yet)
  // view: what arrives; pending: a local choice of node "b" made `age` ms ago
  it.each([
    ['a first view on a state without revisions', null, {}, null, true],
    ['a view without revisions on a state without them', null, { intentRevision: 0, appliedIntentRevision: 0 }, null, true],
    ['a view without revisions once the state has them', [5, 5, T0], { intentRevision: 0, appliedIntentRevision: null }, null, false],
    ['a lower intent revision', [5, 5, T0], { intentRevision: 4, appliedIntentRevision: 9 }, null, false],
    ['a higher intent revision', [5, 5, T0], { intentRevision: 6, appliedIntentRevision: 1 }, null, true],
    ['the same intent, a lower applied revision', [5, 5, T0], { intentRevision: 5, appliedIntentRevision: 4 }, null, false],
    ['the same intent, a higher applied revision', [5, 4, T0], { intentRevision: 5, appliedIntentRevision: 5 }, null, true],
    ['equal revisions and an older transition', [5, 5, T0], { intentRevision: 5, appliedIntentRevision: 5, lastTransitionAt: EARLIER }, null, false],
    ['equal revisions and an unreadable transition time', [5, 5, T0], { intentRevision: 5, appliedIntentRevision: 5, lastTransitionAt: 'soon' }, null, true],
    ['a revision that is not a safe integer counts as none', [5, 5, T0], { intentRevision: 2 ** 60, appliedIntentRevision: 1.5 }, null, false],
    ['another node while a fresh choice is pending', null, { activeNodeId: 'a' }, 1_000, false],
    ['another node once the choice is 15 s old', null, { activeNodeId: 'a' }, PENDING_CHOICE_MS, true],
    ['the chosen node while a choice is pending', null, { activeNodeId: 'b' }, 1_000, true],
    ['a failed switch while a choice is pending', null, { activeNodeId: 'a', switchState: { phase: 'failed' } }, 1_000, true],
    ['a rolled back switch while a choice is pending', null, { activeNodeId: 'a', switchState: { phase: 'rolledBack' } }, 1_000, true],
    ['an error phase while a choice is pending', null, { activeNodeId: 'a', runtimeUiPhase: 'error' }, 1_000, true],
  ])('%s', (_case, state, change, pendingAge, applied) => {
    vi.useFakeTimers({ now: Date.parse(T0) });
    if (state) {
      appStore.set({ runtimeIntentRevision: state[0] as number, runtimeAppliedIntentRevision: state[1] as number, lastTransitionAt: state[2] as string });
    }
    if (pendingAge !== null) {
      beginNodeChoice('b');
      vi.advanceTimersByTime(pendingAge);
    }
    const view = runtimeView({ activeNodeId: 'z', proxyStatus: 'marker', ...change });
    expect(applyRuntimeView(view)).toBe(applied);
    expect(appStore.get().proxyStatus === 'marker').toBe(applied);
  });

  it('drops a view of an epoch that has passed', () => {
    const epoch = appStore.get().authEpoch;
    startAuthEpoch();
    expect(applyRuntimeView(runtimeView(), { epoch })).toBe(false);
    expect(applyRuntimeView(runtimeView(), { epoch: appStore.get().authEpoch })).toBe(true);
  });

  it('does not re-render a view with the signature of the last applied one', () => {
    let changes = 0;
    const stop = appStore.subscribe(() => {
      changes += 1;
    });
    expect(applyRuntimeView(runtimeView({ intentRevision: 3 }))).toBe(true);
    expect(applyRuntimeView(runtimeView({ intentRevision: 3 }))).toBe(false);
    // The same view whose nodes are now trusted is another signature.
    expect(applyRuntimeView(runtimeView({ intentRevision: 3 }), { trustedNodes: true })).toBe(true);
    stop();
    expect(changes).toBe(2);
  });

  it('merges device, switch and health fields, replaces nodes only when trusted, and reads untrusted fields by type', () => {
    appStore.set({ connectionIntent: 'connecting' });
    const nodes = [{ id: 'n1', name: 'One', ipStrategy: 'ipv6', delay: 80, valid: true, invalidReason: null, allows: ['free'] }, { id: 7 }, 'x'];
    applyRuntimeView(
      runtimeView({
        intentRevision: 2,
        runtimeUiPhase: 'connected',
        runtimeStatus: 'connected',
        deviceInfo: { deviceId: 'dev-9', platform: 12 },
        switchState: { phase: 'verifying', attempts: 'many' },
        proxyHealth: { portsReady: true },
        connectionStartedAt: '2026-12-18T10:00:05Z',
        nodes,
      }),
    );
    let state = appStore.get();
    expect(state.nodes).toEqual([]);
    expect(state.connectionIntent).toBe('idle');
    expect(state.deviceInfo).toEqual({ version: '1.1.145', platform: 'win32', deviceId: 'dev-9', liveChatUrl: '' });
    expect(state.switchState).toMatchObject({ phase: 'verifying', attempts: 0 });
    expect(state.proxyHealth).toMatchObject({ portsReady: true, socksPort: 22108 });
    expect(state.connectionStartedAt).toBe(Date.parse('2026-12-18T10:00:05Z'));
    applyRuntimeView(runtimeView({ intentRevision: 3, nodes }), { trustedNodes: true });
    state = appStore.get();
    expect(state.nodes).toEqual([{ id: 'n1', name: 'One', icon: null, ipStrategy: 'ipv6', delay: 80, valid: true, invalidReason: null, allows: ['free'] }]);
  });

  it('keeps a disconnect asked for while the view still says connected but the runtime is stopping', () => {
    appStore.set({ connectionIntent: 'disconnecting' });
    applyRuntimeView(runtimeView({ intentRevision: 2, runtimeUiPhase: 'connected', runtimeStatus: 'stopping' }));
    expect(appStore.get().connectionIntent).toBe('disconnecting');
    applyRuntimeView(runtimeView({ intentRevision: 3, runtimeUiPhase: 'off', runtimeStatus: 'off' }));
    expect(appStore.get().connectionIntent).toBe('idle');
  });

  it('queues telemetry only while manual diagnostics record and something watched changed', () => {
    const events: string[] = [];
    let active = false;
    setFlowHooks({ manualDiagnosticsActive: () => active, queueTelemetry: (key) => events.push(key) });
    applyRuntimeView(runtimeView({ intentRevision: 1 }));
    active = true;
    applyRuntimeView(runtimeView({ intentRevision: 2 }));
    applyRuntimeView(runtimeView({ intentRevision: 2, failureReason: 'only this changed' }));
    expect(events).toEqual(['ui.runtime_state_applied']);
  });
});

describe('the runtime poll', () => {
  it('polls on start and every 30 s, skipped after an event in the last 25 s', async () => {
    vi.useFakeTimers();
    let revision = 1;
    ipc = installMockIpc({ answers: { get_runtime_state: () => runtimeView({ intentRevision: revision++ }) } });
    const stop = watchRuntimeState();
    await vi.advanceTimersByTimeAsync(0);
    const polls = () => ipc!.commands().filter((command) => command === 'get_runtime_state').length;
    expect(polls()).toBe(1);
    await vi.advanceTimersByTimeAsync(RUNTIME_POLL_MS);
    expect(polls()).toBe(2);
    await vi.advanceTimersByTimeAsync(RUNTIME_POLL_MS - 20_000);
    expect(ipc.emit('runtime-state-updated', runtimeView({ intentRevision: 50, proxyStatus: 'from-event' }))).toBe(1);
    expect(appStore.get().proxyStatus).toBe('from-event');
    await vi.advanceTimersByTimeAsync(20_000);
    expect(polls()).toBe(2);
    await vi.advanceTimersByTimeAsync(RUNTIME_POLL_MS);
    expect(polls()).toBe(3);
    stop();
    await vi.advanceTimersByTimeAsync(RUNTIME_POLL_MS * 2);
    expect(polls()).toBe(3);
  });
});

describe('a state file another program wrote', () => {
  it('is told in the language of the page each time the elevated side sets one aside, and no more after the watch stops', async () => {
    vi.useFakeTimers();
    ipc = installMockIpc({ answers: { get_runtime_state: () => runtimeView({ intentRevision: 1 }) } });
    await loadLanguage('DE');
    appStore.set({ language: 'DE' });
    const stop = watchRuntimeState();
    await vi.advanceTimersByTimeAsync(0);
    expect(appStore.get().notice).toBeNull();
    expect(ipc.emit('runtime-state-refused', 1)).toBe(1);
    expect(appStore.get().notice?.text).toBe(
      'Ein anderes Programm hat versucht, Ihre Verbindung zu ändern. Pyrrox hat die Verbindung so gelassen, wie Sie sie eingestellt haben.',
    );
    expect(appStore.get().notice?.kind).toBe('error');
    stop();
    await vi.advanceTimersByTimeAsync(0);
    appStore.set({ notice: null });
    expect(ipc.emit('runtime-state-refused', 2)).toBe(0);
    expect(appStore.get().notice).toBeNull();
  });
});

describe('a settings file another program rewrote', () => {
  it('is read again and shown once no commit runs, the language kept, and no more after the watch stops', async () => {
    vi.useFakeTimers();
    const file = { revision: 4, settings: { proxyType: 'tun', proxyMode: 'rule', language: 'FR' } };
    ipc = installMockIpc({
      answers: { get_runtime_state: () => runtimeView({ intentRevision: 1 }), get_settings: () => file },
    });
    appStore.set({ proxyType: 'proxy', proxyMode: 'global', language: 'EN', settingsRevision: 3 });
    const stop = watchRuntimeState();
    await vi.advanceTimersByTimeAsync(0);
    const reads = () => ipc!.commands().filter((command) => command === 'get_settings').length;
    expect(ipc.emit('settings-changed', 4)).toBe(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(reads()).toBe(1);
    expect(appStore.get().proxyType).toBe('tun');
    expect(appStore.get().proxyMode).toBe('rule');
    expect(appStore.get().settingsRevision).toBe(4);
    expect(appStore.get().language).toBe('EN');
    stop();
    await vi.advanceTimersByTimeAsync(0);
    expect(ipc.emit('settings-changed', 5)).toBe(0);
    expect(reads()).toBe(1);
  });
});
