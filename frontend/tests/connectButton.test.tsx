// The Home button, the status card and the switching overlay tell one phase;
// and a connect pressed right after a change of connection type reaches the
// native side once, with the intent revision that change left behind.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetConnectionForTests, toggleConnection } from '../src/flows/connection';
import { changeConnection } from '../src/programRouting/switching';
import { SwitchingOverlay } from '../src/layout/Layout';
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
    ['error', { runtimeUiPhase: 'error' }, 'Connection error', 'Click to connect', 'Connection error', null],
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
