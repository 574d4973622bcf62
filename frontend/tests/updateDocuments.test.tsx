import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { applyCacheClearStatus, dismissCacheClearPanel } from '../src/flows/cacheClear';
import { POLICY_WINDOW, SEARCH_SITE_URL, openPolicy, openSearchSite, policyLink } from '../src/flows/documents';
import { closeHomeNotice, homeNoticeStore, maybeLoadHomeNotice, noticeParts, resetHomeNoticeForTests } from '../src/flows/homeNotice';
import { isSafeHttpsUrl } from '../src/flows/links';
import { checkForUpdate, compareVersions, evaluateUpdate, manualUpdateCheck, resetUpdateCheckForTests } from '../src/flows/updateCheck';
import { ENGLISH_PACK, setLanguage } from '../src/i18n';
import fa from '../src/i18n/packs/fa.json';
import { HomeNoticeDialog, UpdateDialogs } from '../src/scenes/FeatureDialogs';
import AboutPage from '../src/screens/AboutPage';
import { appStore } from '../src/store/appState';
import { startAuthEpoch } from '../src/store/session';
import { cacheClearStatus } from './support/cacheClear';
import { ACCOUNT, installDesktop } from './support/desktop';
import type { MockIpc } from './support/mockIpc';
import { resetPage } from './support/reset';
import { screenRoot } from './support/screen';

const screen = screenRoot();
const { settle } = screen;
const show = (element: preact.JSX.Element) => screen.show(element);

const EN = ENGLISH_PACK as Record<string, string>;
const FA = fa as Record<string, string>;
const INVALID = EN['update.metadataInvalid'];

let ipc: MockIpc | null = null;
beforeEach(() => {
  resetPage();
  resetUpdateCheckForTests();
  resetHomeNoticeForTests();
});
afterEach(() => {
  ipc?.uninstall();
  ipc = null;
});

const buttons = () => Array.from(screen.root.querySelectorAll('button')).map((b) => b.textContent);

/** A desktop whose service answers the given paths, with the window commands. */
function desktop(service: Record<string, unknown>): MockIpc {
  const shell = installDesktop({ service });
  for (const command of ['open_url_window', 'close_url_window', 'open_external_url']) shell.answer(command, null);
  return shell;
}
const envelope = (data: unknown) => ({ code: 200, msg: '', data });
const windowsEntry = (entry: Record<string, unknown>) => ({ windows: entry });

