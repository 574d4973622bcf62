import { render } from 'preact';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ROUTES } from '../src/router/paths';
import { SCREEN_LOADERS } from '../src/router/routes';
import { AppRouter } from '../src/router/AppRouter';
import { translate } from '../src/i18n';
import { appStore } from '../src/store/appState';
import { ACCOUNT, DEVICE, installDesktop, type Desktop } from './support/desktop';
import { resetPage } from './support/reset';

let desktop: Desktop | null = null;
beforeEach(() => {
  resetPage();
});
afterEach(() => {
  desktop?.uninstall();
  desktop = null;
  document.body.innerHTML = '';
  resetPage();
});

const waitFor = async (condition: () => boolean) => {
  for (let i = 0; i < 200 && !condition(); i++) await new Promise((resolve) => setTimeout(resolve, 5));
  return condition();
};

async function shownTitle(url: string): Promise<string | null> {
  const root = document.createElement('div');
  document.body.append(root);
  window.history.replaceState(null, '', url);
  render(<AppRouter />, root);
  for (let i = 0; i < 50 && !root.querySelector('h1'); i++) await new Promise((resolve) => setTimeout(resolve, 5));
  const title = root.querySelector('h1')?.textContent ?? null;
  render(null, root);
  return title;
}

describe('the route table', () => {
  it('holds the main window routes with their guards', () => {
    const guards = Object.fromEntries(ROUTES.map((entry) => [entry.path, entry.guard]));
    expect(guards).toEqual({
      '/': 'none', '/login': 'none', '/signup': 'none', '/forget-password': 'none', '/nodes': 'session',
      '/program-routing': 'none', '/plans': 'account', '/orders': 'account', '/invite': 'account',
      '/invite-history': 'account', '/general-settings': 'none', '/mode': 'none', '/mode_switching': 'none',
      '/type': 'none', '/type_switching': 'none', '/language': 'none', '/language_switching': 'none',
      '/setting': 'none', '/reset-password': 'account', '/about': 'none', '/about-us': 'none',
      '/diagnostics': 'unlocked', '/document-viewer': 'none',
    });
    expect(ROUTES.filter((entry) => !entry.layout).map((entry) => entry.path)).toEqual(['/document-viewer']);
  });

  it('gives every screen a module of its own', async () => {
    const modules = await Promise.all(Object.values(SCREEN_LOADERS).map((load) => load()));
    expect(new Set(modules.map((module) => module.default)).size).toBe(modules.length);
  });

  it.each(ROUTES.filter((entry) => entry.guard !== 'unlocked').map((entry) => [entry.path, entry.titleKey]))(
    '%s shows its title',
    async (path, titleKey) => {
      // Every sign-in guard passes: an account session.
      appStore.set({ initialized: true, auth: ACCOUNT as never });
      expect(await shownTitle(path)).toBe(translate('EN', titleKey));
    },
  );

  it('diagnostics show while unlocked; locked, the route goes to About with a notice once the page knows', async () => {
    // A page started afresh on the screen: nothing until its start read the state.
    expect(await shownTitle('/diagnostics')).toBeNull();
    expect(window.location.pathname).toBe('/diagnostics');
    expect(appStore.get().notice).toBeNull();
    appStore.set({ initialized: true });
    expect(await shownTitle('/diagnostics')).toBe(translate('EN', 'route.about'));
    expect(window.location.pathname).toBe('/about-us');
    expect(appStore.get().notice?.text).toBe(translate('EN', 'diagnostics.unlock.required'));
    appStore.set({ diagnosticsUnlocked: true });
    expect(await shownTitle('/diagnostics')).toBe(translate('EN', 'route.diagnostics'));
  });

  it('a guarded route shows nothing until the page knows the session', async () => {
    expect(await shownTitle('/plans')).toBeNull();
    expect(window.location.pathname).toBe('/plans');
  });

  it('"/plans" as a visitor lands on the sign-in screen and comes back after an account sign-in', async () => {
    desktop = installDesktop({ session: DEVICE });
    desktop.answer('native_account_login', ACCOUNT);
    appStore.set({ initialized: true, auth: DEVICE as never, deviceInfo: { ...appStore.get().deviceInfo, deviceId: 'dev-1' } });
    const root = document.createElement('div');
    document.body.append(root);
    window.history.replaceState(null, '', '/plans');
    render(<AppRouter />, root);
    expect(await waitFor(() => root.querySelector('form input[name="identifier"]') !== null)).toBe(true);
    expect(window.location.pathname + window.location.search).toBe('/login?returnTo=%2Fplans');
    const type = (name: string, value: string) => {
      const input = root.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    };
    type('identifier', 'alice2024');
    type('password', 'secret123');
    const policy = root.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
    policy.checked = true;
    policy.dispatchEvent(new Event('change', { bubbles: true }));
    await new Promise((resolve) => setTimeout(resolve, 10));
    root.querySelector<HTMLFormElement>('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    expect(await waitFor(() => window.location.pathname === '/plans')).toBe(true);
    expect(appStore.get().auth).toEqual(ACCOUNT);
    expect(desktop.calls.find((call) => call.command === 'native_account_login')?.args).toEqual({
      username: 'alice2024',
      email: null,
      password: 'secret123',
    });
    render(null, root);
  });

  // The window opens the page on its entry file; a page loaded again on a
  // screen's address stands there: either way its sidebar entry is marked.
  it.each([
    ['/index.html', '/', 'route.home'],
    ['/setting', '/setting', 'route.setting'],
    ['/diagnostics', '/diagnostics', 'route.diagnostics'],
  ])('opened on %s it stands on its screen with %s marked', async (address, entry, titleKey) => {
    appStore.set({ initialized: true, diagnosticsUnlocked: true });
    window.history.replaceState(null, '', address);
    const root = document.createElement('div');
    document.body.append(root);
    render(<AppRouter />, root);
    expect(await waitFor(() => root.querySelector('main h1') !== null)).toBe(true);
    expect(root.querySelector('main h1')?.textContent).toBe(translate('EN', titleKey));
    const marked = [...root.querySelectorAll('.sidebar a[aria-current=page]')].map((link) => link.getAttribute('href'));
    expect(marked).toEqual([entry]);
    render(null, root);
  });

  it('shows Home for an unknown path', async () => {
    expect(await shownTitle('/no-such-screen')).toBe(translate('EN', 'route.home'));
  });
});
