import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { chooseNode, connectBlocked, resetConnectionForTests, toggleConnection } from '../src/flows/connection';
import { setFlowHooks } from '../src/flows/hooks';
import { detectIpv6Egress } from '../src/flows/sessionFlows';
import { applyRuntimeView } from '../src/flows/runtimeView';
import { loadLanguage, translate } from '../src/i18n';
import { appStore, type AppState } from '../src/store/appState';
import { commitSettings } from '../src/store/settings';
import { ACCOUNT, DEVICE, fail, installDesktop, runtimeView, storeNode as node, type Desktop } from './support/desktop';
import { resetPage } from './support/reset';

let desktop: Desktop | null = null;
beforeEach(() => {
  resetPage();
  resetConnectionForTests();
});
afterEach(() => {
  desktop?.uninstall();
  desktop = null;
  vi.useRealTimers();
});


const NODES = [node('a'), node('b'), node('vip', { allows: ['vip'] }), node('broken', { valid: false, invalidReason: 'no address' })];

function setState(change: Partial<AppState>): void {
  appStore.set({
    initialized: true,
    nodeListReady: true,
    nodes: NODES,
    activeNodeId: 'a',
    runtimeIntentRevision: 5,
    runtimeAppliedIntentRevision: 5,
    auth: DEVICE as never,
    ...change,
  });
}

const settle = async () => {
  for (let i = 0; i < 40; i++) await Promise.resolve();
};
const navigations: Array<[string, string | undefined]> = [];
const navigate = (path: string, returnTo?: string) => {
  navigations.push([path, returnTo]);
};
beforeEach(() => {
  navigations.length = 0;
});

// The commit of a type change to TUN, held until the returned release, which
// first makes the native side's own change.
function holdTunCommit(on: Desktop, nativeChange: () => void): () => void {
  let release = () => undefined as void;
  on.answer(
    'commit_settings',
    () =>
      new Promise((resolve) => {
        release = () => {
          nativeChange();
          resolve({ revision: 4, settings: { language: 'EN', proxyType: 'tun' } });
        };
      }),
  );
  return () => release();
}

