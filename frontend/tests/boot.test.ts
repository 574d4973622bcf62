import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bootstrap, REQUIRED_STATE_UNAVAILABLE } from '../src/flows/bootstrap';
import { setFlowHooks } from '../src/flows/hooks';
import { readManualStateAtStart } from '../src/flows/diagnostics';
import { accountLogin } from '../src/flows/signIn';
import { startAuthEpoch } from '../src/store/session';
import { commitSettings } from '../src/store/settings';
import { startPage } from '../src/flows/pageStart';
import { GATE_LOADING_MS, GATE_POLL_MS, gateStore, runStartupGate } from '../src/flows/startupGate';
import { ENGLISH_PACK } from '../src/i18n';
import { SERVICE_RETRY_MS } from '../src/flows/sessionFlows';
import { HELD_LIST_RETRY_MS } from '../src/flows/nodes';
import { appStore } from '../src/store/appState';
import { ACCOUNT, DEVICE, fail, installDesktop, NO_SESSION, type Desktop } from './support/desktop';
import { resetPage } from './support/reset';

let desktop: Desktop | null = null;
let stop: (() => void) | null = null;

beforeEach(() => {
  resetPage();
});
afterEach(() => {
  stop?.();
  stop = null;
  desktop?.uninstall();
  desktop = null;
  vi.useRealTimers();
});

const flush = async () => {
  for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
};

async function boot(): Promise<void> {
  stop = await startPage({ mount: () => undefined });
  await flush();
}

const REPORT = {
  schemaVersion: 1,
  appVersion: '1.1.145',
  phase: 'recovering',
  workerActive: true,
  profileReady: true,
  networkFinished: false,
  networkRequestsAllowed: false,
  canRetry: false,
  events: [{ stage: 'cache_clear', code: 'resume_started', elapsedMs: 12 }],
};

