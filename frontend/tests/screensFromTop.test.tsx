// A screen opened from a scrolled one starts at its top: the content pane is
// the one part of the window that scrolls, and it is put back to the top
// once the new screen is drawn (its module loaded first, when it was not yet).
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { navigateTo } from '../src/flows/deepLinks';
import { ENGLISH_PACK } from '../src/i18n';
import { AppRouter } from '../src/router/AppRouter';
import { ROUTES } from '../src/router/paths';
import { appStore } from '../src/store/appState';
import { ACCOUNT, installDesktop, type Desktop } from './support/desktop';
import { resetPage } from './support/reset';

const EN = ENGLISH_PACK as Record<string, string>;
let desktop: Desktop;
let root: HTMLElement;
beforeEach(() => {
  resetPage();
  desktop = installDesktop({ session: ACCOUNT });
  root = document.createElement('div');
  document.body.append(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
  desktop.uninstall();
  resetPage();
});

const titleOf = (path: string) => EN[ROUTES.find((entry) => entry.path === path)!.titleKey];
const pane = () => root.querySelector<HTMLElement>('.layout-content')!;
async function shows(path: string): Promise<boolean> {
  for (let i = 0; i < 200; i += 1) {
    if (window.location.pathname === path && root.querySelector('main h1')?.textContent === titleOf(path)) return true;
    await act(() => new Promise((resolve) => setTimeout(resolve, 5)));
  }
  return false;
}

// From a screen scrolled down to the next one: by a sidebar link, or (for a
// screen the sidebar does not lead to) as a deep link opens it.
const MOVES: ReadonlyArray<readonly [string, string]> = [
  ['/setting', '/reset-password'],
  ['/setting', '/about'],
  ['/program-routing', '/nodes'],
  ['/about', '/setting'],
  ['/nodes', '/'],
];

describe('a newly opened screen', () => {
  it.each(MOVES)('from %s scrolled down, %s starts at its top', async (from, to) => {
    appStore.set({ initialized: true, auth: { ...ACCOUNT, authFrom: 'account' } });
    window.history.replaceState(null, '', from);
    act(() => render(<AppRouter />, root));
    expect(await shows(from)).toBe(true);
    pane().scrollTop = 355;
    expect(pane().scrollTop).toBe(355);
    const link = root.querySelector<HTMLAnchorElement>(`.sidebar a[href="${to}"]`);
    act(() => (link ? link.click() : navigateTo(to)));
    expect(await shows(to)).toBe(true);
    expect(pane().scrollTop).toBe(0);
  });

  it('keeps its offset while the same screen stays', async () => {
    appStore.set({ initialized: true, auth: { ...ACCOUNT, authFrom: 'account' } });
    window.history.replaceState(null, '', '/setting');
    act(() => render(<AppRouter />, root));
    expect(await shows('/setting')).toBe(true);
    pane().scrollTop = 200;
    act(() => appStore.set({ sidebarOpen: false }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(pane().scrollTop).toBe(200);
  });
});