describe('the update check', () => {
  it.each([
    ['same version', { version: '1.1.145' }, { latest: true, force: false, url: null }],
    ['no version: the current one', {}, { latest: true, server: '1.1.145' }],
    ['older', { version: ' 1.1.9 ', download_url: 'http://x.example/' }, { latest: true, server: '1.1.9', url: null }],
    ['newer with a link', { version: '1.2.0', download_url: ' https://dl.example/app.exe ' }, { latest: false, url: 'https://dl.example/app.exe' }],
    ['a positive fourth part is newer', { version: '1.1.145.1', download_url: 'https://dl.example/' }, { latest: false }],
    ['a zero fourth part is not', { version: '1.1.145.0', download_url: 'https://dl.example/' }, { latest: true }],
    ['forced with a link', { version: '2.0.0', download_url: 'https://dl.example/', force: true }, { force: true }],
    ['force on the latest counts for nothing', { version: '1.1.145', download_url: 'https://dl.example/', force: true }, { force: false }],
  ])('%s', (_case, entry, expected) => {
    expect(evaluateUpdate(windowsEntry(entry), '1.1.145', 'win32', null)).toMatchObject(expected);
  });

  it.each([
    ['two parts', { version: '1.2', download_url: 'https://dl.example/' }],
    ['five parts', { version: '1.2.3.4.5', download_url: 'https://dl.example/' }],
    ['letters', { version: '1.2.0-beta', download_url: 'https://dl.example/' }],
    ['an http link with an update', { version: '1.2.0', download_url: 'http://dl.example/' }],
    ['a link with credentials', { version: '1.2.0', download_url: 'https://user:pw@dl.example/' }],
    ['no link with an update', { version: '1.2.0' }],
  ])('fails on %s', (_case, entry) => {
    expect(() => evaluateUpdate(windowsEntry(entry), '1.1.145', 'win32', null)).toThrow(INVALID);
  });

  it('compares part by part, reads the macOS entry on macOS and keeps a skipped version only while it is offered', () => {
    expect(compareVersions('1.10.0', '1.9.9')).toBeGreaterThan(0);
    expect(compareVersions('1.1.145', '1.1.145.0')).toBe(0);
    const data = { windows: { version: '1.2.0', download_url: 'https://w.example/' }, macos: { version: '1.3.0', download_url: 'https://m.example/' } };
    expect(evaluateUpdate(data, '1.1.145', 'darwin', null)).toMatchObject({ server: '1.3.0', url: 'https://m.example/' });
    expect(evaluateUpdate(data, '1.1.145', 'win32', '1.2.0').dismissedVersion).toBe('1.2.0');
    expect(evaluateUpdate(data, '1.1.145', 'win32', '1.1.200').dismissedVersion).toBeNull();
    expect(() => evaluateUpdate(data, '1.1', 'win32', null)).toThrow(INVALID);
  });

  it('asks directly, keeps only the latest request and records a failure without showing it', async () => {
    const answers: Array<(value: unknown) => void> = [];
    ipc = desktop({ '/api/v1/passport/comm/checkAppUpdate': () => new Promise((resolve) => answers.push(resolve)) });
    const first = checkForUpdate();
    await settle();
    const second = checkForUpdate();
    await settle();
    answers[1]!(envelope(windowsEntry({ version: '1.1.145' })));
    answers[0]!(envelope(windowsEntry({ version: '9.0.0', download_url: 'https://dl.example/' })));
    expect(await first).toBe(false);
    expect(await second).toBe(true);
    expect(appStore.get().versionInfo).toMatchObject({ latest: true, server: '1.1.145' });
    const call = ipc.calls.find((c) => c.command === 'perform_api_request')!.args as { payload: Record<string, unknown> };
    expect(call.payload).toMatchObject({ method: 'GET', networkMode: 'direct', intent: 'directRead' });

    ipc.answer('perform_api_request', { code: 200, msg: '', data: windowsEntry({ version: '1.2' }) });
    await checkForUpdate();
    expect(appStore.get().versionInfo).toMatchObject({ checkFailed: true, lastError: INVALID });
    expect(appStore.get().notice).toBeNull();
    await manualUpdateCheck();
    expect(appStore.get().notice?.text).toBe(INVALID);
  });
});

describe('the update dialogs and About', () => {
  const offered = { current: '1.1.145', server: '1.2.0', latest: false, url: 'https://dl.example/app.exe', checkedAt: 'x' };

  it.each([
    ['EN', EN],
    ['FA', FA],
  ])('offer an update in %s with download and skip, and About shows the version line', async (code, pack) => {
    await setLanguage(code as 'EN' | 'FA');
    ipc = desktop({});
    appStore.set((s) => ({ language: code as 'EN' | 'FA', versionInfo: { ...s.versionInfo, ...offered } }));
    show(
      <>
        <UpdateDialogs />
        <AboutPage titleKey="route.about" />
      </>,
    );
    expect(screen.root.querySelector('[data-scene="update-offer"] h2')?.textContent).toBe(pack['about.newVersionNotice']);
    expect(screen.root.querySelector('[data-field="version-change"]')?.textContent).toBe('v1.1.145 -> v1.2.0');
    expect(screen.root.querySelector('[data-action="version-line"]')?.textContent).toBe('v1.1.145');
    act(() => (Array.from(screen.root.querySelectorAll('[data-scene="update-offer"] button')) as HTMLButtonElement[])[0]!.click());
    expect(appStore.get().versionInfo.dismissedVersion).toBe('1.2.0');
    expect(appStore.get().notice?.text).toBe(pack['about.skipUpdateNotice']);
    expect(screen.root.querySelector('[data-scene="update-offer"]')).toBeNull();
    await setLanguage('EN');
  });

  it.each([
    ['EN', EN],
    ['FA', FA],
  ])('force an update in %s with only the download, which opens outside', async (code, pack) => {
    await setLanguage(code as 'EN' | 'FA');
    ipc = desktop({});
    appStore.set((s) => ({ language: code as 'EN' | 'FA', versionInfo: { ...s.versionInfo, ...offered, force: true } }));
    show(<UpdateDialogs />);
    const dialog = screen.root.querySelector('[data-scene="update-force"]')!;
    expect(dialog.querySelector('h2')?.textContent).toBe(pack['update.force.title']);
    expect(dialog.querySelector('p')?.textContent).toBe(pack['update.force.description']!.replace('{current}', '1.1.145').replace('{server}', '1.2.0'));
    expect(buttons()).toEqual([pack['update.force.download']]);
    act(() => screen.root.querySelector('button')!.click());
    await settle();
    expect(ipc.calls.filter((c) => c.command === 'open_external_url').map((c) => c.args)).toEqual([{ url: 'https://dl.example/app.exe' }]);
    expect(screen.root.querySelector('[data-scene="update-force"]')).not.toBeNull();
    await setLanguage('EN');
  });

  it('checks from About and shows that no update is available', async () => {
    ipc = desktop({ '/api/v1/passport/comm/checkAppUpdate': envelope(windowsEntry({ version: '1.1.145' })) });
    show(<AboutPage titleKey="route.about" />);
    act(() => (Array.from(screen.root.querySelectorAll('button')).find((b) => b.textContent === EN['about.checkUpdate']) as HTMLButtonElement).click());
    await settle();
    expect(appStore.get().notice?.text).toBe(EN['about.latestNotice']);
    expect(screen.root.querySelector('[data-field="update-state"]')?.textContent).toBe(EN['about.latest']);
  });
});

