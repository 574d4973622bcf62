import { render } from 'preact';
import { act } from 'preact/test-utils';
import { LocationProvider } from 'preact-iso';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ENGLISH_PACK } from '../src/i18n';
import { deleteRule, editDraft, editorStore, refreshProgramRouting, requestExit } from '../src/programRouting';
import { setLanguage, translate } from '../src/i18n';
import { ExitDialog } from '../src/scenes/ExitDialog';
import ProgramRoutingPage from '../src/screens/ProgramRoutingPage';
import { GeneralSections } from '../src/screens/GeneralSections';
import { installProgramRouting } from '../src/programRouting';
import { appStore } from '../src/store/appState';
import { fail, installMockIpc, type MockIpc } from './support/mockIpc';
import { prState, rule, settings } from './support/programRouting';
import { resetPage } from './support/reset';

let root: HTMLElement;
let ipc: MockIpc;
beforeEach(() => {
  resetPage();
  root = document.createElement('div');
  document.body.append(root);
  ipc = installMockIpc({ answers: { get_program_icon: null, confirm_program_routing: true } });
});
afterEach(() => {
  render(null, root);
  root.remove();
  ipc.uninstall();
});
const text = (key: string) => ENGLISH_PACK[key]!;
const settle = async () => {
  for (let i = 0; i < 20; i += 1) await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
};
const button = (label: string) => Array.from(root.querySelectorAll('button')).find((element) => element.textContent === label);
const show = (element: preact.JSX.Element) => act(() => render(<LocationProvider>{element}</LocationProvider>, root));

describe('the program-routing screen', () => {
  it.each(['EN', 'AR'] as const)('says in %s which rule was deleted, with the undo beside it', async (language) => {
    await setLanguage(language);
    appStore.set({ language });
    ipc.answer('get_program_routing_state', prState({ settings: settings({ rules: [rule('chrome')] }) }));
    await refreshProgramRouting();
    show(<ProgramRoutingPage titleKey="route.program" />);
    await act(() => deleteRule('chrome'));
    await settle();
    const strip = root.querySelector('.pr-undo');
    expect(strip?.querySelector('[data-field="undo-text"]')?.textContent).toBe(translate(language, 'program.ruleDeleted', { name: 'chrome.exe' }));
    expect(strip?.querySelector('button')?.textContent).toBe(translate(language, 'program.undo'));
    expect(translate('EN', 'program.ruleDeleted', { name: 'chrome.exe' })).toBe('Rule for chrome.exe deleted');
    await setLanguage('EN');
  });

  it('only says it is for Windows elsewhere', () => {
    appStore.set((state) => ({ deviceInfo: { ...state.deviceInfo, platform: 'linux' } }));
    show(<ProgramRoutingPage titleKey="route.program" />);
    expect(root.querySelector('[data-state="windows-only"]')?.textContent).toBe(text('program.windowsOnly'));
    expect(root.querySelector('.pr-tabs')).toBeNull();
  });

  it('shows the load error of commands that are not built, with nothing to edit', async () => {
    ipc.answer('get_program_routing_state', fail('get_program_routing_state is not available in this build'));
    await refreshProgramRouting();
    show(<ProgramRoutingPage titleKey="route.program" />);
    expect(root.querySelector('.pr-status')?.textContent).toBe(text('program.hotLimited'));
    // What the person can do, said with it.
    expect(root.querySelector('[data-field="hot-limited-hint"]')?.textContent).toBe(text('program.hotLimitedHint'));
    expect(root.querySelector('[data-state="load-error"]')?.textContent).toBe('get_program_routing_state is not available in this build');
    expect(button(text('type.requestRules.add'))?.hasAttribute('disabled')).toBe(true);
  });

  it('lists the rules as text, offers the settings link off "tun", and opens the dialog', async () => {
    const hostile = rule('x', { displayName: '<img src=x onerror=alert(1)>' });
    ipc.answer('get_program_routing_state', prState({ settings: settings({ rules: [hostile, rule('b')] }) }));
    ipc.answer('list_running_programs', { candidates: [], limited: false });
    appStore.set({ proxyType: 'proxy' });
    await refreshProgramRouting();
    show(<ProgramRoutingPage titleKey="route.program" />);
    expect(root.querySelectorAll('.pr-rule')).toHaveLength(2);
    expect(root.querySelector('img[src="x"]')).toBeNull();
    expect(root.textContent).toContain('<img src=x onerror=alert(1)>');
    expect(button(text('program.openSettings'))).toBeDefined();
    const master = root.querySelector<HTMLInputElement>('.pr-switch-row input')!;
    expect(master.disabled).toBe(true);
    act(() => button(text('type.requestRules.add'))!.click());
    await settle();
    expect(root.querySelector('[data-scene="rule-dialog"]')).not.toBeNull();
    act(() => {
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    });
    expect(editorStore.get().editor).toBeNull();
  });
});

