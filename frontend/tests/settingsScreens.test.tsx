import { render } from 'preact';
import { act } from 'preact/test-utils';
import { LocationProvider } from 'preact-iso';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cacheClearStore } from '../src/flows/cacheClear';
import { CASE_BEGAN_KEY, CASE_TARGETS, diagnosticsStore, runFullDiagnostics } from '../src/flows/diagnostics';
import { setProgramRoutingHooks } from '../src/flows/programRoutingHooks';
import { ENGLISH_PACK, LANGUAGES, portTakenText, setLanguage } from '../src/i18n';
import { SwitchingOverlay } from '../src/layout/Layout';
import { CacheClearPanel } from '../src/scenes/CacheClearPanel';
import DiagnosticsPage from '../src/screens/DiagnosticsPage';
import DocumentViewerPage from '../src/screens/DocumentViewerPage';
import GeneralSettingsPage from '../src/screens/GeneralSettingsPage';
import LanguagePage from '../src/screens/LanguagePage';
import SettingPage from '../src/screens/SettingPage';
import { appStore } from '../src/store/appState';
import { ACCOUNT, runtimeView, storeNode } from './support/desktop';
import { applyRuntimeView } from '../src/flows/runtimeView';
import { watchPreferredNode } from '../src/flows/nodes';
import { fail, installMockIpc, type MockIpc } from './support/mockIpc';
import { resetPage } from './support/reset';
import { prState, settings } from './support/programRouting';
import { installProgramRouting, refreshProgramRouting } from '../src/programRouting';