describe('documents and links', () => {
  it.each([
    ['both', { privacy: 'https://a.example/privacy', user: 'https://a.example/terms' }, 'privacy', 'https://a.example/privacy'],
    ['privacy from the agreement', { privacy: '', user: 'https://a.example/user-policy.html' }, 'privacy', 'https://a.example/privacy-policy.html'],
    ['agreement from the privacy policy', { privacy: 'https://a.example/doc?k=privacy_policy', user: '' }, 'user', 'https://a.example/doc?k=user_policy'],
    ['a link without the pattern', { privacy: '', user: 'https://a.example/terms' }, 'privacy', null],
    ['neither', { privacy: '', user: '' }, 'user', null],
  ])('the link when %s', (_case, policy, kind, expected) => {
    expect(policyLink(kind as 'privacy' | 'user', policy)).toBe(expected);
  });

  it.each([
    ['https://a.example/x', true],
    ['http://a.example/x', false],
    ['https://u:p@a.example/', false],
    ['https://u@a.example/', false],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['not a url', false],
  ])('%s is a sound https address: %s', (url, sound) => {
    expect(isSafeHttpsUrl(url)).toBe(sound);
  });

  it('opens a policy in its own window after closing the old one, loading the texts when the link is missing', async () => {
    ipc = desktop({ '/miniapi/passport/auth/protocol': envelope({ 'zh-CN': { privacy_policy: 'https://a.example/zh' }, 'fa-IR': {}, 'en-US': { user_policy: 'https://a.example/en/user-policy' } }) });
    await openPolicy('privacy');
    const windows = ipc.calls.filter((c) => c.command.endsWith('url_window'));
    expect(windows).toEqual([
      { command: 'close_url_window', args: { id: 'privacy' } },
      { command: 'open_url_window', args: { id: 'privacy', url: 'https://a.example/en/privacy-policy', ...POLICY_WINDOW, title: EN['policy.privacy'] } },
    ]);
    expect(POLICY_WINDOW).toEqual({ width: 760, height: 820 });
    expect(ipc.commands()).not.toContain('open_external_url');
  });

  it('refuses a policy link that is not a sound https address', async () => {
    ipc = desktop({});
    appStore.set({ policy: { privacy: 'http://a.example/privacy', user: 'https://a.example/user', tg: '' } });
    await expect(openPolicy('privacy')).rejects.toThrow(EN['policy.unavailable']);
    expect(ipc.commands()).not.toContain('open_url_window');
    expect(ipc.commands()).not.toContain('open_external_url');
  });

  it('opens the search site outside', async () => {
    ipc = desktop({});
    openSearchSite();
    await settle();
    expect(ipc.calls.filter((c) => c.command === 'open_external_url').map((c) => c.args)).toEqual([{ url: SEARCH_SITE_URL }]);
    expect(SEARCH_SITE_URL).toBe('https://search.example');
  });
});