describe('General settings with the editor loaded', () => {
  it('offers program mode, shows it chosen while program routing is on, and the status line', async () => {
    ipc.answer('get_program_routing_state', prState({ settings: settings({ enabled: true }) }));
    const uninstall = installProgramRouting();
    show(<GeneralSections />);
    expect(button(text('route.program'))).toBeUndefined();
    await act(async () => {
      await refreshProgramRouting();
    });
    expect(button(text('route.program'))?.getAttribute('aria-pressed')).toBe('true');
    expect(button(text('mode.rule'))?.getAttribute('aria-pressed')).toBe('false');
    expect(root.querySelector('[data-status]')?.textContent).toBe(`${text('route.program')} · ${text('program.savedOffline')}`);
    expect(root.querySelector('[data-field="hot-limited-hint"]')).toBeNull();
    uninstall();
  });

  it('says what the person can do when the running connection\'s rules cannot be confirmed', async () => {
    ipc.answer('get_program_routing_state', prState({ settings: settings({ enabled: true }), desiredRunning: true, sessionActive: true, actualProxyType: 'tun', observationLimited: true }));
    appStore.set({ runtimeUiPhase: 'connected' });
    const uninstall = installProgramRouting();
    show(<GeneralSections />);
    await act(async () => {
      await refreshProgramRouting();
    });
    expect(root.querySelector('[data-status]')?.getAttribute('data-status')).toBe('program.hotLimited');
    expect(root.querySelector('[data-field="hot-limited-hint"]')?.textContent).toBe(` ${text('program.hotLimitedHint')}`);
    uninstall();
  });
});

describe('the exit dialog', () => {
  it('keeps the focus inside and cancels on Escape', async () => {
    ipc.answer('get_program_routing_state', prState());
    ipc.answer('save_program_routing', fail('disk full'));
    await refreshProgramRouting();
    editDraft((draft) => ({ ...draft, enabled: true }));
    await settle();
    show(<ExitDialog />);
    const exit = requestExit();
    await settle();
    const dialog = root.querySelector('[data-scene="exit-dialog"]')!;
    expect(dialog.textContent).toContain(text('program.quitUnsaved'));
    expect(dialog.contains(document.activeElement)).toBe(true);
    const buttons = [...dialog.querySelectorAll('button')];
    buttons[buttons.length - 1]!.focus();
    act(() => {
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true }));
    });
    expect(document.activeElement).toBe(buttons[0]);
    act(() => {
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    });
    expect(await exit).toBe(false);
    await settle();
    expect(root.querySelector('[data-scene="exit-dialog"]')).toBeNull();
  });
});

describe('the rule dialog', () => {
  // Each field is its own element whatever the kind was before: no field
  // keeps another's length limit, or a person could not type into it.
  it('keeps every field typable as the kind and the source change', async () => {
    ipc.answer('get_program_routing_state', prState());
    ipc.answer('list_running_programs', { candidates: [], limited: false });
    await refreshProgramRouting();
    show(<ProgramRoutingPage titleKey="route.program" />);
    act(() => button(text('type.requestRules.add'))!.click());
    await settle();
    const field = (name: string) => root.querySelector<HTMLInputElement>(`[data-scene="rule-dialog"] input[name="${name}"]`);
    const limits = () =>
      Object.fromEntries(
        ['processName', 'search', 'executablePath', 'directory', 'title']
          .filter((name) => field(name) !== null)
          .map((name) => [name, field(name)!.getAttribute('maxlength')]),
      );
    const steps: Array<[string, Record<string, string | null>]> = [
      [text('program.fuzzyMatch'), { processName: null, title: '120' }],
      [text('program.programMatch'), { search: null, title: '120' }],
      [text('program.manual'), { executablePath: null, directory: null, title: '120' }],
      [text('program.fuzzyMatch'), { processName: null, title: '120' }],
      [text('program.programMatch'), { executablePath: null, directory: null, title: '120' }],
      [text('program.running'), { search: null, title: '120' }],
    ];
    for (const [choice, expected] of steps) {
      const dialog = root.querySelector('[data-scene="rule-dialog"]')!;
      act(() => Array.from(dialog.querySelectorAll('button')).find((element) => element.textContent === choice)!.click());
      await settle();
      expect([choice, limits()]).toEqual([choice, expected]);
    }
  });
});