describe('the bootstrap', () => {
  it('boots a fresh device: device login, sync, user and nodes, commit, IPv6 check and the preferred node', async () => {
    desktop = installDesktop();
    window.localStorage.setItem('pyrrox.language', 'DE');
    await boot();
    const state = appStore.get();
    expect(state.initialized).toBe(true);
    expect(state.auth).toEqual(DEVICE);
    expect(state.nodeListReady && state.remoteSessionReady && state.remoteDataReady).toBe(true);
    expect(state.nodes.map((node) => node.id)).toEqual(['Tokyo', 'Paris', 'Vault']);
    expect(state.activeNodeId).toBe('Tokyo');
    expect(state.killSwitchEnabled).toBe(false);
    expect(state.user.userId).toBe('42');
    expect(state.policy).toEqual({ privacy: 'p', user: 'u', tg: 't' });
    // The cached language wins over the snapshot's and is committed in the background.
    expect(state.language).toBe('DE');
    expect(desktop.calls.find((call) => call.command === 'commit_settings')?.args).toEqual({ expectedRevision: 3, patch: { language: 'DE' } });
    const commands = desktop.commands();
    expect(commands.indexOf('get_security_posture')).toBeLessThan(commands.indexOf('get_settings'));
    expect(commands.indexOf('native_device_login')).toBeLessThan(commands.indexOf('sync_native_client_session'));
    expect(commands).not.toContain('ensure_native_session');
    expect(desktop.calls.find((call) => call.command === 'apply_nodes')?.args).toMatchObject({ authEpoch: state.authEpoch, sessionOperationEpoch: 7 });
    expect(desktop.count('detect_ipv6_egress')).toBe(1);
    expect(desktop.calls.find((call) => call.command === 'select_node')?.args).toMatchObject({ nodeId: 'Tokyo', operationId: expect.stringMatching(/^ui-select-only-[0-9a-z]+-[0-9a-z]+$/) });
    expect(state.notice).toBeNull();
  });

  it('a page that starts afresh during a one-click run waits for the run\'s record and selects no node', async () => {
    desktop = installDesktop();
    // The record arrives after the bootstrap would have reached the selection.
    desktop.answer('get_manual_diagnostics_state', () => new Promise((resolve) => setTimeout(() => resolve({
      active: false, eventCount: 0, activeTestCase: null, reportId: null, startedAt: null, reportPath: null,
      oneClickRun: { running: true, progress: [], report: null, error: null },
    }), 30)));
    const read = readManualStateAtStart();
    setFlowHooks({ diagnosticsReadAtStart: () => read });
    await boot();
    expect(appStore.get()).toMatchObject({ initialized: true, nodeListReady: true, diagnosticRunActive: true, diagnosticNodeSelectionBlocked: true });
    expect(desktop.count('select_node')).toBe(0);
  });

  it('a page back during a run shows no refusal of the held node list and commits the list once the run ends', async () => {
    desktop = installDesktop();
    desktop.answer('get_manual_diagnostics_state', {
      active: false, eventCount: 0, activeTestCase: null, reportId: null, startedAt: null, reportPath: null,
      oneClickRun: { running: true, progress: [], report: null, error: null },
    });
    // The native side takes no list while the run holds the node selection.
    let held = true;
    const applied = desktop.answerOf('apply_nodes');
    desktop.answer('apply_nodes', (args: unknown) => (held ? fail('diagnostics_node_selection_locked') : applied(args)));
    const read = readManualStateAtStart();
    setFlowHooks({ diagnosticsReadAtStart: () => read });
    await boot();
    const during = appStore.get();
    expect(during).toMatchObject({ initialized: true, nodeListReady: true, diagnosticRunActive: true, serviceFailure: null, notice: null });
    expect(desktop.count('apply_nodes')).toBe(0);
    // The run ends (its record read again says so): the list kept is committed then.
    held = false;
    appStore.set({ diagnosticRunActive: false });
    await flush();
    expect(desktop.count('apply_nodes')).toBe(1);
    expect(appStore.get().nodes.map((node) => node.id)).toEqual(['Tokyo', 'Paris', 'Vault']);
    expect(appStore.get()).toMatchObject({ remoteDataReady: true, serviceFailure: null, notice: null });
  });

  it('a refusal because a run this page does not know of holds the selection is offered again, never shown', async () => {
    desktop = installDesktop();
    let refusals = 1;
    const applied = desktop.answerOf('apply_nodes');
    desktop.answer('apply_nodes', (args: unknown) => (refusals-- > 0 ? fail('diagnostics_node_selection_locked') : applied(args)));
    await boot();
    expect(appStore.get()).toMatchObject({ initialized: true, nodeListReady: true, serviceFailure: null, notice: null });
    await new Promise((resolve) => setTimeout(resolve, HELD_LIST_RETRY_MS + 50));
    await flush();
    expect(desktop.count('apply_nodes')).toBe(2);
    expect(appStore.get().nodes.map((node) => node.id)).toEqual(['Tokyo', 'Paris', 'Vault']);
    expect(appStore.get()).toMatchObject({ serviceFailure: null, notice: null });
  });

  it('with a blocked posture shows the block, an empty ready node list, and calls nothing else', async () => {
    desktop = installDesktop();
    desktop.answer('get_security_posture', { checked: true, blocked: true, findings: [{ code: 'unsigned_binary', severity: 'high', detail: 'x' }], checkedAt: null });
    appStore.set({ nodes: [{ id: 'old', name: 'old', icon: null, ipStrategy: 'ipv4', delay: null, valid: true, invalidReason: null, allows: [] }] });
    await boot();
    const state = appStore.get();
    expect(state.securityBlocked).toBe(true);
    expect(state.nodes).toEqual([]);
    expect(state.nodeListReady).toBe(true);
    expect(state.initialized).toBe(false);
    expect(desktop.commands()).toEqual(['cache_clear_uses_coordinator', 'get_security_posture']);
  });

  it.each([
    ['a failed posture call', fail('posture store unreadable'), 'posture store unreadable'],
    ['a posture that is no record', 'blocked', 'security posture unreadable'],
  ])('%s blocks with the required-state finding and a notice', async (_case, answer, detail) => {
    desktop = installDesktop();
    desktop.answer('get_security_posture', answer);
    await boot();
    const state = appStore.get();
    expect(state.securityBlocked).toBe(true);
    expect(state.securityPosture?.findings).toEqual([{ code: REQUIRED_STATE_UNAVAILABLE, severity: 'high', detail }]);
    expect(state.nodes).toEqual([]);
    expect(state.nodeListReady).toBe(true);
    expect(state.notice?.text).toBe(detail);
    expect(desktop.servicePaths()).toEqual([]);
  });

  it('says once that an unreadable settings file was kept aside, at the bootstrap or after a commit', async () => {
    const kept = '/roaming/pyrrox-desktop/settings.json.damaged';
    const defaults = { language: 'EN', proxyType: 'tun', proxyMode: 'global', killSwitchEnabled: false, controlPlaneDirectDomains: [], requestRules: [], networkProfile: 'stable', nodeQualitySamplingEnabled: true, limitedMuxEnabled: false };
    const keptText = (path: string) => (ENGLISH_PACK['setting.damagedSettingsKept'] ?? '').replace('{path}', path);
    expect(keptText('')).not.toBe('');
    const text = keptText(kept);
    desktop = installDesktop({ session: ACCOUNT });
    desktop.answer('get_settings', { revision: 0, settings: defaults, damagedSettingsKeptAs: kept });
    const result = await bootstrap();
    expect(appStore.get().settingsRevision).toBe(0);
    expect(appStore.get().proxyMode).toBe('global');
    expect(appStore.get().notice).toMatchObject({ kind: 'info', text });
    await result.nodeList;

    appStore.set({ notice: null });
    desktop.answer('commit_settings', { revision: 1, settings: { ...defaults, proxyMode: 'rule' } });
    await commitSettings({ proxyMode: 'rule' });
    expect(appStore.get().notice).toBeNull();
    desktop.answer('commit_settings', { revision: 1, settings: defaults, damagedSettingsKeptAs: `${kept}-2` });
    await commitSettings({});
    expect(appStore.get().notice?.text).toBe(keptText(`${kept}-2`));
  });

  it('tolerates failed settings, runtime state and session reads, showing them', async () => {
    desktop = installDesktop({ session: ACCOUNT });
    desktop.answer('get_settings', fail('settings store busy'));
    const result = await bootstrap();
    expect(result.initialized).toBe(true);
    expect(appStore.get().initialized).toBe(true);
    expect(appStore.get().notice?.text).toBe('settings store busy');
    await result.nodeList;
  });

  it('a stored account session answered 401 during the node list signs the device in and loads the list again', async () => {
    let refusals = 1;
    desktop = installDesktop({
      session: ACCOUNT,
      service: {
        '/miniapi/client/appSubscribe': () =>
          refusals-- > 0 ? { code: 401, msg: 'Unauthenticated' } : { code: 200, data: [{ name: 'Oslo', url: 'vless://d@oslo.example:443', groups: ['free'] }] },
      },
    });
    await boot();
    const state = appStore.get();
    expect(desktop.count('native_device_login')).toBe(1);
    expect(desktop.servicePaths().filter((path) => path.endsWith('appSubscribe'))).toHaveLength(2);
    expect(state.auth).toEqual(DEVICE);
    expect(state.nodes.map((node) => node.id)).toEqual(['Oslo']);
    expect(state.nodeListReady && state.remoteDataReady).toBe(true);
    expect(state.notice).toBeNull();
  });

  it('the same answer for a device session is shown as an error', async () => {
    let refusals = 1;
    desktop = installDesktop({
      session: DEVICE,
      service: {
        '/miniapi/client/appSubscribe': () => (refusals-- > 0 ? { code: 401, msg: 'Device refused' } : { code: 200, data: [] }),
      },
    });
    await boot();
    expect(appStore.get().notice).toMatchObject({ kind: 'error', text: 'Device refused' });
    expect(appStore.get().nodeListReady).toBe(true);
  });

  it('a device the service keeps refusing stops signing in after two refusals', async () => {
    desktop = installDesktop({ session: DEVICE, service: { '/miniapi/client/appSubscribe': { code: 401, msg: 'Device refused' } } });
    await boot();
    await flush();
    expect(desktop.count('native_device_login')).toBe(1);
    expect(appStore.get().auth.sessionAvailable).toBe(false);
    expect(appStore.get().notice?.text).toBe('Device refused');
  });

  it('a sync that clears the session starts a new epoch, and the re-sync signs the device in', async () => {
    desktop = installDesktop({ session: ACCOUNT });
    let first = true;
    desktop.answer('sync_native_client_session', () => {
      if (first) {
        first = false;
        return { summary: null, applied: false, epoch: 2, unauthorized: true };
      }
      return { summary: DEVICE, applied: true, epoch: 3, unauthorized: false };
    });
    await boot();
    expect(desktop.count('native_device_login')).toBe(1);
    expect(appStore.get().auth).toEqual(DEVICE);
    expect(appStore.get().remoteDataReady).toBe(true);
  });

  it('without a device id the device login fails with its text and the list is still ready', async () => {
    desktop = installDesktop();
    desktop.answer('get_runtime_state', fail('local_startup_not_ready'));
    await boot();
    expect(desktop.count('native_device_login')).toBe(0);
    expect(appStore.get().notice?.text).toBe(ENGLISH_PACK['desktop.deviceIdUnavailable']);
    expect(appStore.get().nodeListReady).toBe(true);
  });
});