let root: HTMLElement;
let ipc: MockIpc | null = null;
beforeEach(() => {
  resetPage();
  root = document.createElement('div');
  document.body.append(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
  ipc?.uninstall();
  ipc = null;
  delete (window as { __DOCUMENT_VIEWER__?: unknown }).__DOCUMENT_VIEWER__;
});

const text = (key: string) => ENGLISH_PACK[key]!;
const settle = async () => {
  for (let i = 0; i < 20; i += 1) await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
};
const button = (label: string) => Array.from(root.querySelectorAll('button')).find((element) => element.textContent === label)!;

function show(element: preact.JSX.Element, url = '/'): void {
  window.history.replaceState(null, '', url);
  act(() => render(<LocationProvider>{element}</LocationProvider>, root));
}

const SNAPSHOT = { revision: 4, settings: { language: 'EN', proxyType: 'tun', proxyMode: 'rule', networkProfile: 'throughput', nodeQualitySamplingEnabled: false, limitedMuxEnabled: true } };

describe('Settings', () => {
  it('recovers the network with its running and done texts; clearing the cache is disabled while one runs', async () => {
    let release: () => void = () => undefined;
    ipc = installMockIpc({ answers: { recover_network: () => new Promise<null>((resolve) => (release = () => resolve(null))) } });
    show(<SettingPage titleKey="route.setting" />, '/setting');
    act(() => button(text('setting.recoverNetwork')).click());
    expect(appStore.get().notice?.text).toBe(text('setting.recoverNetworkRunning'));
    expect(button(text('setting.recoverNetworkRunning')).disabled).toBe(true);
    await settle();
    expect(ipc.calls.find((call) => call.command === 'recover_network')?.args).toEqual({ action: 'clear' });
    release();
    await settle();
    expect(appStore.get().notice?.text).toBe(text('setting.recoverNetworkDone'));

    act(() => cacheClearStore.set({ requesting: true }));
    expect(button(text('setting.clearCacheRestarting')).disabled).toBe(true);
  });

  // The clear ends the connection and, as its commit publishes an Off state
  // without a node, forgets the chosen one: the words say the connection was
  // ended, and the person's node (not the preferred one) is chosen again.
  it.each([
    ['connected', 'connected', 'setting.recoverNetworkDoneDisconnected'],
    ['off', 'off', 'setting.recoverNetworkDone'],
  ])('a recovery while %s says what it did and keeps the chosen node', async (_case, phase, doneKey) => {
    let revision = 4;
    ipc = installMockIpc({
      answers: {
        recover_network: () => {
          revision = 6;
          return { action: 'clear', success: true, message: 'managed processes exited' };
        },
        get_runtime_state: () => runtimeView({ intentRevision: revision, appliedIntentRevision: revision, activeNodeId: revision === 6 ? null : 'Chosen' }),
        select_node: (args: unknown) => runtimeView({ intentRevision: 7, appliedIntentRevision: 7, activeNodeId: (args as { nodeId: string }).nodeId }),
      },
    });
    // The faster node is the one the page would prefer on its own.
    appStore.set({ initialized: true, nodeListReady: true, nodes: [storeNode('Chosen', { delay: 300 }), storeNode('Faster', { delay: 20 })] });
    applyRuntimeView(runtimeView({ intentRevision: 4, appliedIntentRevision: 4, activeNodeId: 'Chosen', runtimeUiPhase: phase, runtimeStatus: phase }));
    const stop = watchPreferredNode(() => undefined);
    show(<SettingPage titleKey="route.setting" />, '/setting');
    act(() => button(text('setting.recoverNetwork')).click());
    await settle();
    expect(appStore.get().notice?.text).toBe(text(doneKey));
    expect(ipc.calls.filter((call) => call.command === 'select_node').map((call) => (call.args as { nodeId: string }).nodeId)).toEqual(['Chosen']);
    expect(appStore.get().activeNodeId).toBe('Chosen');
    stop();
  });

  it('a failed recovery says so; account rows only for an account session', async () => {
    ipc = installMockIpc({ answers: { recover_network: fail('recovery refused') } });
    show(<SettingPage titleKey="route.setting" />, '/setting');
    expect(root.querySelector('[data-section="account"]')).toBeNull();
    act(() => button(text('setting.recoverNetwork')).click());
    await settle();
    expect(appStore.get().notice?.text).toBe(`${text('setting.recoverNetworkFailed')} recovery refused`);
    act(() => appStore.set({ auth: { ...ACCOUNT, authFrom: 'account' } }));
    expect(root.querySelector('[data-section="account"]')?.textContent).toContain(text('setting.logout'));
  });

  it.each([
    ['signed out', async () => undefined, 'setting.visitorMode'],
    ['the sign-out failing', async () => Promise.reject(new Error('logout refused')), null],
  ] as Array<[string, () => Promise<void>, string | null]>)('"Sign out" on Settings, %s, says so and goes Home', async (_case, signOut, said) => {
    ipc = installMockIpc({ answers: {} });
    const { setFlowHooks } = await import('../src/flows/hooks');
    setFlowHooks({ signOut });
    act(() => appStore.set({ auth: { ...ACCOUNT, authFrom: 'account' } }));
    show(<SettingPage titleKey="route.setting" />, '/setting');
    act(() => button(text('setting.logout')).click());
    await settle();
    expect(appStore.get().notice?.text).toBe(said === null ? 'logout refused' : text(said));
    expect(window.location.pathname).toBe('/');
  });

  it('opened from program routing it offers the way back', () => {
    ipc = installMockIpc({ answers: {} });
    show(<SettingPage titleKey="route.setting" />, '/setting?from=program-routing');
    act(() => button(text('common.back')).click());
    expect(window.location.pathname).toBe('/program-routing');
  });

  it('the clear-cache button asks from "settings"; the panel shows the failure text of the build', async () => {
    ipc = installMockIpc({
      answers: {
        cache_clear_uses_coordinator: true,
        choose_cache_clear_options: fail('choose_cache_clear_options is not available in this build'),
      },
    });
    show(
      <>
        <SettingPage titleKey="route.setting" />
        <CacheClearPanel />
      </>,
      '/setting',
    );
    act(() => button(text('setting.clearCacheRestart')).click());
    await settle();
    const panel = root.querySelector('[data-scene="cache-clear"]');
    expect(panel?.querySelector('h2')?.textContent).toBe(text('cacheClear.choiceFailed'));
    expect(panel?.textContent).toContain('choose_cache_clear_options is not available in this build');
    act(() => button(text('common.close')).click());
    expect(root.querySelector('[data-scene="cache-clear"]')).toBeNull();
  });

  it.each(['EN', 'DE'] as const)(
    'a clear refused while a diagnostics recording runs says so in %s, naming the stop button, with no code on screen',
    async (language) => {
      await setLanguage(language);
      appStore.set({ language });
      const pack = (language === 'EN' ? ENGLISH_PACK : (await import('../src/i18n/packs/de.json')).default) as Record<string, string>;
      ipc = installMockIpc({
        answers: {
          cache_clear_uses_coordinator: true,
          choose_cache_clear_options: false,
          clear_cache_and_relaunch: fail('cache_clear_manual_diagnostics_active'),
        },
      });
      show(
        <>
          <SettingPage titleKey="route.setting" />
          <CacheClearPanel />
        </>,
        '/setting',
      );
      act(() => button(pack['setting.clearCacheRestart']!).click());
      await settle();
      const panel = root.querySelector('[data-scene="cache-clear"]');
      expect(panel?.querySelector('h2')?.textContent).toBe(pack['cacheClear.requestFailed']);
      const said = panel?.querySelector('.cache-clear-error')?.textContent ?? '';
      expect(said).toBe(
        pack['cacheClear.recordingRunning']!.replace('{stop}', pack['diagnostics.manualStop']!).replace('{screen}', pack['menu.diagnostics']!),
      );
      expect(said).toContain(pack['diagnostics.manualStop']);
      expect(panel?.textContent).not.toMatch(/cache_clear|mutation_busy|manual_diagnostics/);
      expect(cacheClearStore.get()).toMatchObject({ requestError: true, localRestartPending: false, status: null });
      act(() => button(pack['common.close']!).click());
      await setLanguage('EN');
    },
  );
});

describe('Settings: the clear-cache button waits for the answer of its question', () => {
  it.each([
    ['cancelled', null, 'setting.clearCacheRestart'],
    ['answered with a clear', false, 'setting.clearCacheRestarting'],
  ])('%s', async (_name, answer, after) => {
    let answerQuestion: (value: boolean | null) => void = () => undefined;
    ipc = installMockIpc({
      answers: {
        cache_clear_uses_coordinator: true,
        choose_cache_clear_options: () => new Promise<boolean | null>((resolve) => (answerQuestion = resolve)),
        // The request stays open: the relaunch ends the page.
        clear_cache_and_relaunch: () => new Promise(() => undefined),
      },
    });
    show(<SettingPage titleKey="route.setting" />, '/setting');
    act(() => button(text('setting.clearCacheRestart')).click());
    await settle();
    // The question is open: the button has not cleared anything yet.
    const asking = root.querySelector<HTMLButtonElement>('[data-action="clear-cache"]')!;
    expect([asking.textContent, asking.disabled]).toEqual([text('setting.clearCacheRestart'), true]);
    answerQuestion(answer);
    await settle();
    const answered = root.querySelector<HTMLButtonElement>('[data-action="clear-cache"]')!;
    expect([answered.textContent, answered.disabled]).toEqual([text(after), answer !== null]);
  });
});

describe('General settings', () => {
  it('commits profile, sampling and multiplexing; type and mode go through the editor; the kill switch stays off', async () => {
    const changes: unknown[] = [];
    setProgramRoutingHooks({ changeConnection: async (change) => void changes.push(change) });
    ipc = installMockIpc({ answers: { commit_settings: SNAPSHOT } });
    appStore.set({ settingsRevision: 3, killSwitchEnabled: true });
    show(<GeneralSettingsPage titleKey="route.general" />, '/general-settings');
    act(() => button(text('general.networkProfile.throughput')).click());
    await settle();
    const checkboxes = Array.from(root.querySelectorAll<HTMLInputElement>('input[type="checkbox"]'));
    act(() => checkboxes[0]!.click());
    await settle();
    act(() => button(text('type.proxy')).click());
    await settle();
    act(() => button(text('mode.global')).click());
    await settle();
    expect(ipc.calls.filter((call) => call.command === 'commit_settings').map((call) => call.args)).toEqual([
      { expectedRevision: 3, patch: { networkProfile: 'throughput' } },
      { expectedRevision: 4, patch: { nodeQualitySamplingEnabled: true } },
    ]);
    expect(changes).toEqual([{ proxyType: 'proxy' }, { proxyMode: 'global' }]);
    const killSwitch = root.querySelector<HTMLInputElement>('[data-row="kill-switch"] input');
    expect(killSwitch?.checked).toBe(false);
    expect(killSwitch?.disabled).toBe(true);
    // Disabled, it says why.
    expect(document.getElementById(killSwitch?.getAttribute('aria-describedby') ?? '')?.textContent).toBe(text('type.killSwitch.unavailable'));
    // Program mode is offered only once the editor holds a state.
    expect(button(text('route.program'))).toBeUndefined();
  });

  it('shows the mode asked for pressed from the click on, and what the change left once it ends', async () => {
    let finish: () => void = () => undefined;
    setProgramRoutingHooks({ changeConnection: () => new Promise<void>((resolve) => (finish = resolve)) });
    ipc = installMockIpc({ answers: {} });
    appStore.set({ proxyMode: 'rule', runtimeUiPhase: 'connected' });
    show(<GeneralSettingsPage titleKey="route.general" />, '/general-settings');
    const pressedMode = () => root.querySelector('[data-section="mode"] button[aria-pressed="true"]')?.textContent;
    expect(pressedMode()).toBe(text('mode.rule'));
    act(() => button(text('mode.global')).click());
    expect(pressedMode()).toBe(text('mode.global'));
    // Declined, or refused: the mode it left.
    finish();
    await settle();
    expect(pressedMode()).toBe(text('mode.rule'));
  });

  // Leaving program mode asks first (program routing goes off): until the
  // question is answered Yes the Mode row shows the mode as it is.
  it('a native question about a mode change changes nothing before its answer', async () => {
    let answer: (yes: boolean) => void = () => undefined;
    ipc = installMockIpc({
      answers: {
        get_program_routing_state: prState({ settings: settings({ enabled: true }) }),
        confirm_program_routing: () => new Promise<boolean>((resolve) => (answer = resolve)),
      },
    });
    appStore.set({ proxyMode: 'rule', proxyType: 'tun' });
    const uninstall = installProgramRouting();
    await act(async () => {
      await refreshProgramRouting();
    });
    show(<GeneralSettingsPage titleKey="route.general" />, '/general-settings');
    const pressedMode = () => root.querySelector('[data-section="mode"] button[aria-pressed="true"]')?.textContent;
    expect(pressedMode()).toBe(text('route.program'));
    act(() => button(text('mode.global')).click());
    await settle();
    expect(ipc.commands()).toContain('confirm_program_routing');
    expect(pressedMode()).toBe(text('route.program'));
    answer(false);
    await settle();
    expect(pressedMode()).toBe(text('route.program'));
    expect(ipc.commands()).not.toContain('commit_settings');
    uninstall();
  });

  it('without the editor a type change is a plain commit with the proxy note', async () => {
    ipc = installMockIpc({ answers: { commit_settings: { revision: 4, settings: { proxyType: 'proxy' } } } });
    show(<GeneralSettingsPage titleKey="route.general" />, '/general-settings');
    act(() => button(text('type.proxy')).click());
    await settle();
    expect(ipc.calls.map((call) => call.args)).toEqual([{ expectedRevision: 0, patch: { proxyType: 'proxy' } }]);
    expect(root.textContent).toContain(text('general.tcpOnlyNote'));
  });
});

describe('General settings while connected', () => {
  it('says before a mode change that it restarts the connection, and only while connected', () => {
    show(<GeneralSettingsPage titleKey="route.general" />, '/general-settings');
    expect(root.querySelector('[data-field="mode-reconnects"]')).toBeNull();
    act(() => appStore.set({ runtimeUiPhase: 'connected' }));
    expect(root.querySelector('[data-section="mode"] [data-field="mode-reconnects"]')?.textContent).toBe(text('general.modeReconnects'));
    act(() => appStore.set({ runtimeUiPhase: 'error' }));
    expect(root.querySelector('[data-field="mode-reconnects"]')).toBeNull();
  });

  it('a click on the switching overlay is refused in words until the switch ends', () => {
    appStore.set({ runtimeUiPhase: 'connecting' });
    show(<SwitchingOverlay />);
    const overlay = root.querySelector<HTMLElement>('[data-scene="switching"]')!;
    expect(root.querySelector('[data-field="overlay-refused"]')).toBeNull();
    act(() => void overlay.dispatchEvent(new Event('pointerdown', { bubbles: true })));
    expect(root.querySelector('[data-field="overlay-refused"]')?.textContent).toBe(text('switching.wait'));
    act(() => appStore.set({ runtimeUiPhase: 'connected' }));
    expect(root.querySelector('[data-scene="switching"]')).toBeNull();
    act(() => appStore.set({ runtimeUiPhase: 'reconnecting' }));
    expect(root.querySelector('[data-field="overlay-refused"]')).toBeNull();
  });
});

describe('Language', () => {
  it('lists the 15 languages in table order; a choice commits, remembers and relaunches', async () => {
    ipc = installMockIpc({ answers: { commit_settings: { revision: 1, settings: { language: 'FA' } }, relaunch_app: null } });
    show(<LanguagePage titleKey="route.language" />, '/language');
    const labels = Array.from(root.querySelectorAll('.language-list button')).map((element) => element.textContent);
    expect(labels).toEqual(LANGUAGES.map((language) => text(language.labelKey)));
    act(() => button(text('language.fa')).click());
    await settle();
    expect(ipc.commands()).toEqual(['commit_settings', 'relaunch_app']);
    expect(window.localStorage.getItem('pyrrox.language')).toBe('FA');
  });

  it('a failed commit changes nothing and says why', async () => {
    ipc = installMockIpc({ answers: { commit_settings: fail('settings_revision_conflict') } });
    show(<LanguagePage titleKey="route.language" />, '/language');
    act(() => button(text('language.de')).click());
    await settle();
    expect(ipc.commands()).toEqual(['commit_settings']);
    expect(window.localStorage.getItem('pyrrox.language')).toBeNull();
    expect(appStore.get().notice?.text).toBe('settings_revision_conflict');
  });
});

describe('the document screen', () => {
  it('fetches the query address, shows it in a frame that allows pop-ups only, and closes its window', async () => {
    ipc = installMockIpc({
      answers: { fetch_document_content: '<h1>Privacy</h1><script>alert(1)</script>', close_current_window: null, open_external_url: null },
    });
    show(<DocumentViewerPage titleKey="document.defaultTitle" />, '/document-viewer?url=https%3A%2F%2Fdocs.example%2Fprivacy&title=Privacy');
    await settle();
    const frame = root.querySelector('iframe');
    expect(frame?.getAttribute('sandbox')).toBe('allow-popups');
    expect(frame?.getAttribute('srcdoc')).toContain('<h1>Privacy</h1>');
    expect(frame?.getAttribute('srcdoc')).not.toContain('<script');
    expect(root.querySelector('h1')?.textContent).toBe('Privacy');
    act(() => button(text('document.openInBrowser')).click());
    act(() => button(text('document.close')).click());
    await settle();
    expect(ipc.calls.map((call) => [call.command, call.args])).toEqual([
      ['fetch_document_content', { url: 'https://docs.example/privacy' }],
      ['open_external_url', { url: 'https://docs.example/privacy' }],
      ['close_current_window', {}],
    ]);
  });

  it.each([
    ['no address', '/document-viewer', '   ', 'document.urlMissing'],
    ['an empty document', '/document-viewer?url=https%3A%2F%2Fdocs.example%2Fa', '  \n', 'document.empty'],
  ])('%s', async (_name, url, answer, key) => {
    ipc = installMockIpc({ answers: { fetch_document_content: answer } });
    show(<DocumentViewerPage titleKey="document.defaultTitle" />, url);
    await settle();
    expect(root.querySelector('iframe')).toBeNull();
    expect(root.textContent).toContain(text(key));
    expect(root.querySelector('h1')?.textContent).toBe(text('document.defaultTitle'));
  });

  it('takes injected values and follows their updates', async () => {
    ipc = installMockIpc({ answers: { fetch_document_content: (args: unknown) => `<p>${(args as { url: string }).url}</p>` } });
    (window as { __DOCUMENT_VIEWER__?: unknown }).__DOCUMENT_VIEWER__ = { title: 'Terms', url: 'https://docs.example/terms', html: '' };
    show(<DocumentViewerPage titleKey="document.defaultTitle" />, '/document-viewer');
    await settle();
    expect(root.querySelector('h1')?.textContent).toBe('Terms');
    (window as { __DOCUMENT_VIEWER__?: unknown }).__DOCUMENT_VIEWER__ = { title: 'Notice', url: 'https://docs.example/notice', html: '' };
    act(() => void window.dispatchEvent(new CustomEvent('document-viewer:update')));
    await settle();
    expect(root.querySelector('h1')?.textContent).toBe('Notice');
    expect(root.querySelector('iframe')?.getAttribute('srcdoc')).toContain('https://docs.example/notice');
  });
});

describe('Diagnostics', () => {
  it("leaves a run's step list uncovered while its temporary connection connects, and the overlay elsewhere", async () => {
    ipc = installMockIpc({ answers: { run_full_diagnostics: () => new Promise(() => undefined) } });
    appStore.set({ diagnosticsUnlocked: true });
    show(<DiagnosticsPage titleKey="route.diagnostics" />, '/diagnostics');
    // The run stays at its connect: its answer never comes.
    void runFullDiagnostics();
    await settle();
    ipc.emit('diagnostic-progress', { step: 'connect', status: 'running', message: null });
    act(() => appStore.set({ runtimeUiPhase: 'connecting' }));
    const overlay = (url: string) => {
      act(() => render(null, root));
      show(
        <>
          <DiagnosticsPage titleKey="route.diagnostics" />
          <SwitchingOverlay />
        </>,
        url,
      );
      return root.querySelector('[data-scene=switching]');
    };
    expect(overlay('/diagnostics')).toBeNull();
    expect(root.querySelector('[data-step=connect]')?.getAttribute('data-state')).toBe('running');
    expect(overlay('/')?.textContent).toBe(text('runtime.phase.connecting'));
    // A connect of the user's own, on this screen too.
    act(() => appStore.set({ diagnosticRunActive: false }));
    expect(overlay('/diagnostics')?.textContent).toBe(text('runtime.phase.connecting'));
  });

  it("keeps the run's average download speed once later steps and the run's end took the message line", async () => {
    let finish: (report: unknown) => void = () => undefined;
    ipc = installMockIpc({
      answers: {
        run_full_diagnostics: () => new Promise((resolve) => (finish = resolve)),
        get_runtime_state: fail('not needed'),
      },
    });
    appStore.set({ diagnosticsUnlocked: true });
    show(<DiagnosticsPage titleKey="route.diagnostics" />, '/diagnostics');
    const running = runFullDiagnostics();
    await settle();
    const average = text('diagnostics.progressMessage.throughputAverage').replace('{detail}', '4.20 MB/s');
    const shown = () => root.querySelector('[data-field=throughput-average]')?.textContent ?? null;
    ipc.emit('diagnostic-progress', {
      step: 'throughput', status: 'done', message: 'avg', messageKey: 'diagnostics.progressMessage.throughputAverage', messageArgs: { detail: '4.20 MB/s' },
    });
    await settle();
    // Said once while it is the latest word.
    expect(root.textContent?.split(average).length).toBe(2);
    ipc.emit('diagnostic-progress', { step: 'public-ip-after', status: 'running', message: 'later', messageKey: null, messageArgs: null });
    await settle();
    expect(shown()).toBe(average);
    finish({ reportPath: '/r/Pyrrox-Diagnostics/full.txt', summaryStatus: 'pass' });
    await running;
    await settle();
    expect(shown()).toBe(average);
  });

  it.each(['EN', 'DE'] as const)('names the other program on the port that stopped the run\'s connection, as Home does, also once the run ended (%s)', async (language) => {
    let finish: (report: unknown) => void = () => undefined;
    ipc = installMockIpc({
      answers: {
        run_full_diagnostics: () => new Promise((resolve) => (finish = resolve)),
        get_runtime_state: fail('not needed'),
      },
    });
    await setLanguage(language);
    appStore.set({ language, diagnosticsUnlocked: true });
    show(<DiagnosticsPage titleKey="route.diagnostics" />, '/diagnostics');
    const running = runFullDiagnostics();
    await settle();
    const sentence = '127.0.0.1:22109 is used by another program: port_holder (process 4242). Close it, or quit the other proxy client, and connect again.';
    const named = portTakenText(sentence, language)!;
    if (language === 'DE') expect(named).toContain('anderen Programm');
    expect(named).toContain('127.0.0.1:22109');
    expect(named).toContain('port_holder');
    const shown = () => root.querySelector('[data-field=stopped-by]')?.textContent ?? null;
    ipc.emit('diagnostic-progress', { step: 'connect', status: 'running', current: 4, message: 'starting' });
    // Another failure of the wait names no program: nothing is said of one.
    ipc.emit('diagnostic-progress', { step: 'wait-connected', status: 'failed', current: 5, message: 'runtime entered error' });
    await settle();
    expect(shown()).toBeNull();
    ipc.emit('diagnostic-progress', { step: 'wait-connected', status: 'failed', current: 5, message: sentence });
    await settle();
    expect(shown()).toBe(named);
    expect(root.textContent?.split('127.0.0.1:22109').length).toBe(2);
    finish({ reportPath: '/r/Pyrrox-Diagnostics/full.txt', summaryStatus: 'fail' });
    await running;
    await settle();
    expect(shown()).toBe(named);
    expect(root.querySelector('[data-step=wait-connected]')?.getAttribute('data-state')).toBe('failed');
  });

  // A run pressed after Home's connect failed leaves the runtime as it was:
  // no step fails, and the report's head says what stopped it; a kernel that
  // ended on its own line is told in its words.
  it.each([
    ['EN', 'port', '127.0.0.1:22109 is used by another program: sing-box (process 77). Close it, or quit the other proxy client, and connect again.'],
    ['DE', 'port', '127.0.0.1:22109 is used by another program: unknown (process 0). Close it, or quit the other proxy client, and connect again.'],
    ['EN', 'kernel', 'sing-box exited before becoming ready: exit code: 1; the kernel wrote: FATAL[0000] start inbound/tun[tun-in]: configure tun interface: Access is denied.'],
  ] as const)('names what the report says stopped a run that did not connect for itself (%s, %s)', async (language, _kind, cause) => {
    ipc = installMockIpc({
      answers: {
        run_full_diagnostics: () => ({
          reportPath: '/r/Pyrrox-Diagnostics/full.txt',
          summaryStatus: 'fail',
          sections: [
            { key: 'report-self-check', items: [{ name: 'report-self-check', status: 'pass', message: 'ok' }] },
            { key: 'run-stop', items: [{ name: 'kernel-start', status: 'fail', message: cause }] },
          ],
        }),
        get_runtime_state: fail('not needed'),
      },
    });
    await setLanguage(language);
    appStore.set({ language, diagnosticsUnlocked: true });
    show(<DiagnosticsPage titleKey="route.diagnostics" />, '/diagnostics');
    const running = runFullDiagnostics();
    await settle();
    ipc.emit('diagnostic-progress', { step: 'connect', status: 'done', current: 4, message: '未改变诊断前运行意图：baseline-connection-transition-in-progress' });
    await running;
    await settle();
    const shown = root.querySelector('[data-field=stopped-by]')?.textContent ?? null;
    expect(shown).toBe(portTakenText(cause, language) ?? cause);
    if (language === 'DE') expect(shown).toContain('anderen Programm');
  });

  const FALLBACK = {
    reportPath: '/r/Pyrrox-Diagnostics/fallback.txt',
    summaryStatus: 'limited',
    uploadReadyPayload: { fallback: true, reason: 'failed to build diagnostic report in-process: No space left on device (os error 28)' },
    sections: [
      {
        key: 'diagnostics',
        items: [
          {
            name: 'report-build-fallback',
            details: {
              cause: { kind: 'full', error: 'No space left on device (os error 28)' },
              checks: { summaryStatus: 'warn', notPassed: [{ section: 'dns-path', name: 'dns-bootstrap-health', status: 'warn' }] },
            },
          },
        ],
      },
    ],
  };
  // A shorter report whose checks were never made (the runner's input could not be read).
  const UNCHECKED = {
    ...FALLBACK,
    sections: [{ key: 'diagnostics', items: [{ name: 'report-build-fallback', details: { cause: { kind: 'full', error: 'No space left on device (os error 28)' }, checks: null } }] }],
  };
  it.each([
    ['a written report that failed checks', { reportPath: '/r/full.txt', summaryStatus: 'fail' }, 'done', 'done', 'fail', 'fail'],
    ['the fallback report after its checks', FALLBACK, 'warn', 'done', 'limited', 'warn'],
    ['the fallback report without checks', UNCHECKED, 'warn', 'done', 'limited', 'skipped'],
    ['a preflight report', { reportPath: '/r/preflight.txt', summaryStatus: 'skipped' }, 'done', 'done', 'skipped', 'skipped'],
    ['a report that was not written', null, 'failed', 'failed', null, null],
  ] as const)('ends %s with the steps and the summary the run gave', async (_name, answer, reportStep, doneStep, summary, finished) => {
    const unwritten = 'diagnostics_report_not_written:cause=taken;folder=/r/Pyrrox-Diagnostics;error=File exists (os error 17)';
    ipc = installMockIpc({
      answers: {
        run_full_diagnostics: async () => {
          await new Promise((resolve) => setTimeout(resolve, 0));
          ipc?.emit('diagnostic-progress', { step: 'report', status: 'running', current: 12, message: null });
          ipc?.emit('diagnostic-progress', { step: 'report', status: reportStep, current: 12, message: null });
          ipc?.emit('diagnostic-progress', { step: 'done', status: doneStep, current: 13, message: null });
          if (answer === null) throw unwritten;  // a failure text, as the shell rejects
          return answer;
        },
        get_runtime_state: null,
      },
    });
    appStore.set({ diagnosticsUnlocked: true });
    show(<DiagnosticsPage titleKey="route.diagnostics" />, '/diagnostics');
    act(() => button(text('diagnostics.run')).click());
    await settle();
    const section = root.querySelector('[data-section=full-run]')!;
    expect(section.querySelector('[data-step=report]')?.getAttribute('data-state')).toBe(reportStep);
    expect(section.querySelector('[data-step=done]')?.getAttribute('data-state')).toBe(doneStep);
    const shown = section.querySelector('[data-field=summary]');
    const open = Array.from(section.querySelectorAll('button')).find((b) => b.textContent === text('diagnostics.openReport'));
    const system = section.querySelector('[data-field=system-text]');
    if (summary === null) {
      // No file, no report to open and no verdict of the page's own: the
      // reason in words, naming the folder, the system's text in the details.
      expect(shown).toBeNull();
      expect(open).toBeUndefined();
      const error = section.querySelector('[data-field=unwritten]');
      expect(error?.querySelector('p')?.textContent).toBe(text('diagnostics.reportNotWritten.taken').replace('{folder}', '/r/Pyrrox-Diagnostics'));
      expect(error?.querySelector('bdi')?.textContent).toBe('/r/Pyrrox-Diagnostics');
      expect(system?.tagName).toBe('DETAILS');
      expect(system?.querySelector('p')?.textContent).toBe('File exists (os error 17)');
      expect(section.textContent).not.toContain('diagnostics_report_not_written');
      expect(section.querySelector('[data-field=finished]')).toBeNull();
    } else {
      expect(shown?.textContent).toBe(`${text('diagnostics.summary')}: ${text(`diagnostics.status.${summary}`)}`);
      // Beside the button that opens it.
      expect(open?.parentElement).toBe(shown?.parentElement);
      // The last line says what the checks found: a shorter report's own
      // status is not theirs, its sentence alone says it is shorter.
      expect(section.querySelector('[data-field=finished]')?.textContent).toBe(text(`diagnostics.finished.${finished}`));
      const reduced = section.querySelector('[data-field=reduced]');
      if (answer === FALLBACK || answer === UNCHECKED) {
        // Why the full report is missing, where, in words; the system's text in the details.
        expect(reduced?.querySelector('p')?.textContent).toBe(text('diagnostics.reportReduced.full').replace('{folder}', '/r/Pyrrox-Diagnostics'));
        expect(system?.querySelector('p')?.textContent).toBe('No space left on device (os error 28)');
      } else {
        expect(reduced).toBeNull();
      }
    }
  });

  it('says each cause of an unwritten or a shorter report in the person\'s language', async () => {
    await setLanguage('DE');
    const de = (await import('../src/i18n/packs/de.json')).default as Record<string, string>;
    for (const [cause, key] of [['taken', 'taken'], ['read-only', 'readOnly'], ['full', 'full'], ['folder-unavailable', 'folderUnavailable'], ['other', 'other']]) {
      ipc?.uninstall();
      ipc = installMockIpc({
        answers: { run_full_diagnostics: fail(`diagnostics_report_not_written:cause=${cause};folder=${cause === 'folder-unavailable' ? '' : '/d/P'};error=e`), get_runtime_state: null },
      });
      appStore.set({ diagnosticsUnlocked: true });
      show(<DiagnosticsPage titleKey="route.diagnostics" />, '/diagnostics');
      await act(() => runFullDiagnostics());
      const said = root.querySelector('[data-field=unwritten] p')?.textContent;
      expect(said).toBe(de[`diagnostics.reportNotWritten.${key}`]!.replace('{folder}', '/d/P'));
      expect(said).not.toBe(text(`diagnostics.reportNotWritten.${key}`));
    }
  });

  it('shows a recording begun outside the card with its stop, and a refused press in the person\'s language', async () => {
    await setLanguage('DE');
    const de = (await import('../src/i18n/packs/de.json')).default as Record<string, string>;
    const recording = { active: true, eventCount: 2, activeTestCase: null, reportId: 'r1', startedAt: '2026-12-18T10:00:00Z', reportPath: null };
    let state: unknown = { ...recording, active: false, reportId: null, startedAt: null };
    ipc = installMockIpc({
      answers: {
        get_manual_diagnostics_state: () => state,
        start_manual_diagnostics: () => {
          state = recording;
          return fail('manual diagnostics already running');
        },
      },
    });
    appStore.set({ diagnosticsUnlocked: true });
    show(<DiagnosticsPage titleKey="route.diagnostics" />, '/diagnostics');
    await settle();
    const card = () => root.querySelector('[data-section=manual]')!;
    act(() => button(de['diagnostics.manualStart']!).click());
    await settle();
    expect(card().querySelector('[data-field=manual-error]')?.textContent).toBe(de['diagnostics.manualRefused.alreadyRecording']);
    expect(card().textContent).not.toContain('manual diagnostics already running');
    // The state read after the refusal: the running recording with its stop.
    expect(button(de['diagnostics.manualStop']!)?.disabled).toBe(false);
    expect(button(de['diagnostics.manualStart']!)).toBeUndefined();
    expect(card().textContent).toContain(de['diagnostics.manualActive']);

    // Shown afresh: the card reads the recording before anything is pressed.
    act(() => render(null, root));
    diagnosticsStore.set({ manual: null, manualError: null });
    show(<DiagnosticsPage titleKey="route.diagnostics" />, '/diagnostics');
    await settle();
    expect(button(de['diagnostics.manualStop']!)).toBeDefined();
  });

  it('words a failure it has no sentence for generally, with the system\'s text beneath', async () => {
    ipc = installMockIpc({ answers: { start_manual_diagnostics: fail('failed to create manual diagnostic session: disk full') } });
    appStore.set({ diagnosticsUnlocked: true });
    show(<DiagnosticsPage titleKey="route.diagnostics" />, '/diagnostics');
    act(() => button(text('diagnostics.manualStart')).click());
    await settle();
    const error = root.querySelector('[data-section=manual] [data-field=manual-error]');
    expect(error?.querySelector(':scope > p')?.textContent).toBe(text('diagnostics.manualFailed'));
    expect(error?.querySelector('[data-field=system-text] p')?.textContent).toBe('failed to create manual diagnostic session: disk full');
  });

  it('offers the test case lists while recording, sends the choice and locks them while a case is open', async () => {
    const recording = { active: true, eventCount: 3, activeTestCase: null, reportId: 'r1', startedAt: '2026-12-18T10:00:00Z', reportPath: null };
    const open = { caseId: 'c0ffee', targetLabel: CASE_TARGETS[2], expectedOutbound: 'direct', runId: 'r1' };
    ipc = installMockIpc({ answers: { append_manual_diagnostic_event: { ...recording, activeTestCase: open } } });
    diagnosticsStore.set({ manual: recording });
    appStore.set({ diagnosticsUnlocked: true });
    show(<DiagnosticsPage titleKey="route.diagnostics" />, '/diagnostics');
    const target = () => root.querySelector<HTMLSelectElement>('[data-field=case-target]')!;
    const expected = () => root.querySelector<HTMLSelectElement>('[data-field=case-expected]')!;
    expect(Array.from(target().options).map((option) => option.value)).toEqual([...CASE_TARGETS]);
    expect(target().value).toBe(CASE_TARGETS[0]);
    expect(Array.from(expected().options).map((option) => option.value)).toEqual(['unspecified', 'direct', 'selected-proxy']);
    expect(expected().value).toBe('unspecified');
    // Each choice in words, the sites by their names; no code shows.
    expect(Array.from(target().options).map((option) => option.textContent)).toEqual([...CASE_TARGETS.slice(0, -1), text('diagnostics.caseTargetOther')]);
    expect(Array.from(expected().options).map((option) => option.textContent)).toEqual(
      ['diagnostics.expected.unspecified', 'diagnostics.expected.direct', 'diagnostics.expected.selectedProxy'].map(text),
    );
    expect(root.textContent).toContain(text('diagnostics.caseHint'));
    expect(target().disabled).toBe(false);

    act(() => {
      target().value = CASE_TARGETS[2]!;
      target().dispatchEvent(new Event('change'));
      expected().value = 'direct';
      expected().dispatchEvent(new Event('change'));
    });
    const begin = root.querySelector<HTMLButtonElement>('[data-action=case-begin]')!;
    expect(begin.textContent).toBe(text('diagnostics.caseBegin'));
    act(() => begin.click());
    await settle();
    const sent = (ipc.calls.find((call) => call.command === 'append_manual_diagnostic_event')?.args as { event: { key: string; details: unknown } }).event;
    expect(sent).toMatchObject({ key: 'validation.case.begin', message: '', details: { runId: 'r1', targetLabel: CASE_TARGETS[2], expectedOutbound: 'direct' } });
    expect(target().disabled).toBe(true);
    expect(expected().disabled).toBe(true);
    expect(root.querySelector('[data-action=case-end]')?.textContent).toBe(text('diagnostics.caseEnd'));
    // The open case by its target and the time it began, never by its id.
    const began = new Date(Date.parse(JSON.parse(window.localStorage.getItem(CASE_BEGAN_KEY)!).at)).toLocaleTimeString('en-US');
    const openCase = root.querySelector('[data-field=open-case]')?.textContent ?? '';
    expect(openCase).toBe(
      `${text('diagnostics.caseOpenSince').replace('{name}', CASE_TARGETS[2]!).replace('{time}', began)} · ${text('diagnostics.caseExpected')}: ${text('diagnostics.expected.direct')}`,
    );
    expect(openCase).not.toContain('c0ffee');
    // Another page (a relaunch) that did not see the begin names no time.
    window.localStorage.removeItem(CASE_BEGAN_KEY);
    act(() => diagnosticsStore.set({ manual: { ...recording, activeTestCase: { ...open, targetLabel: 'other-redacted', expectedOutbound: 'selected-proxy' } } }));
    expect(root.querySelector('[data-field=open-case]')?.textContent).toBe(
      `${text('diagnostics.caseOpen').replace('{name}', text('diagnostics.caseTargetOther'))} · ${text('diagnostics.caseExpected')}: ${text('diagnostics.expected.selectedProxy')}`,
    );
  });

  it('brings the recording\'s card, its report file last, into view when it starts and when a case begins', async () => {
    const session = { eventCount: 9, activeTestCase: null, reportId: 'r1', startedAt: '2026-12-18T10:00:00Z', reportPath: '/reports/r1-in-progress.txt' };
    const open = { caseId: 'c0ffee', targetLabel: CASE_TARGETS[0], expectedOutbound: 'unspecified', runId: 'r1' };
    ipc = installMockIpc({
      answers: { start_manual_diagnostics: { ...session, active: true }, append_manual_diagnostic_event: { ...session, active: true, activeTestCase: open } },
    });
    const scrolled: Array<[Element, unknown]> = [];
    // The test's document lays nothing out and has no scrolling of its own.
    Element.prototype.scrollIntoView = vi.fn(function (this: Element, options?: unknown) {
      scrolled.push([this, options]);
    });
    try {
      appStore.set({ diagnosticsUnlocked: true });
      show(<DiagnosticsPage titleKey="route.diagnostics" />, '/diagnostics');
      act(() => button(text('diagnostics.manualStart')).click());
      await settle();
      const section = root.querySelector('[data-section=manual]');
      expect(scrolled).toEqual([[section, { block: 'nearest' }]]);
      expect(section?.lastElementChild?.textContent).toBe(`${text('diagnostics.manualDraftPath')}: /reports/r1-in-progress.txt`);
      act(() => root.querySelector<HTMLButtonElement>('[data-action=case-begin]')!.click());
      await settle();
      expect(root.querySelector('[data-field=open-case]')).not.toBeNull();
      expect(scrolled).toHaveLength(2);
    } finally {
      delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
    }
  });

  it('runs the proxy-only self test and shows its status, failure reason and result file', async () => {
    let answer: (value: unknown) => void = () => undefined;
    ipc = installMockIpc({ answers: { run_proxy_only_self_test: () => new Promise((resolve) => (answer = resolve)) } });
    appStore.set({ diagnosticsUnlocked: true });
    show(<DiagnosticsPage titleKey="route.diagnostics" />, '/diagnostics');
    const action = () => root.querySelector<HTMLButtonElement>('[data-action=self-test]')!;
    expect(action().textContent).toBe(text('diagnostics.selfTestRun'));
    act(() => action().click());
    await settle();
    expect(action().disabled).toBe(true);
    expect(button(text('diagnostics.run')).disabled).toBe(true);
    answer({ status: 'fail', failureReason: 'system_state_changed', resultPath: '/logs/proxy-only-selftest-result-1.log' });
    await settle();
    const field = (name: string) => root.querySelector(`[data-self-test-status] [data-field=${name}]`)?.textContent;
    expect(field('status')).toBe(`${text('diagnostics.selfTestStatus')}: ${text('diagnostics.status.fail')}`);
    expect(field('reason')).toBe(`${text('diagnostics.selfTestReason')}: ${text('diagnostics.selfTestReasons.systemStateChanged')}`);
    expect(field('result-path')).toBe(`${text('diagnostics.selfTestResultPath')}: /logs/proxy-only-selftest-result-1.log`);
    // The path runs left to right whatever the text around it.
    expect(root.querySelector('[data-field=result-path] bdi')?.getAttribute('dir')).toBe('ltr');
    expect(action().disabled).toBe(false);
    expect(field('old')).toBeUndefined();

    // The connection changes: the result stays, marked as of before; the same connection again makes it current.
    act(() => appStore.set({ runtimeUiPhase: 'connected', activeNodeId: 'n1' }));
    expect(root.querySelector('[data-self-test-status]')?.getAttribute('data-old')).toBe('true');
    expect(field('old')).toBe(text('diagnostics.selfTestStale'));
    act(() => appStore.set({ runtimeUiPhase: 'off', activeNodeId: null }));
    expect(field('old')).toBeUndefined();
    act(() => appStore.set({ proxyType: 'proxy' }));
    expect(field('old')).toBe(text('diagnostics.selfTestStale'));
  });

  it('offers the stopped manual session\'s report to open, and none while it records', async () => {
    ipc = installMockIpc({ answers: { open_diagnostic_report: null } });
    const session = { eventCount: 3, activeTestCase: null, reportId: 'r1', startedAt: '2026-12-18T10:00:00Z' };
    appStore.set({ diagnosticsUnlocked: true });
    diagnosticsStore.set({ manual: { ...session, active: true, reportPath: '/reports/r1-in-progress.txt' } });
    show(<DiagnosticsPage titleKey="route.diagnostics" />, '/diagnostics');
    const open = () => root.querySelector<HTMLButtonElement>('[data-action=open-manual-report]');
    expect(open()).toBeNull();

    act(() => diagnosticsStore.set({ manual: { ...session, active: false, reportPath: '/reports/r1.txt' } }));
    expect(open()?.textContent).toBe(text('diagnostics.openReport'));
    act(() => open()!.click());
    await settle();
    expect(ipc.calls.find((call) => call.command === 'open_diagnostic_report')?.args).toEqual({ path: '/reports/r1.txt' });
  });
});
