import { render } from 'preact';
import { act } from 'preact/test-utils';
import { LocationProvider } from 'preact-iso';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ENGLISH_PACK } from '../src/i18n';
import { TRAY_NOTICE_KEY } from '../src/flows/guardedExit';
import { Layout } from '../src/layout/Layout';
import { TrayNoticeDialog } from '../src/scenes/TrayNoticeDialog';
import { answerQuitPrompt, editDraft, editorStore, installProgramRouting, refreshProgramRouting } from '../src/programRouting';
import LanguagePage from '../src/screens/LanguagePage';
import { appStore, type AppState } from '../src/store/appState';
import { fail, installMockIpc, type MockIpc } from './support/mockIpc';
import { prState } from './support/programRouting';
import { resetPage } from './support/reset';

let root: HTMLElement;
let ipc: MockIpc;
let uninstall: (() => void) | null = null;
beforeEach(() => {
  resetPage();
  root = document.createElement('div');
  document.body.append(root);
  ipc = installMockIpc({
    answers: {
      commit_settings: { revision: 5, settings: { language: 'DE' } },
      relaunch_app: null,
      close_window: null,
      set_program_routing_quit_bridge: null,
    },
  });
});
afterEach(() => {
  uninstall?.();
  uninstall = null;
  render(null, root);
  root.remove();
  ipc.uninstall();
});

const text = (key: string) => ENGLISH_PACK[key]!;
const settle = async () => {
  for (let i = 0; i < 20; i += 1) await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
};
const button = (label: string) =>
  Array.from(root.querySelectorAll('button')).find((element) => element.textContent === label || element.getAttribute('aria-label') === label)!;
const calls = () => ipc.commands().filter((command) => !command.startsWith('plugin:') && command !== 'set_program_routing_quit_bridge');

/** The Language screen in the layout, with `over` drawn above it. */
function showLanguageScreen(over: preact.JSX.Element | null = null): void {
  window.history.replaceState(null, '', '/language');
  act(() =>
    render(
      <LocationProvider>
        <Layout>
          <LanguagePage titleKey="route.language" />
        </Layout>
        {over}
      </LocationProvider>,
      root,
    ),
  );
}

describe('a language change relaunches, and a relaunch ends the connection', () => {
  const cases: ReadonlyArray<[string, Partial<AppState>, boolean | null, string[]]> = [
    ['off: no question', { runtimeUiPhase: 'off' }, null, ['commit_settings', 'relaunch_app']],
    ['error: no question', { runtimeUiPhase: 'error' }, null, ['commit_settings', 'relaunch_app']],
    ['connected, the user agrees', { runtimeUiPhase: 'connected' }, true, ['confirm_program_routing', 'commit_settings', 'relaunch_app']],
    ['connected, the user declines', { runtimeUiPhase: 'connected' }, false, ['confirm_program_routing']],
    ['connecting, the user declines', { runtimeUiPhase: 'connecting' }, false, ['confirm_program_routing']],
    ['off with a connect pending, the user declines', { runtimeUiPhase: 'off', connectionIntent: 'connecting' }, false, ['confirm_program_routing']],
  ];
  it.each(cases)('%s', async (_name, state, answer, expected) => {
    ipc.answer('confirm_program_routing', answer);
    appStore.set(state);
    showLanguageScreen();
    act(() => button(text('language.de')).click());
    await settle();
    expect(calls()).toEqual(expected);
    const asked = ipc.calls.find((call) => call.command === 'confirm_program_routing');
    if (answer !== null) expect(asked?.args).toEqual({ title: text('language.de'), message: text('language.restartConfirm') });
    expect(window.localStorage.getItem('pyrrox.language')).toBe(expected.includes('commit_settings') ? 'DE' : null);
    expect(button(text('language.de')).disabled).toBe(false);
  });
});

describe('the exit guard of the program-routing editor', () => {
  // An unsaved rule edit whose save fails: the guard must open its exit dialog.
  async function unsavedEdit(): Promise<void> {
    ipc.answer('get_program_routing_state', prState());
    ipc.answer('save_program_routing', fail('disk full'));
    await refreshProgramRouting();
    uninstall = installProgramRouting();
    editDraft((draft) => ({ ...draft, enabled: true }));
    await settle();
  }

  const exits: ReadonlyArray<[string, () => HTMLButtonElement, string[]]> = [
    ['a language change', () => button(text('language.de')), ['commit_settings', 'relaunch_app']],
    ["the header's close button", () => button(text('common.closeWindow')), ['close_window']],
  ];
  it.each(exits)('runs before %s: cancel keeps the page and the edit, quit anyway goes on', async (_name, control, after) => {
    // Told about the tray at an earlier close.
    window.localStorage.setItem(TRAY_NOTICE_KEY, 'earlier');
    await unsavedEdit();
    showLanguageScreen();
    const exitCalls = () => ipc.commands().filter((command) => ['commit_settings', 'relaunch_app', 'close_window'].includes(command));

    act(() => control().click());
    await settle();
    expect(editorStore.get().quitPrompt).toBe(true);
    act(() => answerQuitPrompt('cancel'));
    await settle();
    expect(exitCalls()).toEqual([]);
    expect(editorStore.get().save.draft?.enabled).toBe(true);

    act(() => control().click());
    await settle();
    expect(editorStore.get().quitPrompt).toBe(true);
    act(() => answerQuitPrompt('quit'));
    await settle();
    expect(exitCalls()).toEqual(after);
  });
});

describe("the header's close button the first time", () => {
  const dialog = () => root.querySelector('[data-scene="tray-notice"]');

  it('says the client keeps running in the tray; cancel and Escape keep the window, once read it closes and is not said again', async () => {
    showLanguageScreen(<TrayNoticeDialog />);
    act(() => button(text('common.closeWindow')).click());
    await settle();
    expect(dialog()?.textContent).toContain(text('header.trayNoticeText'));
    expect(dialog()?.contains(document.activeElement)).toBe(true);
    act(() => button(text('common.cancel')).click());
    await settle();
    expect([dialog(), calls()]).toEqual([null, []]);

    act(() => button(text('common.closeWindow')).click());
    await settle();
    act(() => {
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    });
    await settle();
    expect([dialog(), calls()]).toEqual([null, []]);

    act(() => button(text('common.closeWindow')).click());
    await settle();
    act(() => button(text('header.trayNoticeAction')).click());
    await settle();
    expect([dialog(), calls()]).toEqual([null, ['close_window']]);
    expect(window.localStorage.getItem(TRAY_NOTICE_KEY)).not.toBeNull();

    // The next close, in this page or a later one, hides at once.
    act(() => button(text('common.closeWindow')).click());
    await settle();
    expect([dialog(), calls()]).toEqual([null, ['close_window', 'close_window']]);
  });
});