describe('the connect button', () => {
  it.each([
    ['off with a usable active node', {}, null],
    ['connecting', { runtimeUiPhase: 'connecting' }, 'transition'],
    ['stopping', { runtimeUiPhase: 'stopping' }, 'transition'],
    ['the list loading with no nodes', { nodeListReady: false, nodes: [] }, 'loading'],
    ['the list loading with nodes shown', { nodeListReady: false }, null],
    ['off and the active node not in the list', { activeNodeId: 'gone' }, 'noNode'],
    ['connected with the active node gone', { runtimeUiPhase: 'connected', activeNodeId: 'gone' }, null],
  ] as Array<[string, Partial<AppState>, string | null]>)('%s: %s', (_case, change, expected) => {
    setState(change);
    expect(connectBlocked(appStore.get())).toBe(expected);
  });

  it.each([
    ['off, editor loaded, TUN', { runtimeUiPhase: 'off' }, { editorLoaded: true, programTarget: { policy: 'p1' } }, 'toggle_runtime', { programTarget: { policy: 'p1' }, expectedIntentRevision: 5 }],
    ['off, editor loaded, proxy: no program target', { runtimeUiPhase: 'off', proxyType: 'proxy' }, { editorLoaded: true, programTarget: { policy: 'p1' } }, 'toggle_runtime', { expectedIntentRevision: 5 }],
    ['on, editor loaded', { runtimeUiPhase: 'connected' }, { editorLoaded: true }, 'disconnect_runtime', {}],
    ['off, no editor', { runtimeUiPhase: 'off' }, { editorLoaded: false }, 'toggle_runtime', {}],
    ['on, no editor', { runtimeUiPhase: 'connected' }, { editorLoaded: false }, 'toggle_runtime', {}],
  ] as Array<[string, Partial<AppState>, { editorLoaded: boolean; programTarget?: Record<string, unknown> }, string, unknown]>)(
    '%s calls %4$s',
    async (_case, change, prepared, command, args) => {
      desktop = installDesktop();
      desktop.answer('toggle_runtime', runtimeView({ intentRevision: 6, appliedIntentRevision: 5, activeNodeId: 'a', runtimeUiPhase: 'connecting' }));
      desktop.answer('disconnect_runtime', runtimeView({ intentRevision: 6, appliedIntentRevision: 5, activeNodeId: 'a', runtimeUiPhase: 'stopping' }));
      setFlowHooks({ prepareConnect: async () => prepared });
      setState(change);
      await toggleConnection(navigate);
      const calls = desktop.calls.filter((call) => call.command === 'toggle_runtime' || call.command === 'disconnect_runtime');
      expect(calls).toEqual([{ command, args }]);
      expect(appStore.get().runtimeIntentRevision).toBe(6);
    },
  );

  it('the telemetry hears the toggle before the call', async () => {
    desktop = installDesktop();
    desktop.answer('toggle_runtime', runtimeView({ intentRevision: 6, activeNodeId: 'a', runtimeUiPhase: 'connecting' }));
    const events: string[] = [];
    setFlowHooks({ queueTelemetry: (key) => void events.push(`${key}@${desktop!.count('toggle_runtime')}`) });
    setState({});
    await toggleConnection(navigate);
    expect(events).toEqual(['ui.toggle_connection@0']);
  });

  it.each([
    ['with an account session', ACCOUNT, [['/plans', undefined]]],
    ['with a device session', DEVICE, [['/plans', undefined]]],
    ['without a session', { authFrom: null, authFromKey: null, sessionAvailable: false, deviceTokenAvailable: false }, [['/login', '/plans']]],
  ])('a closed active node shows "node.unavailable" and offers the plans %s', async (_case, auth, expected) => {
    desktop = installDesktop();
    setState({ activeNodeId: 'vip', auth: auth as never });
    await toggleConnection(navigate);
    expect(desktop.count('toggle_runtime')).toBe(0);
    expect(appStore.get().notice?.text).toBe('This node is not included in your plan.');
    expect(navigations).toEqual(expected);
  });

  it('a change of context while preparing fails "program.contextChanged"', async () => {
    desktop = installDesktop();
    setFlowHooks({
      prepareConnect: async () => {
        appStore.set({ runtimeIntentRevision: 9 });
        return { editorLoaded: true };
      },
    });
    setState({});
    await toggleConnection(navigate);
    expect(desktop.count('toggle_runtime')).toBe(0);
    expect(appStore.get().notice?.text).toBe('Something changed in the meantime. Please try again.');
    expect(appStore.get().connectionIntent).toBe('idle');
  });

  // A connection that failed is cleaned up by the runtime host after the
  // page showed the error ("stopping", then the error again). A press made
  // on the error whose first look finds that clean-up under way puts the
  // failure away all the same; a press made when off that finds the runtime
  // on is still refused.
  it.each([
    ['made in an error, the host cleaning up', 'error', 'stopping', 'disconnect_runtime', null],
    ['made when off, the runtime since connected', 'off', 'connected', null, 'Something changed in the meantime. Please try again.'],
    ['made when off, the runtime since stopping', 'off', 'stopping', null, 'Something changed in the meantime. Please try again.'],
  ])('a press %s', async (_case, pressedIn, seen, command, notice) => {
    desktop = installDesktop();
    desktop.answer('disconnect_runtime', runtimeView({ intentRevision: 6, appliedIntentRevision: 5, activeNodeId: 'a', runtimeUiPhase: 'stopping' }));
    desktop.answer('toggle_runtime', runtimeView({ intentRevision: 6, appliedIntentRevision: 5, activeNodeId: 'a', runtimeUiPhase: 'connecting' }));
    const preparedAs: boolean[] = [];
    setFlowHooks({
      prepareConnect: async (on) => {
        preparedAs.push(on);
        return { editorLoaded: true };
      },
    });
    setState({ runtimeUiPhase: pressedIn as AppState['runtimeUiPhase'] });
    const press = toggleConnection(navigate);
    // Before the press's first look (it waits one frame).
    applyRuntimeView(runtimeView({ intentRevision: 5, appliedIntentRevision: 5, activeNodeId: 'a', runtimeUiPhase: seen }));
    await press;
    const calls = desktop.calls.filter((call) => call.command === 'toggle_runtime' || call.command === 'disconnect_runtime');
    expect(calls.map((call) => call.command)).toEqual(command ? [command] : []);
    expect(preparedAs).toEqual(command ? [true] : []);
    expect(appStore.get().notice?.text ?? null).toBe(notice);
  });

  // A type change moves the intent revision on the native side, and what
  // reacts to it may move it again while the program target is frozen: a
  // press made at once waits for the change, freezes, reads the runtime
  // afresh and connects with the revision it then holds. A node that changed
  // meanwhile still refuses it.
  it.each([
    ['the intent moved again during the freeze', 'a', 1, null],
    ['another node meanwhile', 'b', 0, 'Something changed in the meantime. Please try again.'],
  ])('a press right after a type change: %s', async (_case, nodeAfter, toggles, notice) => {
    desktop = installDesktop();
    let native = { intentRevision: 5, activeNodeId: 'a' };
    const releaseCommit = holdTunCommit(desktop, () => {
      native = { ...native, intentRevision: 6 };
    });
    desktop.answer('get_runtime_state', () => runtimeView({ ...native, appliedIntentRevision: 5, runtimeUiPhase: 'off' }));
    desktop.answer('toggle_runtime', () => runtimeView({ intentRevision: 8, appliedIntentRevision: 5, activeNodeId: 'a', runtimeUiPhase: 'connecting' }));
    const reads: number[] = [];
    setFlowHooks({
      prepareConnect: async () => {
        reads.push(desktop!.count('get_runtime_state'));
        native = { intentRevision: 7, activeNodeId: nodeAfter };
        applyRuntimeView(runtimeView({ ...native, appliedIntentRevision: 5, runtimeUiPhase: 'off' }));
        return { editorLoaded: true, programTarget: { policy: 'p1' } };
      },
    });
    setState({ proxyType: 'proxy', settingsRevision: 3 });
    const commit = commitSettings({ proxyType: 'tun' });
    const press = toggleConnection(navigate);
    await settle();
    expect(desktop.count('toggle_runtime')).toBe(0);
    expect(reads).toEqual([]);
    releaseCommit();
    await commit;
    await press;
    expect(reads).toEqual([1]);
    expect(desktop.count('get_runtime_state')).toBe(2);
    const sent = desktop.calls.filter((call) => call.command === 'toggle_runtime');
    expect(sent).toEqual(toggles ? [{ command: 'toggle_runtime', args: { programTarget: { policy: 'p1' }, expectedIntentRevision: 7 } }] : []);
    expect(appStore.get().notice?.text ?? null).toBe(notice);
  });

  // A node that asks for IPv6 has the page check IPv6 egress after each node
  // commit; the native check writes no intent, so its answer landing while a
  // press after a type change waits leaves the press as it was: it connects
  // with the revision the type change staged.
  it('a press right after a type change is taken while an IPv6 egress check answers', async () => {
    desktop = installDesktop();
    const egress = { available: null, checkedAt: '2026-12-30T21:00:00Z', networkSignature: 'ipv6|12|Ethernet|2001:db8::5|64|fe80::1', publicIp: null, failureReason: 'no echo' };
    let answerCheck = () => undefined as void;
    desktop.answer('detect_ipv6_egress', () => new Promise((resolve) => (answerCheck = () => resolve(egress))));
    let native = { intentRevision: 5 };
    const releaseCommit = holdTunCommit(desktop, () => {
      native = { intentRevision: 6 };
    });
    desktop.answer('get_runtime_state', () => runtimeView({ ...native, appliedIntentRevision: 5, activeNodeId: 'a', runtimeUiPhase: 'off' }));
    desktop.answer('toggle_runtime', () => runtimeView({ intentRevision: 7, appliedIntentRevision: 5, activeNodeId: 'a', runtimeUiPhase: 'connecting' }));
    setFlowHooks({
      prepareConnect: async () => {
        answerCheck();
        await check;
        return { editorLoaded: true, programTarget: { policy: 'p1' } };
      },
    });
    setState({ proxyType: 'proxy', settingsRevision: 3, nodes: [node('a', { ipStrategy: 'auto' })] });
    const check = detectIpv6Egress();
    const commit = commitSettings({ proxyType: 'tun' });
    const press = toggleConnection(navigate);
    await settle();
    releaseCommit();
    await commit;
    await press;
    expect(appStore.get().ipv6EgressState).toEqual(egress);
    expect(desktop.calls.filter((call) => call.command === 'toggle_runtime')).toEqual([
      { command: 'toggle_runtime', args: { programTarget: { policy: 'p1' }, expectedIntentRevision: 6 } },
    ]);
    expect(appStore.get().notice?.text ?? null).toBeNull();
  });

  it('shows the failure text itself, mapping only program-rule codes', async () => {
    desktop = installDesktop();
    setState({});
    desktop.answer('toggle_runtime', fail('kernel start failed: dial tcp 203.0.113.9:443 timeout'));
    await toggleConnection(navigate);
    expect(appStore.get().notice?.text).toBe('kernel start failed: dial tcp 203.0.113.9:443 timeout');
    desktop.answer('toggle_runtime', fail('program_rules_requires_tun'));
    await toggleConnection(navigate);
    expect(appStore.get().notice?.text).toBe('Program routing needs the TUN connection type.');
    expect(appStore.get().connectionIntent).toBe('idle');
  });

  it.each([
    ['runtime_host_launch_failed', 'home.hostLaunchFailed'],
    ['runtime_host_launch_declined', 'home.hostLaunchDeclined'],
  ])('a host that could not be started (%s) is told in the person\'s language', async (code, key) => {
    await loadLanguage('DE');
    desktop = installDesktop();
    setState({ language: 'DE' });
    desktop.answer('toggle_runtime', fail(code));
    await toggleConnection(navigate);
    const shown = appStore.get().notice?.text;
    expect(shown).toBe(translate('DE', key));
    expect(shown).not.toBe(translate('EN', key));
    expect(appStore.get().connectionIntent).toBe('idle');
  });

  it('a press refused by a link at the client\'s folders names the recovery in the person\'s language', async () => {
    await loadLanguage('DE');
    desktop = installDesktop();
    setState({ language: 'DE' });
    desktop.answer('toggle_runtime', fail('client_folder_refused'));
    await toggleConnection(navigate);
    const shown = appStore.get().notice?.text ?? '';
    expect(shown).toBe(translate('DE', 'home.clientFolderRefused', { recover: translate('DE', 'setting.recoverNetwork') }));
    expect(shown).toContain('Netzwerk wiederherstellen');
  });

  it('missing administrator rights save the pending rules and relaunch elevated, without an error notice', async () => {
    desktop = installDesktop();
    setState({});
    const saved: string[] = [];
    setFlowHooks({ savePendingProgramRules: async () => void saved.push('saved') });
    desktop.answer('toggle_runtime', fail('Connect failed: Requires Administrator Privileges'));
    desktop.answer('elevate_and_relaunch_app', null);
    await toggleConnection(navigate);
    expect(saved).toEqual(['saved']);
    expect(desktop.count('elevate_and_relaunch_app')).toBe(1);
    expect(appStore.get().notice).toBeNull();
  });

  it('a failed elevation with an empty text shows "proxy.elevationRestartFailed"', async () => {
    desktop = installDesktop();
    setState({});
    desktop.answer('toggle_runtime', fail('requires administrator privileges'));
    desktop.answer('elevate_and_relaunch_app', fail(''));
    await toggleConnection(navigate);
    expect(appStore.get().notice?.text).toBe('Restarting with administrator rights failed.');
  });
});