describe('the home notice', () => {
  it.each([
    ['plain text', [{ text: 'plain text' }]],
    ['see https://a.example/x.', [{ text: 'see ' }, { link: 'https://a.example/x' }, { text: '.' }]],
    ['<a href="javascript:x">http://b.example</a>', [{ text: '<a href="javascript:x">' }, { link: 'http://b.example' }, { text: '</a>' }]],
    ['ftp://c.example and mailto:x@y.example', [{ text: 'ftp://c.example and mailto:x@y.example' }]],
  ])('cuts "%s" into text and links', (content, parts) => {
    expect(noticeParts(content)).toEqual(parts);
  });

  const ready = () => {
    appStore.set({
      auth: { ...ACCOUNT, authFrom: 'account' as const },
      remoteSessionReady: true,
      remoteDataReady: true,
      securityPosture: { checked: true, blocked: false, findings: [], checkedAt: null },
    });
  };
  const NOTICE = envelope({ status: 1, notice: { notice_title: 'Maintenance', content: 'Read <b>https://a.example/n</b> now' } });

  it('asks once when signed in and ready, shows the content as text with links opening outside, and stays closed', async () => {
    ipc = desktop({ '/miniapi/user/notice/details': NOTICE });
    await maybeLoadHomeNotice();
    expect(ipc.calls.filter((c) => c.command === 'perform_api_request')).toHaveLength(0);
    ready();
    await maybeLoadHomeNotice();
    await maybeLoadHomeNotice();
    const asks = ipc.calls.filter((c) => c.command === 'perform_api_request');
    expect(asks).toHaveLength(1);
    expect((asks[0]!.args as { payload: Record<string, unknown> }).payload).toMatchObject({ url: '/miniapi/user/notice/details', intent: 'directRead' });
    show(<HomeNoticeDialog />);
    expect(screen.root.querySelector('h2')?.textContent).toBe('Maintenance');
    expect(screen.root.querySelector('b')).toBeNull();
    const links = screen.root.querySelectorAll('.home-notice-content a');
    expect(Array.from(links).map((a) => a.getAttribute('href'))).toEqual(['https://a.example/n']);
    expect(screen.root.querySelector('.home-notice-content')?.textContent).toBe('Read <b>https://a.example/n</b> now');
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    act(() => void links[0]!.dispatchEvent(click));
    expect(click.defaultPrevented).toBe(true);
    await settle();
    expect(ipc.calls.filter((c) => c.command === 'open_external_url').map((c) => c.args)).toEqual([{ url: 'https://a.example/n' }]);
    act(() => closeHomeNotice());
    expect(appStore.get().homeNoticeShown).toBe(true);
    expect(screen.root.querySelector('[data-scene="home-notice"]')).toBeNull();
  });

  it('a notice the person closed is not shown at a later start; a changed one is', async () => {
    const answers = [NOTICE, NOTICE, envelope({ status: 1, notice: { notice_title: 'Maintenance', content: 'Read https://a.example/n tonight' } })];
    ipc = desktop({ '/miniapi/user/notice/details': () => answers.shift() });
    const start = async () => {
      // A later start: a new page life, the same storage.
      resetHomeNoticeForTests();
      appStore.set({ homeNoticeShown: false });
      ready();
      await maybeLoadHomeNotice();
      return homeNoticeStore.get().notice;
    };
    expect((await start())?.title).toBe('Maintenance');
    closeHomeNotice();
    expect(await start()).toBeNull();
    expect((await start())?.content).toBe('Read https://a.example/n tonight');
  });

  it('waits while the cache-clear panel is open: a relaunched client shows the result of the clear first', () => {
    homeNoticeStore.set({ notice: { title: 'Maintenance', content: 'x' } });
    applyCacheClearStatus(cacheClearStatus({ phase: 'completed', workerActive: false, generation: 0 }));
    show(<HomeNoticeDialog />);
    expect(screen.root.querySelector('[data-scene="home-notice"]')).toBeNull();
    act(() => dismissCacheClearPanel());
    expect(screen.root.querySelector('[data-scene="home-notice"] h2')?.textContent).toBe('Maintenance');
  });

  it('drops a notice whose epoch passed, and shows nothing without status or content; the title falls back', async () => {
    let release: (value: unknown) => void = () => undefined;
    ipc = desktop({ '/miniapi/user/notice/details': () => new Promise((resolve) => (release = resolve)) });
    ready();
    const load = maybeLoadHomeNotice();
    await settle();
    startAuthEpoch();
    release(NOTICE);
    await load;
    expect(homeNoticeStore.get().notice).toBeNull();

    for (const [data, shown] of [
      [{ status: 0, notice: { content: 'x' } }, null],
      [{ status: 1, notice: { content: '  ' } }, null],
      [{ status: true, notice: { content: 'x' } }, { title: EN['notice.title'], content: 'x' }],
      [{ status: 1, notice: { title: 'T', notice_title: 'N', content: 'x' } }, { title: 'T', content: 'x' }],
    ] as const) {
      resetHomeNoticeForTests();
      ready();
      ipc.answer('perform_api_request', envelope(data));
      await maybeLoadHomeNotice();
      expect(homeNoticeStore.get().notice).toEqual(shown);
    }
  });
});
