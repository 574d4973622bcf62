// The dialogs as a keyboard meets them: each modal dialog and question takes
// the focus when it opens, keeps Tab inside, closes on Escape as its cancel
// does (the forced update never), and gives the focus back to what opened
// it; of two dialogs only the one on top answers. The identity menu closes on
// Escape, on a press outside it and on a change of screen.
import { act } from 'preact/test-utils';
import { useLocation } from 'preact-iso';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cacheClearStore } from '../src/flows/cacheClear';
import { closeMainWindow } from '../src/flows/guardedExit';
import { homeNoticeStore } from '../src/flows/homeNotice';
import { ENGLISH_PACK } from '../src/i18n';
import { Layout } from '../src/layout/Layout';
import { CacheClearPanel } from '../src/scenes/CacheClearPanel';
import { SecurityBlockScene } from '../src/scenes/SecurityBlockScene';
import { HomeNoticeDialog, UpdateDialogs } from '../src/scenes/FeatureDialogs';
import { TrayNoticeDialog } from '../src/scenes/TrayNoticeDialog';
import { appStore } from '../src/store/appState';
import { ACCOUNT } from './support/desktop';
import { resetPage } from './support/reset';
import { screenRoot } from './support/screen';

const screen = screenRoot();
const EN = ENGLISH_PACK as Record<string, string>;
beforeEach(() => resetPage());
afterEach(() => resetPage());

const find = (css: string, label?: string) =>
  Array.from(screen.root.querySelectorAll<HTMLElement>(css)).find((e) => label === undefined || e.textContent?.trim() === label) ?? null;

/** A key pressed where the focus is, as the browser delivers it. */
function press(key: string, shiftKey = false): void {
  const target = document.activeElement ?? document.body;
  act(() => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true }));
  });
}

/** A control activated from the keyboard: focused, then clicked. */
function activate(element: HTMLElement | null): void {
  expect(element).not.toBeNull();
  act(() => {
    element!.focus();
    element!.click();
  });
}

const offered = { current: '1.1.145', server: '1.2.0', latest: false, url: 'https://dl.example/app.exe', checkedAt: 'x' };

interface DialogCase {
  name: string;
  /** Shows the dialog; the element that opened it, when one did. */
  open: () => Promise<HTMLElement | null>;
  dialog: string;
  /** The control the focus lands on. */
  first: string;
  closed: () => boolean;
}

/** A button to open a dialog from, as a page's control opens it. */
function opener(onOpen: () => void): HTMLElement {
  const button = document.createElement('button');
  button.textContent = 'open';
  button.addEventListener('click', onOpen);
  document.body.append(button);
  return button;
}

const CASES: DialogCase[] = [
  {
    name: 'the welcome notice',
    open: async () => {
      screen.show(<HomeNoticeDialog />);
      act(() => homeNoticeStore.set({ notice: { title: 'Welcome', content: 'See https://news.example for more.' } }));
      await screen.settle();
      return null;
    },
    dialog: '[data-scene="home-notice"] [role="dialog"]',
    first: EN['common.close']!,
    closed: () => homeNoticeStore.get().notice === null && appStore.get().homeNoticeShown,
  },
  {
    name: 'the sign-out question',
    open: async () => {
      appStore.set({ initialized: true, auth: { ...ACCOUNT, authFrom: 'account' }, user: { ...appStore.get().user, username: 'alice' } });
      window.history.replaceState(null, '', '/');
      screen.show(<Layout>{null}</Layout>);
      activate(find('.identity-chip'));
      const signOut = find('.identity-actions button', EN['setting.logout']);
      activate(signOut);
      await screen.settle();
      return signOut;
    },
    dialog: '.identity [role="alertdialog"]',
    first: EN['common.cancel']!,
    closed: () => find('.identity [role="alertdialog"]') === null && find('.identity-menu') !== null,
  },
  {
    name: 'the offered update',
    open: async () => {
      appStore.set((s) => ({ versionInfo: { ...s.versionInfo, ...offered } }));
      screen.show(<UpdateDialogs />);
      await screen.settle();
      return null;
    },
    dialog: '[data-scene="update-offer"] [role="dialog"]',
    first: EN['about.skipUpdate']!,
    // Closed for now, not skipped for good.
    closed: () => find('[data-scene="update-offer"]') === null && appStore.get().versionInfo.dismissedVersion === null,
  },
  {
    name: 'the tray notice',
    open: async () => {
      screen.show(<TrayNoticeDialog />);
      const button = opener(() => void closeMainWindow());
      activate(button);
      await screen.settle();
      return button;
    },
    dialog: '[data-scene="tray-notice"] [role="alertdialog"]',
    first: EN['common.cancel']!,
    closed: () => find('[data-scene="tray-notice"]') === null,
  },
  {
    name: 'the failed cache clear',
    open: async () => {
      screen.show(<CacheClearPanel />);
      act(() => cacheClearStore.set({ requestError: true, errorMessage: 'cache_clear_failed' }));
      await screen.settle();
      return null;
    },
    dialog: '[data-scene="cache-clear"]',
    first: EN['common.retry']!,
    closed: () => find('[data-scene="cache-clear"]') === null,
  },
];