describe('a start while the account service cannot be reached', () => {
  it.each([
    ['EN', 'The Pyrrox service cannot be reached. Check your connection; Pyrrox retries by itself.'],
    ['DE', null],
    ['AR', null],
  ] as const)('says so in %s, keeps the system\'s words as the detail and asks again by itself', async (language, english) => {
    vi.useFakeTimers();
    window.localStorage.setItem('pyrrox.language', language);
    desktop = installDesktop();
    let offline = true;
    desktop.answer('native_device_login', () => {
      if (offline) throw 'native-request-send: error sending request for url (https://api.pyrrox.example/miniapi/passport/auth/deviceLogin): tcp connect error: Connection refused';
      return DEVICE;
    });
    desktop.answer('get_session_summary', () => (offline ? NO_SESSION : DEVICE));
    desktop.answer('sync_native_client_session', () => ({ summary: offline ? NO_SESSION : DEVICE, applied: true, epoch: 1, unauthorized: false }));
    const booted = startPage({ mount: () => undefined });
    await vi.advanceTimersByTimeAsync(1_000);
    stop = await booted;
    const { translate } = await import('../src/i18n');
    const unreachable = translate(language, 'api.serviceUnreachable');
    if (english) expect(unreachable).toBe(english);
    else expect(unreachable).not.toBe(ENGLISH_PACK['api.serviceUnreachable']);
    let state = appStore.get();
    expect(state.serviceFailure).toBe(unreachable);
    expect(state.serviceFailureDetail).toBe(translate(language, 'api.networkError'));
    expect(state.notice?.text).toBe(unreachable);
    expect(`${state.serviceFailure} ${state.serviceFailureDetail} ${state.notice?.text}`).not.toContain('api.pyrrox.example');
    // The start's own tries (the first list and its re-sync) are over; the
    // next comes by itself within the first wait, the one after within the second.
    const logins = () => desktop!.count('native_device_login');
    const tried = logins();
    const waitForLogin = async (count: number, limit: number) => {
      let waited = 0;
      while (logins() < count && waited <= limit) {
        await vi.advanceTimersByTimeAsync(250);
        waited += 250;
      }
      return waited;
    };
    expect(await waitForLogin(tried + 1, SERVICE_RETRY_MS[0])).toBeLessThanOrEqual(SERVICE_RETRY_MS[0]);
    expect(appStore.get().serviceFailure).toBe(unreachable);
    offline = false;
    expect(await waitForLogin(tried + 2, SERVICE_RETRY_MS[1])).toBeLessThanOrEqual(SERVICE_RETRY_MS[1]);
    await vi.advanceTimersByTimeAsync(1_000);
    state = appStore.get();
    expect(state.serviceFailure).toBeNull();
    expect(state.serviceFailureDetail).toBeNull();
    expect(state.nodes.map((node) => node.id)).toEqual(['Tokyo', 'Paris', 'Vault']);
    // Nothing is asked again once it answered.
    await vi.advanceTimersByTimeAsync(120_000);
    expect(logins()).toBe(tried + 2);
  });

  it('another failure of the service is shown as it is, and not asked again by itself', async () => {
    vi.useFakeTimers();
    desktop = installDesktop({ service: { '/miniapi/client/appSubscribe': { code: 500, msg: 'Subscription store is down' } } });
    const booted = startPage({ mount: () => undefined });
    await vi.advanceTimersByTimeAsync(1_000);
    stop = await booted;
    expect(appStore.get().serviceFailure).toBe('Subscription store is down');
    expect(appStore.get().serviceFailureDetail).toBeNull();
    const asked = desktop.servicePaths().length;
    await vi.advanceTimersByTimeAsync(120_000);
    expect(desktop.servicePaths().length).toBe(asked);
  });
});

