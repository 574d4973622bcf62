import { render } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
import { ROUTES, SCREEN_LOADERS } from '../src/router/routes';
import { AppRouter } from '../src/router/AppRouter';
import { translate } from '../src/i18n';
import { appStore } from '../src/store/appState';
import { resetPage } from './support/reset';

afterEach(() => {
  document.body.innerHTML = '';
  resetPage();
});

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
      expect(await shownTitle(path)).toBe(translate('EN', titleKey));
    },
  );

  it('diagnostics show while unlocked; locked, the route goes to About with a notice', async () => {
    expect(await shownTitle('/diagnostics')).toBe(translate('EN', 'route.about'));
    expect(window.location.pathname).toBe('/about-us');
    expect(appStore.get().notice?.text).toBe(translate('EN', 'diagnostics.unlock.required'));
    appStore.set({ diagnosticsUnlocked: true });
    expect(await shownTitle('/diagnostics')).toBe(translate('EN', 'route.diagnostics'));
  });

  it('shows Home for an unknown path', async () => {
    expect(await shownTitle('/no-such-screen')).toBe(translate('EN', 'route.home'));
  });
});