describe('a modal dialog and the keyboard', () => {
  it.each(CASES.map((c) => [c.name, c] as const))('%s takes the focus, keeps Tab inside, closes on Escape and gives the focus back', async (_, c) => {
    const from = await c.open();
    const dialog = find(c.dialog);
    expect(dialog).not.toBeNull();
    const controls = Array.from(dialog!.querySelectorAll<HTMLElement>('button, a[href]'));
    expect(controls.length).toBeGreaterThan(0);
    expect(document.activeElement?.textContent?.trim()).toBe(c.first);
    // Tab from the last control comes back to the first, Shift+Tab from the first goes to the last.
    act(() => controls[controls.length - 1]!.focus());
    press('Tab');
    expect(document.activeElement).toBe(controls[0]);
    press('Tab', true);
    expect(document.activeElement).toBe(controls[controls.length - 1]);
    // A focus that reaches the page behind is taken back into the dialog.
    const behind = opener(() => undefined);
    act(() => behind.focus());
    expect(dialog!.contains(document.activeElement)).toBe(true);
    behind.remove();
    press('Escape');
    await screen.settle();
    expect(c.closed()).toBe(true);
    if (from) expect(document.activeElement).toBe(from);
  });

  it('the forced update takes the focus and stays on Escape', async () => {
    appStore.set((s) => ({ versionInfo: { ...s.versionInfo, ...offered, force: true } }));
    screen.show(<UpdateDialogs />);
    await screen.settle();
    expect(document.activeElement?.textContent).toBe(EN['update.force.download']);
    press('Escape');
    press('Tab');
    await screen.settle();
    expect(find('[data-scene="update-force"]')).not.toBeNull();
    expect(document.activeElement?.textContent).toBe(EN['update.force.download']);
  });

  it('the security block holds the focus over the interface and stays on Escape', async () => {
    appStore.set({ securityBlocked: true, securityPosture: { checked: true, blocked: true, findings: [], checkedAt: 'x' } as never });
    screen.show(
      <>
        <Layout>{null}</Layout>
        <SecurityBlockScene />
      </>,
    );
    await screen.settle();
    const scene = find('[data-scene="security-block"]')!;
    expect(scene.contains(document.activeElement)).toBe(true);
    act(() => find('.sidebar a')!.focus());
    expect(scene.contains(document.activeElement)).toBe(true);
    press('Escape');
    await screen.settle();
    expect(find('[data-scene="security-block"]')).not.toBeNull();
  });

  it('of two dialogs only the one on top takes the keys, then the one below has the focus', async () => {
    appStore.set((s) => ({ versionInfo: { ...s.versionInfo, ...offered } }));
    screen.show(
      <>
        <HomeNoticeDialog />
        <UpdateDialogs />
      </>,
    );
    act(() => homeNoticeStore.set({ notice: { title: 'Welcome', content: 'Hello.' } }));
    await screen.settle();
    expect(find('[data-scene="update-offer"]')?.contains(document.activeElement)).toBe(true);
    press('Escape');
    await screen.settle();
    expect(find('[data-scene="update-offer"]')).toBeNull();
    expect(find('[data-scene="home-notice"]')).not.toBeNull();
    expect(document.activeElement?.textContent).toBe(EN['common.close']);
    press('Escape');
    await screen.settle();
    expect(find('[data-scene="home-notice"]')).toBeNull();
  });
});

describe('the identity menu', () => {
  let go: ((path: string) => void) | null = null;
  function Navigator() {
    go = useLocation().route;
    return null;
  }
  const showMenu = () => {
    appStore.set({ initialized: true, auth: { ...ACCOUNT, authFrom: 'account' } });
    window.history.replaceState(null, '', '/');
    screen.show(
      <Layout>
        <Navigator />
      </Layout>,
    );
    activate(find('.identity-chip'));
    expect(find('.identity-menu')).not.toBeNull();
  };

  it('closes on Escape with the focus back on the chip', async () => {
    showMenu();
    act(() => find('.identity-actions button')!.focus());
    press('Escape');
    await screen.settle();
    expect(find('.identity-menu')).toBeNull();
    expect(document.activeElement).toBe(find('.identity-chip'));
  });

  it('closes on a press outside it, not on one inside', async () => {
    showMenu();
    act(() => {
      find('.identity-menu h3')!.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    });
    expect(find('.identity-menu')).not.toBeNull();
    act(() => {
      find('.layout-content')!.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    });
    await screen.settle();
    expect(find('.identity-menu')).toBeNull();
  });

  it('closes when another screen opens', async () => {
    showMenu();
    act(() => go!('/nodes'));
    await screen.settle();
    expect(find('.identity-menu')).toBeNull();
  });
});