describe('the session re-sync', () => {
  it('waits out a sign-in transition, takes a sign-out refresh as known, and stops while a cache-clear restart is pending', async () => {
    desktop = installDesktop({ session: DEVICE });
    await boot();
    const syncs = () => desktop!.count('sync_native_client_session');
    const before = syncs();
    let pending = true;
    setFlowHooks({ cacheClearRestartPending: () => pending });
    startAuthEpoch();
    await flush();
    expect(syncs()).toBe(before);
    pending = false;

    startAuthEpoch({ transition: true });
    await flush();
    expect(syncs()).toBe(before);
    appStore.set({ authSessionTransitionInProgress: false });
    await flush();
    expect(syncs()).toBe(before + 1);
    expect(appStore.get().nodeListReady && appStore.get().remoteDataReady).toBe(true);

    appStore.set({ authRefreshInProgress: true });
    startAuthEpoch();
    appStore.set({ authRefreshInProgress: false });
    await flush();
    expect(syncs()).toBe(before + 1);
  });

  // The device's user record is held in both cases; signing in while the
  // device signs in also holds the account's answer until the page's first
  // loads are under way.
  it.each([
    ['while the device signs in', 'device'],
    ['while the device\'s user record loads', 'user'],
  ])('an account signed in %s at the start is synced and loaded once the first node list ends', async (_case, during) => {
    const gate = () => {
      let open: () => void = () => undefined;
      const closed = new Promise<void>((resolve) => (open = resolve));
      return { closed, open };
    };
    const [deviceAnswer, accountAnswer, deviceUser] = [gate(), gate(), gate()];
    let current: unknown = NO_SESSION;
    desktop = installDesktop({
      service: {
        '/miniapi/user/info': () => {
          const record = { code: 200, msg: '', data: { id: 42, username: current === ACCOUNT ? 'alice' : 'dev-1', group_name: 'free' } };
          return current === DEVICE ? deviceUser.closed.then(() => record) : record;
        },
      },
    });
    // A sign-in's answer (held when signing in while the device signs in) becomes the native session.
    const answered = (held: Promise<void>, summary: unknown) => {
      const take = () => (current = summary);
      return during === 'device' ? held.then(take) : take();
    };
    desktop.answer('native_device_login', () => answered(deviceAnswer.closed, DEVICE));
    desktop.answer('native_account_login', () => answered(accountAnswer.closed, ACCOUNT));
    const synced: unknown[] = [];
    desktop.answer('sync_native_client_session', () => {
      synced.push(current);
      return { summary: current, applied: true, epoch: 1, unauthorized: false };
    });
    const userAsked = () => desktop!.servicePaths().filter((path) => path.endsWith('/user/info')).length;

    const page = startPage({ mount: () => undefined });
    await flush();
    expect(during === 'device' ? desktop.count('native_device_login') : userAsked()).toBe(1);
    const login = accountLogin({ identifier: 'alice@example.com', password: 'secret123', policyAccepted: true });
    deviceAnswer.open();
    await flush();
    accountAnswer.open();
    await login;
    deviceUser.open();
    stop = await page;
    await flush();

    const state = appStore.get();
    expect(state.auth).toEqual(ACCOUNT);
    expect(state.user.username).toBe('alice');
    expect(state.nodes.map((node) => node.name)).toEqual(['Tokyo', 'Paris', 'Vault']);
    expect(state.remoteDataReady && state.nodeListReady).toBe(true);
    expect(synced).toContainEqual(ACCOUNT);
  });

  it('refreshes the user and the session when the page becomes visible while authed', async () => {
    desktop = installDesktop({ session: ACCOUNT });
    await boot();
    const users = () => desktop!.servicePaths().filter((path) => path === '/miniapi/user/info').length;
    const [userBefore, syncBefore] = [users(), desktop.count('sync_native_client_session')];
    document.dispatchEvent(new Event('visibilitychange'));
    await flush();
    expect(users()).toBe(userBefore + 1);
    expect(desktop.count('sync_native_client_session')).toBe(syncBefore + 1);
  });
});

