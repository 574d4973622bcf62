// Each screen says the state as it is: Home names program routing as the mode
// when it is on (as Settings does), and a list that comes out empty says that
// nothing was found instead of showing a blank area.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { LocationProvider } from 'preact-iso';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ENGLISH_PACK, setLanguage } from '../src/i18n';
import { installProgramRouting, refreshProgramRouting } from '../src/programRouting';
import HomePage from '../src/screens/HomePage';
import LoginPage from '../src/screens/LoginPage';
import SignupPage from '../src/screens/SignupPage';
import ResetPasswordPage from '../src/screens/ResetPasswordPage';
import ProgramRoutingPage from '../src/screens/ProgramRoutingPage';
import { applyRuntimeView, watchRuntimeState } from '../src/flows/runtimeView';
import { appStore } from '../src/store/appState';
import { runtimeView } from './support/desktop';
import { installMockIpc, type MockIpc } from './support/mockIpc';
import { prState, rule, settings } from './support/programRouting';
import { resetPage } from './support/reset';

const packs = import.meta.glob<Record<string, string>>('../src/i18n/packs/*.json', { eager: true, import: 'default' });
const AR = packs['../src/i18n/packs/ar.json']!;
const DE = packs['../src/i18n/packs/de.json']!;
const EN = ENGLISH_PACK as Record<string, string>;

