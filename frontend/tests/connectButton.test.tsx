// The Home button, the status card and the switching overlay tell one phase;
// and a connect pressed right after a change of connection type reaches the
// native side once, with the intent revision that change left behind.
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { t as text } from '../src/i18n';
import { resetConnectionForTests, toggleConnection } from '../src/flows/connection';
import { shownPhase } from '../src/flows/phase';
import { PRESS_HOLD_MS } from '../src/flows/runtimeView';
import { changeConnection } from '../src/programRouting/switching';
import { SwitchingOverlay, switchingRefusedStore } from '../src/layout/Layout';
import HomePage from '../src/screens/HomePage';
import { appStore, IDLE_SWITCH_STATE, type AppState } from '../src/store/appState';
import { DEVICE, installDesktop, runtimeView, storeNode, type Desktop } from './support/desktop';
import { resetPage } from './support/reset';
import { screenRoot } from './support/screen';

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

const base: Partial<AppState> = {
  initialized: true,
  nodeListReady: true,
  nodes: [storeNode('a')],
  activeNodeId: 'a',
  auth: DEVICE as never,
  deviceInfo: { version: '1.1.145', platform: 'linux', deviceId: 'dev-1', liveChatUrl: '' },
};
const switching = { ...IDLE_SWITCH_STATE, phase: 'switching' as const, pendingNodeId: 'a', message: 'runtime.phase.switching' };

describe('the connect button', () => {
  const screen = screenRoot();
  const text = (css: string) => screen.root.querySelector(css)?.textContent ?? null;

  it.each([
    // case, state, button's first line, its second line (null: none), the card, the overlay (null: none)
    ['off', {}, 'Not connected', 'Click to connect', 'Not connected', null],
    ['off with no node', { activeNodeId: null }, 'Not connected', 'Choose a node first.', 'Not connected', null],
    ['off while the list loads', { nodes: [], nodeListReady: false }, 'Not connected', 'Loading...', 'Not connected', null],
    ['asked to connect', { connectionIntent: 'connecting' }, 'Connecting...', null, 'Connecting...', 'Connecting...'],
    ['connecting', { runtimeUiPhase: 'connecting' }, 'Connecting...', null, 'Connecting...', 'Connecting...'],
    ['reconnecting', { runtimeUiPhase: 'reconnecting' }, 'Reconnecting...', null, 'Reconnecting...', 'Reconnecting...'],
    ['switching', { runtimeUiPhase: 'switching' }, 'Switching node...', null, 'Switching node...', 'Switching node...'],
    ['a switch this page started', { runtimeUiPhase: 'connected', switchState: switching }, 'Switching node...', null, 'Switching node...', 'Switching node...'],
    ['stopping', { runtimeUiPhase: 'stopping' }, 'Disconnecting...', null, 'Disconnecting...', 'Disconnecting...'],
    ['asked to disconnect', { runtimeUiPhase: 'connected', connectionIntent: 'disconnecting' }, 'Disconnecting...', null, 'Disconnecting...', 'Disconnecting...'],
    ['connected', { runtimeUiPhase: 'connected' }, 'Connected', 'Click to disconnect', 'Connected', null],
    // A press in an error takes the wanted connection down first: the label says so.
    ['error', { runtimeUiPhase: 'error' }, 'Connection error', 'Click to disconnect', 'Connection error', null],
  ] as Array<[string, Partial<AppState>, string, string | null, string, string | null]>)(
    '%s',
    (_case, change, first, second, card, overlay) => {
      appStore.set({ ...base, ...change });
      screen.show(
        <>
          <HomePage titleKey="route.home" />
          <SwitchingOverlay />
        </>,
      );
      expect([text('.connect-state'), text('.connect-hint'), text('.status-phase'), text('[data-scene=switching] p')]).toEqual([
        first,
        second,
        card,
        overlay,
      ]);
    },
  );
});

