// The header as a person sees it: its controls draw their own icons, so that
// none shows a missing or odd glyph where the machine's fonts lack one.
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { t } from '../src/i18n';
import { firstSentence, Layout } from '../src/layout/Layout';
import { appStore } from '../src/store/appState';
import { ACCOUNT, DEVICE } from './support/desktop';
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

  it('right after a sign-in shows no name of the visitor\'s record, then the account\'s own', () => {
    // The device session's record: its user name is the device's id.
    const visitor = { userId: 'f8c7f5cc-1111', username: 'f8c7f5cc-2222', email: null, allow: 'free', userType: 'visitor', expiredAt: null };
    appStore.set({ initialized: true, auth: { ...ACCOUNT, authFrom: 'account' } as never, user: visitor });
    window.history.replaceState(null, '', '/');
    screen.show(<Layout>{null}</Layout>);
    const chip = () => screen.root.querySelector<HTMLButtonElement>('.identity-chip')!;
    expect(chip().textContent).toBe('Registered user');
    act(() => appStore.set({ user: { ...visitor, userId: '42', username: 'newcomer', userType: 'free' } }));
    expect(chip().querySelector('.identity-name')?.textContent).toBe('newcomer');
  });

  it('says in the chip that the service cannot be reached, with the system\'s words under Details in its menu', () => {
    const unreachable = t('api.serviceUnreachable');
    appStore.set({ initialized: true, auth: DEVICE as never, serviceFailure: unreachable, serviceFailureDetail: t('api.networkError') });
    window.history.replaceState(null, '', '/');
    screen.show(<Layout>{null}</Layout>);
    const chip = screen.root.querySelector<HTMLButtonElement>('.identity-chip')!;
    expect(chip.querySelector('.identity-name')?.textContent).toBe('Visitor');
    // The chip says its first sentence, the menu all of it.
    expect(chip.querySelector('.identity-problem')?.textContent).toBe('The Pyrrox service cannot be reached.');
    act(() => {
      chip.focus();
      chip.click();
    });
    const menu = screen.root.querySelector('.identity-menu')!;
    expect(menu.querySelector('p.identity-problem')?.textContent).toBe(unreachable);
    expect(menu.querySelector('details summary')?.textContent).toBe(t('startup.recoveryDetails'));
    expect(menu.querySelector('[data-field="service-failure-detail"]')?.textContent).toBe('Network request failed.');
  });
});

describe('the chip\'s first sentence', () => {
  it.each([
    ['The Pyrrox service cannot be reached. Check your connection; Pyrrox retries by itself.', 'The Pyrrox service cannot be reached.'],
    ['تعذّر الوصول إلى خدمة Pyrrox. تحقّق من اتصالك؛ يعيد Pyrrox المحاولة من تلقاء نفسه.', 'تعذّر الوصول إلى خدمة Pyrrox.'],
    ['无法连接 Pyrrox 服务。请检查网络。', '无法连接 Pyrrox 服务。'],
    ['Network request failed.', 'Network request failed.'],
    ['v1.2.3 is out', 'v1.2.3 is out'],
  ])('%s', (text, first) => {
    expect(firstSentence(text)).toBe(first);
  });
});
