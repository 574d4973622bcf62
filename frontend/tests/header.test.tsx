// The header as a person sees it: its controls draw their own icons, so that
// none shows a missing or odd glyph where the machine's fonts lack one.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { Layout } from '../src/layout/Layout';
import { appStore } from '../src/store/appState';
import { DEVICE } from './support/desktop';
import { resetPage } from './support/reset';
import { screenRoot } from './support/screen';

const screen = screenRoot();
beforeEach(() => resetPage());
afterEach(() => resetPage());

describe('the header', () => {
  it('draws the search button as a picture named Search, not as a text glyph', () => {
    appStore.set({ initialized: true, auth: DEVICE as never });
    window.history.replaceState(null, '', '/');
    screen.show(<Layout>{null}</Layout>);
    const search = screen.root.querySelector<HTMLButtonElement>('.layout-header button[aria-label="Search"]');
    expect(search).not.toBeNull();
    expect(search!.querySelector('svg')).not.toBeNull();
    expect(search!.textContent?.trim()).toBe('');
  });
});