describe('the busy sign while a change is under way', () => {
  const screen = screenRoot();
  const find = (css: string) => screen.root.querySelector(css);
  afterEach(() => {
    window.history.replaceState(null, '', '/');
    switchingRefusedStore.set({ refused: false });
  });

  it('on Home the circle says it, above the dim, and the overlay draws nothing of its own over the cards', () => {
    window.history.replaceState(null, '', '/');
    appStore.set({ ...base, runtimeUiPhase: 'connected', switchState: { ...switching, message: 'switching.verify', attempts: 2, maxAttempts: 3 } });
    screen.show(
      <>
        <HomePage titleKey="route.home" />
        <SwitchingOverlay />
      </>,
    );
    expect(find('.home-connect')?.hasAttribute('data-busy')).toBe(true);
    expect(find('.home-connect .connect-spinner')).not.toBeNull();
    expect(find('[data-scene=switching] .spinner')).toBeNull();
    // The overlay's words stay for assistive technology only.
    expect(find('[data-scene=switching] .visually-hidden')?.textContent).toBe('Checking the connection...2/3');
    // Below the circle: the step the switch names and its attempts.
    expect(find('.home-switching')?.textContent).toBe('Checking the connection...2/3');
    // A click the overlay did not take is said below the circle too.
    act(() => {
      find('[data-scene=switching]')?.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    });
    expect(find('.home-switching')?.textContent).toContain(text('switching.wait'));
  });

  it('on another screen the overlay draws its spinner and words', () => {
    window.history.replaceState(null, '', '/setting');
    appStore.set({ ...base, runtimeUiPhase: 'connecting' });
    screen.show(<SwitchingOverlay />);
    expect(find('[data-scene=switching] .spinner')).not.toBeNull();
    expect(find('[data-scene=switching] .switching-lines')?.textContent).toBe('Connecting...');
  });
});

describe('a connect right after a change of connection type', () => {
  // A native side whose settings commit takes 400 ms and moves the intent
  // revision, as the real one does; a toggle with another revision is refused.
  function nativeSide(): { desktop: Desktop; toggles: unknown[] } {
    const toggles: unknown[] = [];
    let intent = 5;
    const ipc = installDesktop();
    ipc.answer('get_runtime_state', () => runtimeView({ intentRevision: intent, appliedIntentRevision: 5, activeNodeId: 'a' }));
    ipc.answer(
      'commit_settings',
      (args: unknown) =>
        new Promise((resolve) =>
          setTimeout(() => {
            intent += 1;
            resolve({ revision: 4, settings: { language: 'EN', proxyMode: 'rule', ...(args as { patch: object }).patch } });
          }, 400),
        ),
    );
    ipc.answer('toggle_runtime', (args: unknown) => {
      toggles.push(args);
      const expected = (args as { expectedIntentRevision?: number }).expectedIntentRevision;
      if (expected !== intent) throw `runtime_intent_revision_stale expected=${expected} actual=${intent}`;
      intent += 1;
      return runtimeView({ intentRevision: intent, appliedIntentRevision: 5, activeNodeId: 'a', runtimeStatus: 'connecting', runtimeUiPhase: 'connecting' });
    });
    return { desktop: ipc, toggles };
  }

  const editorLoaded = async () => {
    const { setFlowHooks } = await import('../src/flows/hooks');
    setFlowHooks({ prepareConnect: async () => ({ editorLoaded: true }) });
  };

  it.each([
    ['while the commit is in flight', 100],
    ['after the commit answered, before any runtime event', 600],
  ])('%s: the intent is staged once, with the revision the commit left', async (_case, clickAfterMs) => {
    vi.useFakeTimers();
    const native = nativeSide();
    desktop = native.desktop;
    await editorLoaded();
    appStore.set({ ...base, proxyType: 'proxy', runtimeIntentRevision: 5, runtimeAppliedIntentRevision: 5, settingsRevision: 3 });

    const change = changeConnection({ proxyType: 'tun' });
    await vi.advanceTimersByTimeAsync(clickAfterMs);
    const click = toggleConnection(() => undefined);
    await vi.advanceTimersByTimeAsync(1_000);
    await Promise.all([change, click]);

    expect(native.toggles).toEqual([{ expectedIntentRevision: 6 }]);
    expect(appStore.get().notice).toBeNull();
    expect(appStore.get().proxyType).toBe('tun');
    expect(appStore.get().runtimeUiPhase).toBe('connecting');
  });
});