describe('the startup gate', () => {
  it('an invalid report, then a limited one, shows the recovery panel at once; ready opens the gate', async () => {
    vi.useFakeTimers();
    desktop = installDesktop();
    desktop.answer('cache_clear_uses_coordinator', true);
    const reports = [{ ...REPORT, schemaVersion: 2 }, { ...REPORT, phase: 'limited', workerActive: false, canRetry: true }];
    desktop.answer('get_local_startup_status', () => reports.shift() ?? { ...REPORT, phase: 'ready', workerActive: false, networkFinished: true, networkRequestsAllowed: true });
    let open = false;
    void runStartupGate().then(() => {
      open = true;
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(gateStore.get()).toMatchObject({ observationFailed: true, report: null, panel: false });
    await vi.advanceTimersByTimeAsync(GATE_POLL_MS);
    expect(gateStore.get()).toMatchObject({ panel: true, report: { phase: 'limited' } });
    expect(open).toBe(false);
    await vi.advanceTimersByTimeAsync(GATE_POLL_MS);
    expect(open).toBe(true);
    expect(desktop.calls.filter((call) => call.command === 'get_local_startup_status').map((call) => call.args)).toEqual([
      { viewNonce: null },
      { viewNonce: null },
      { viewNonce: null },
    ]);
  });

  it('keeps the loading scene for 4 seconds, then the panel; failed observations are asked again', async () => {
    vi.useFakeTimers();
    desktop = installDesktop();
    desktop.answer('cache_clear_uses_coordinator', fail('not yet'));
    void runStartupGate();
    await vi.advanceTimersByTimeAsync(GATE_LOADING_MS - 1);
    expect(gateStore.get().panel).toBe(false);
    expect(desktop.count('cache_clear_uses_coordinator')).toBe(Math.ceil(GATE_LOADING_MS / GATE_POLL_MS));
    await vi.advanceTimersByTimeAsync(1);
    expect(gateStore.get()).toMatchObject({ panel: true, observationFailed: true, open: false });
    desktop.answer('cache_clear_uses_coordinator', false);
    await vi.advanceTimersByTimeAsync(GATE_POLL_MS);
    expect(gateStore.get().open).toBe(true);
  });

  it.each([
    ['a stage with upper case', { events: [{ stage: 'Cache', code: 'x', elapsedMs: 0 }] }],
    ['a negative elapsed time', { events: [{ stage: 'a', code: 'b', elapsedMs: -1 }] }],
    ['33 events', { events: Array.from({ length: 33 }, () => ({ stage: 'a', code: 'b', elapsedMs: 1 })) }],
    ['an unknown phase', { phase: 'done' }],
    ['a flag that is text', { canRetry: 'true' }],
    ['a code of 97 characters', { events: [{ stage: 'a', code: 'b'.repeat(97), elapsedMs: 1 }] }],
  ])('a report with %s is refused', async (_case, change) => {
    const { validateStartupReport } = await import('../src/flows/startupGate');
    expect(() => validateStartupReport({ ...REPORT, ...change })).toThrow('startup_report_invalid');
    expect(validateStartupReport({ ...REPORT, events: [{ stage: 'a'.repeat(96), code: 'b_2', elapsedMs: 0 }] })).toBeTruthy();
  });
});