let root: HTMLElement;
let ipc: MockIpc;
beforeEach(() => {
  resetPage();
  root = document.createElement('div');
  document.body.append(root);
  ipc = installMockIpc({ answers: { get_program_icon: null, get_traffic_snapshot: null } });
});
afterEach(async () => {
  render(null, root);
  root.remove();
  ipc.uninstall();
  await setLanguage('EN');
  resetPage();
});
const settle = async () => {
  for (let i = 0; i < 20; i += 1) await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
};
const show = (element: preact.JSX.Element) => act(() => render(<LocationProvider>{element}</LocationProvider>, root));
const button = (label: string) => Array.from(root.querySelectorAll('button')).find((element) => element.textContent === label);
function typeInto(input: HTMLInputElement, value: string): void {
  act(() => {
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe("Home's mode line", () => {
  it.each([
    ['EN', EN],
    ['AR', AR],
  ])('in %s names program routing while it is on, and the settings mode once it is off', async (code, pack) => {
    await setLanguage(code as 'EN' | 'AR');
    appStore.set({ language: code as 'EN' | 'AR', proxyType: 'tun', proxyMode: 'rule' });
    ipc.answer('get_program_routing_state', prState({ settings: settings({ enabled: true }) }));
    const uninstall = installProgramRouting();
    show(<HomePage titleKey="route.home" />);
    const mode = () => root.querySelector('[data-field="mode"]')?.textContent;
    expect(mode()).toBe(pack['mode.rule']);
    await act(async () => {
      await refreshProgramRouting();
    });
    expect(mode()).toBe(pack['route.program']);
    // Proxy mode has no program routing: the settings' mode again.
    act(() => appStore.set({ proxyType: 'proxy' }));
    expect(mode()).toBe(pack['mode.rule']);
    uninstall();
  });
});

describe("Home while the runtime's state cannot be read", () => {
  // The native side says so at each look that cannot read it and once when
  // one can again: the card keeps the last phase it heard and says, in the
  // person's language, that it may be out of date and what to do.
  it.each([
    ['DE', DE],
    ['AR', AR],
  ])('in %s says so below the phase until a read works again, and nothing once the watch stopped', async (code, pack) => {
    await setLanguage(code as 'DE' | 'AR');
    appStore.set({ language: code as 'DE' | 'AR' });
    const connected = runtimeView({ runtimeUiPhase: 'connected', runtimeStatus: 'connected', proxyStatus: 'on', sessionActive: true, intentRevision: 4, appliedIntentRevision: 4 });
    ipc.answer('get_runtime_state', connected);
    const stop = watchRuntimeState();
    show(<HomePage titleKey="route.home" />);
    await settle();
    const note = () => root.querySelector('[data-field="state-unreadable"]')?.textContent ?? null;
    expect(root.querySelector('.status-phase')?.textContent).toBe(pack['runtime.phase.connected']);
    expect(note()).toBeNull();
    const said = pack['home.runtimeStateUnreadable']!.replace('{recover}', pack['setting.recoverNetwork']!);
    for (let look = 0; look < 2; look += 1) {
      act(() => {
        expect(ipc.emit('runtime-state-unreadable', true)).toBe(1);
      });
      expect(note()).toBe(said);
      expect(root.querySelector('.status-phase')?.textContent).toBe(pack['runtime.phase.connected']);
    }
    act(() => {
      ipc.emit('runtime-state-unreadable', false);
    });
    expect(note()).toBeNull();
    stop();
    await settle();
    act(() => {
      ipc.emit('runtime-state-unreadable', true);
    });
    expect(note()).toBeNull();
  });
});

describe("Home's connection type", () => {
  // Settings name one type while the runtime's view names the other (a
  // settings file another program rewrote, a commit whose intent never
  // landed): while a connection runs or changes, the card names the type it
  // runs with; off, the settings' type, which a press connects with.
  it.each([
    ['proxy', 'tun', 'connected', 'connected', 'type.tun'],
    ['tun', 'proxy', 'connected', 'connected', 'type.proxy'],
    ['proxy', 'tun', 'connecting', 'connecting', 'type.tun'],
    ['proxy', 'tun', 'off', 'off', 'type.proxy'],
    ['tun', 'proxy', 'error', 'error', 'type.tun'],
  ] as const)('settings %s, runtime %s, phase %s (status %s): %s', (settingsType, runtimeType, phase, status, key) => {
    appStore.set({ proxyType: settingsType });
    applyRuntimeView(runtimeView({ proxyType: runtimeType, runtimeUiPhase: phase, runtimeStatus: status }));
    show(<HomePage titleKey="route.home" />);
    expect(root.querySelector('.status-labels dd')?.textContent).toBe(EN[key]);
  });
});

describe('a list that comes out empty', () => {
  it('the rule search that matches nothing says so', async () => {
    ipc.answer('get_program_routing_state', prState({ settings: settings({ rules: [rule('alpha'), rule('beta')] }) }));
    await refreshProgramRouting();
    show(<ProgramRoutingPage titleKey="route.program" />);
    expect(root.querySelectorAll('.pr-rule')).toHaveLength(2);
    typeInto(root.querySelector<HTMLInputElement>('.pr-rules input[type="search"]')!, 'zzz');
    expect(root.querySelectorAll('.pr-rule')).toHaveLength(0);
    expect(root.querySelector('[data-state="no-match"]')?.textContent).toBe(EN['program.noMatchingRules']);
    typeInto(root.querySelector<HTMLInputElement>('.pr-rules input[type="search"]')!, 'alp');
    expect(root.querySelectorAll('.pr-rule')).toHaveLength(1);
    expect(root.querySelector('[data-state="no-match"]')).toBeNull();
  });

  it('running programs: none found, then found on Refresh, then none matching the search', async () => {
    ipc.answer('get_program_routing_state', prState());
    ipc.answer('list_running_programs', { candidates: [], limited: false });
    await refreshProgramRouting();
    show(<ProgramRoutingPage titleKey="route.program" />);
    act(() => button(EN['type.requestRules.add']!)!.click());
    await settle();
    const note = () => root.querySelector('[data-scene="rule-dialog"] [data-state="no-programs"]')?.textContent ?? null;
    expect(note()).toBe(EN['program.noRunningPrograms']);
    ipc.answer('list_running_programs', {
      candidates: [{ id: '1', name: 'acme.exe', executablePath: 'C:\\Acme\\acme.exe', directory: 'C:\\Acme', instances: 1 }],
      limited: false,
    });
    act(() => button(EN['program.refresh']!)!.click());
    await settle();
    expect(note()).toBeNull();
    expect(root.querySelectorAll('.pr-candidates li')).toHaveLength(1);
    typeInto(root.querySelector<HTMLInputElement>('[data-scene="rule-dialog"] input[name="search"]')!, 'zzz');
    expect(note()).toBe(EN['program.noMatchingPrograms']);
  });
});

describe("a form's error", () => {
  it.each([
    ['the sign-in', () => <LoginPage titleKey="route.login" />, 'identifier', 'validation.identifierRequired'],
    ['the sign-up', () => <SignupPage titleKey="route.signup" />, 'username', 'validation.account'],
    ['the password change', () => <ResetPasswordPage titleKey="route.resetPassword" />, 'oldPassword', 'validation.password'],
  ] as const)('on %s goes once the person mends the field, and comes back with the next failed submit', async (_form, screen, field, key) => {
    appStore.set((state) => ({ deviceInfo: { ...state.deviceInfo, deviceId: 'dev-1' } }));
    show(screen());
    const submit = () =>
      act(() => {
        root.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
      });
    const error = () => root.querySelector('.form-error')?.textContent ?? null;
    submit();
    await settle();
    expect(error()).toBe(EN[key]);
    typeInto(root.querySelector<HTMLInputElement>(`input[name=${field}]`)!, 'x');
    await settle();
    expect(error()).toBeNull();
    typeInto(root.querySelector<HTMLInputElement>(`input[name=${field}]`)!, '');
    submit();
    await settle();
    expect(error()).not.toBeNull();
  });
});

describe('Home while a one-click run holds the connection', () => {
  // A page started afresh during the run (after its web process ended) says
  // what the page that began it said: the run holds the connection.
  it.each([
    ['its own run', false],
    ['a run found under way at its start', true],
  ])('says so for %s while connected, and nothing once off', async (_case, afresh) => {
    if (afresh) {
      ipc.answer('get_manual_diagnostics_state', {
        active: false, eventCount: 0, activeTestCase: null, reportId: null, startedAt: null, reportPath: null,
        oneClickRun: { running: true, progress: [], report: null, error: null },
      });
      const { readManualStateAtStart } = await import('../src/flows/diagnostics');
      await readManualStateAtStart();
    } else {
      appStore.set({ diagnosticRunActive: true, diagnosticNodeSelectionBlocked: true });
    }
    applyRuntimeView(runtimeView({ runtimeUiPhase: 'connected', runtimeStatus: 'connected', proxyStatus: 'on', intentRevision: 4, appliedIntentRevision: 4 }));
    show(<HomePage titleKey="route.home" />);
    const note = () => root.querySelector('[data-field="diagnostics-connection"]')?.textContent ?? null;
    expect(root.querySelector('.status-phase')?.textContent).toBe(EN['runtime.phase.connected']);
    expect(note()).toBe(EN['home.diagnosticsConnection']);
    act(() => {
      applyRuntimeView(runtimeView({ intentRevision: 5, appliedIntentRevision: 5 }));
    });
    expect(note()).toBeNull();
  });
});