describe('the button from the press to the connection\'s own outcome', () => {
  // Every phase the page shows from the press on, once per change.
  function shownPhases(): string[] {
    const seen: string[] = [];
    const note = () => {
      const phase = shownPhase(appStore.get());
      if (seen[seen.length - 1] !== phase) seen.push(phase);
    };
    note();
    appStore.subscribe(note);
    return seen;
  }

  it.each([
    ['connect', 'off', 'connecting', 'connected'],
    ['disconnect', 'connected', 'stopping', 'off'],
  ] as const)(
    '%s: views of the phase it was pressed in, read or pushed while the press is prepared, change nothing on the screen',
    async (_case, from, shown, outcome) => {
      vi.useFakeTimers();
      const ipc = installDesktop();
      desktop = ipc;
      const view = (revision: number, phase: string) =>
        runtimeView({ intentRevision: revision, appliedIntentRevision: revision, activeNodeId: 'a', runtimeStatus: phase, runtimeUiPhase: phase });
      // A settings change since the last read: the press reads the runtime afresh, twice.
      let reads = 0;
      ipc.answer('get_runtime_state', () => view(5 + ++reads, from));
      ipc.answer('commit_settings', (args: unknown) => ({ revision: 4, settings: { language: 'EN', ...(args as { patch: object }).patch } }));
      const { setFlowHooks } = await import('../src/flows/hooks');
      const { applyRuntimeView } = await import('../src/flows/runtimeView');
      const { commitSettings } = await import('../src/store/settings');
      setFlowHooks({
        // The editor prepares for 100 ms while the runtime's event of the old phase comes.
        prepareConnect: async () => {
          applyRuntimeView(view(20, from));
          await new Promise((resolve) => setTimeout(resolve, 100));
          return { editorLoaded: true };
        },
      });
      ipc.answer(from === 'off' ? 'toggle_runtime' : 'disconnect_runtime', () => view(30, shown === 'stopping' ? 'stopping' : 'connecting'));
      appStore.set({ ...base, runtimeUiPhase: from, runtimeIntentRevision: 5, runtimeAppliedIntentRevision: 5, settingsRevision: 3 });
      await commitSettings({ nodeQualitySamplingEnabled: false });
      const seen = shownPhases();
      const press = toggleConnection(() => undefined);
      await vi.advanceTimersByTimeAsync(500);
      await press;
      applyRuntimeView(view(31, outcome));
      expect(reads).toBe(2);
      expect(seen).toEqual([from, shown, outcome]);
    },
  );

  // The views a busy machine brought, in their order: the native side's
  // staging, then states written before the runtime host took the intent
  // (they carry no transition, so nothing orders them behind the staging),
  // before and after the toggle's answer, then the host's own.
  const staged = (phase: string) =>
    runtimeView({ intentRevision: 6, appliedIntentRevision: 5, activeNodeId: 'a', runtimeStatus: 'preparing', runtimeUiPhase: 'connecting', lastTransitionAt: '2026-12-18T10:00:05Z', lastTransitionReason: 'connect requested', ...(phase === 'off' ? { runtimeStatus: 'off', runtimeUiPhase: 'off', lastTransitionAt: null, lastTransitionReason: null } : {}) });
  const host = (phase: string) =>
    runtimeView({ intentRevision: 6, appliedIntentRevision: 6, activeNodeId: 'a', runtimeStatus: phase, runtimeUiPhase: phase, lastTransitionAt: '2026-12-18T10:00:07Z', sessionActive: phase === 'connected' });
  const pressOnABusyMachine = async () => {
    const ipc = installDesktop();
    desktop = ipc;
    const { applyRuntimeView } = await import('../src/flows/runtimeView');
    ipc.answer('toggle_runtime', () => {
      applyRuntimeView(staged('connecting'));
      applyRuntimeView(staged('off'));
      return staged('connecting');
    });
    appStore.set({ ...base, runtimeIntentRevision: 5, runtimeAppliedIntentRevision: 5, lastTransitionAt: null });
    const seen = shownPhases();
    const press = toggleConnection(() => undefined);
    await vi.advanceTimersByTimeAsync(100);
    await press;
    applyRuntimeView(staged('off'));
    return { seen, applyRuntimeView };
  };

  it('a connect holds "Connecting..." through the states written before the host took it, to the host\'s outcome', async () => {
    vi.useFakeTimers();
    const { seen, applyRuntimeView } = await pressOnABusyMachine();
    await vi.advanceTimersByTimeAsync(5_000);
    applyRuntimeView(host('connecting'));
    applyRuntimeView(host('connected'));
    expect(seen).toEqual(['off', 'connecting', 'connected']);
    expect(appStore.get().connectionIntent).toBe('idle');
  });

  it.each([
    ['the host reports an error for the press', (apply: (view: unknown) => boolean) => apply(host('error')), ['off', 'connecting', 'error']],
    ['the host takes the intent and stops at once', (apply: (view: unknown) => boolean) => apply(host('off')), ['off', 'connecting', 'off']],
    ['nothing comes until the bound passes', () => vi.advanceTimersByTime(PRESS_HOLD_MS), ['off', 'connecting', 'off']],
  ] as Array<[string, (apply: (view: unknown) => boolean) => unknown, string[]]>)('the press ends when %s', async (_case, then, expected) => {
    vi.useFakeTimers();
    const { seen, applyRuntimeView } = await pressOnABusyMachine();
    await vi.advanceTimersByTimeAsync(1_000);
    then(applyRuntimeView);
    expect(seen).toEqual(expected);
  });

  it('a press in an error that the native side answers by putting the failure away ends "off" once the host has', async () => {
    vi.useFakeTimers();
    const ipc = installDesktop();
    desktop = ipc;
    const { applyRuntimeView } = await import('../src/flows/runtimeView');
    const view = (revision: number, applied: number, phase: string) =>
      runtimeView({ intentRevision: revision, appliedIntentRevision: applied, activeNodeId: 'a', runtimeStatus: phase, runtimeUiPhase: phase, lastTransitionAt: `2026-12-18T10:00:0${applied}Z` });
    // The failed connection still wants to run: the toggle stages its
    // disconnect, whose state is pushed before the answer; the runtime then
    // writes "off" before its host has taken the new intent, and again after.
    ipc.answer('toggle_runtime', () => {
      applyRuntimeView(view(7, 6, 'stopping'));
      return view(7, 6, 'stopping');
    });
    appStore.set({ ...base, runtimeUiPhase: 'error', runtimeStatus: 'error', runtimeIntentRevision: 6, runtimeAppliedIntentRevision: 6 });
    const seen = shownPhases();
    const press = toggleConnection(() => undefined);
    await vi.advanceTimersByTimeAsync(100);
    await press;
    applyRuntimeView({ ...(view(7, 6, 'off') as object), lastTransitionAt: '2026-12-18T10:00:07Z' });
    applyRuntimeView(view(7, 7, 'off'));
    expect(seen).toEqual(['error', 'connecting', 'stopping', 'off']);
    expect(appStore.get().connectionIntent).toBe('idle');
  });

  it('a press the native side answers with the phase it was pressed in ends there', async () => {
    const ipc = installDesktop();
    desktop = ipc;
    const off = runtimeView({ intentRevision: 5, appliedIntentRevision: 5, activeNodeId: 'a' });
    ipc.answer('toggle_runtime', () => off);
    const { applyRuntimeView } = await import('../src/flows/runtimeView');
    applyRuntimeView(off);
    appStore.set({ ...base, runtimeIntentRevision: 5, runtimeAppliedIntentRevision: 5 });
    await toggleConnection(() => undefined);
    expect(appStore.get().connectionIntent).toBe('idle');
    expect(shownPhase(appStore.get())).toBe('off');
  });
});