describe('choosing and switching nodes', () => {
  it('a select shows the chosen node at once and sends its operation id', async () => {
    vi.useFakeTimers({ now: 1_700_000_000_000, toFake: ['Date', 'setTimeout', 'clearTimeout'] });
    desktop = installDesktop();
    setState({});
    let shownDuringCall: string | null = null;
    desktop.answer('select_node', (args: unknown) => {
      shownDuringCall = appStore.get().activeNodeId;
      return runtimeView({ intentRevision: 6, appliedIntentRevision: 6, activeNodeId: (args as { nodeId: string }).nodeId });
    });
    await chooseNode('b', navigate);
    expect(shownDuringCall).toBe('b');
    const args = desktop.calls.find((call) => call.command === 'select_node')?.args as { nodeId: string; operationId: string };
    expect(args.nodeId).toBe('b');
    expect(args.operationId).toMatch(new RegExp(`^ui-select-only-${(1_700_000_000_000).toString(36)}-[0-9a-z]+$`));
    expect(appStore.get().activeNodeId).toBe('b');
  });

  it('a failed switch falls back to the previous node and shows the failure', async () => {
    desktop = installDesktop();
    setState({ runtimeUiPhase: 'connected' });
    desktop.answer('switch_node', fail(''));
    const pending = chooseNode('b', navigate);
    expect(appStore.get().activeNodeId).toBe('b');
    expect(appStore.get().switchState).toMatchObject({ phase: 'switching', pendingNodeId: 'b', lastSuccessfulNodeId: 'a', message: 'runtime.phase.switching' });
    await pending;
    expect(appStore.get().activeNodeId).toBe('a');
    expect(appStore.get().switchState.phase).toBe('idle');
    expect(appStore.get().notice?.text).toBe('Switching the node failed.');
  });

  it('a late view naming the old node is dropped within 15 s and applied after', async () => {
    vi.useFakeTimers({ now: 1_700_000_000_000, toFake: ['Date'] });
    desktop = installDesktop();
    setState({ runtimeUiPhase: 'connected' });
    let release: (value: unknown) => void = () => undefined;
    desktop.answer('switch_node', () => new Promise((resolve) => (release = resolve)));
    const pending = chooseNode('b', navigate);
    await settle();
    const late = runtimeView({ intentRevision: 7, appliedIntentRevision: 7, activeNodeId: 'a', runtimeUiPhase: 'connected' });
    expect(applyRuntimeView(late)).toBe(false);
    expect(appStore.get().activeNodeId).toBe('b');
    vi.setSystemTime(1_700_000_015_000);
    expect(applyRuntimeView({ ...late, intentRevision: 8 })).toBe(true);
    expect(appStore.get().activeNodeId).toBe('a');
    release(runtimeView({ intentRevision: 6, activeNodeId: 'b' }));
    await pending;
  });

  it('a newer choice wins over the failure of an older one', async () => {
    desktop = installDesktop();
    setState({});
    let failFirst: (reason: unknown) => void = () => undefined;
    desktop.answer('select_node', (args: unknown) => {
      const { nodeId } = args as { nodeId: string };
      if (nodeId === 'b') return new Promise((_resolve, reject) => (failFirst = reject));
      return runtimeView({ intentRevision: 6, appliedIntentRevision: 6, activeNodeId: nodeId });
    });
    const first = chooseNode('b', navigate);
    await settle();
    const second = chooseNode('a', navigate);
    await second;
    failFirst('select refused');
    await first;
    // The older failure neither shows nor puts its fallback back over the newer choice.
    expect(appStore.get().notice).toBeNull();
    expect(appStore.get().activeNodeId).toBe('a');
    expect(desktop.calls.filter((call) => call.command === 'select_node').map((call) => (call.args as { nodeId: string }).nodeId)).toEqual(['b', 'a']);
  });

  it('a rolled-back switch applies and shows an information notice', async () => {
    desktop = installDesktop();
    setState({ runtimeUiPhase: 'connected' });
    desktop.answer(
      'switch_node',
      runtimeView({
        intentRevision: 6,
        appliedIntentRevision: 6,
        activeNodeId: 'a',
        runtimeUiPhase: 'connected',
        runtimeStatus: 'connected',
        switchState: { phase: 'rolledBack', pendingNodeId: null, attempts: 3, maxAttempts: 3, lastSuccessfulNodeId: 'a', message: null, lastError: null, updatedAt: null },
      }),
    );
    await chooseNode('b', navigate);
    expect(appStore.get().activeNodeId).toBe('a');
    expect(appStore.get().notice).toMatchObject({ kind: 'info', text: 'The new node did not work, so the previous node is in use again.' });
  });

  it.each([
    ['an unknown node', 'nope', 'This node is not available.', []],
    ['a node marked invalid shows its reason', 'broken', 'no address', []],
    ['a closed node offers the plans', 'vip', 'This node is not included in your plan.', [['/plans', undefined]]],
  ])('%s', async (_case, id, text, expected) => {
    desktop = installDesktop();
    setState({});
    await chooseNode(id, navigate);
    expect(desktop.count('select_node')).toBe(0);
    expect(appStore.get().notice?.text).toBe(text);
    expect(navigations).toEqual(expected);
  });

  it.each([
    ['while diagnostics run', { diagnosticRunActive: true }],
    ['while a switch is in progress', { switchState: { ...appStore.get().switchState, phase: 'switching' } }],
  ] as Array<[string, Partial<AppState>]>)('ignores a click %s', async (_case, change) => {
    desktop = installDesktop();
    setState(change);
    await chooseNode('b', navigate);
    expect(desktop.count('select_node') + desktop.count('switch_node')).toBe(0);
    expect(appStore.get().activeNodeId).toBe('a');
  });
});

describe('browser preview', () => {
  it('simulates connect, disconnect and a node choice', async () => {
    setState({});
    await toggleConnection(navigate);
    expect(appStore.get().runtimeUiPhase).toBe('connected');
    await chooseNode('b', navigate);
    expect(appStore.get().activeNodeId).toBe('b');
    await toggleConnection(navigate);
    expect(appStore.get().runtimeUiPhase).toBe('off');
  });
});
