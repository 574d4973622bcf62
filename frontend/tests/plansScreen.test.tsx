import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ENGLISH_PACK } from '../src/i18n';
import PlansPage from '../src/screens/PlansPage';
import { appStore } from '../src/store/appState';
import { ACCOUNT, installDesktop, type Desktop } from './support/desktop';
import { resetPage } from './support/reset';
import { screenRoot } from './support/screen';

const screen = screenRoot();
const { settle } = screen;
const show = (element: preact.JSX.Element) => screen.show(element);

const EN = ENGLISH_PACK as Record<string, string>;
let desktop: Desktop;
beforeEach(() => {
  resetPage();
});
afterEach(() => {
  desktop.uninstall();
});
const click = (selector: string, label?: string) =>
  act(() => (Array.from(screen.root.querySelectorAll<HTMLButtonElement>(selector)).find((b) => label === undefined || b.textContent === label) as HTMLButtonElement).click());

describe('the Plans screen', () => {
  it('asks once per visit before another plan of a paying user, and a free order shows it paid and reloads', async () => {
    let userLoads = 0;
    desktop = installDesktop({
      session: ACCOUNT,
      service: {
        '/miniapi/user/plan/fetch': { code: 200, msg: '', data: [
          { id: 1, name: 'Gold', prices: [{ key: 'month_price', price: 0 }] },
          { id: 2, name: 'Silver', prices: [{ key: 'month_price', price: 500 }] },
          { id: 3, name: 'Bronze', prices: [] },
        ] },
        '/miniapi/user/info': () => {
          userLoads += 1;
          return { code: 200, msg: '', data: { id: 42, group_name: 'vip', plan_name: userLoads > 0 ? 'Gold' : 'Free', expired_at: 1800000000 + userLoads } };
        },
        '/miniapi/user/order/save': { code: 200, msg: '', data: { trade_no: 'T-7' } },
        '/miniapi/user/order/getPaymentMethod': { code: 200, msg: '', data: [{ id: 'card' }] },
        '/miniapi/user/order/checkout': { code: 200, msg: '', data: {} },
      },
    });
    appStore.set({
      auth: { ...ACCOUNT, authFrom: 'account' },
      user: { userId: '42', username: 'alice', email: null, allow: 'vip', userType: 'Gold', expiredAt: null },
    });
    show(<PlansPage titleKey="route.plans" />);
    await settle();
    click('.plan-tab', 'Silver');
    expect(screen.root.querySelector('[role="alertdialog"] h2')?.textContent).toBe(EN['plans.overrideTitle']);
    click('[role="alertdialog"] button', EN['plans.overrideContinue']);
    expect(screen.root.querySelector('.plan-tab.active')?.textContent).toBe('Silver');
    click('.plan-tab', 'Bronze');
    expect(screen.root.querySelector('[role="alertdialog"]')).toBeNull();
    click('.plan-tab', 'Gold');
    expect(screen.root.querySelector('[role="alertdialog"]')).toBeNull();

    const plansAsked = () => desktop.servicePaths().filter((path) => path === '/miniapi/user/plan/fetch').length;
    expect(plansAsked()).toBe(1);
    click('.plan-option');
    click('.plan-summary button');
    await settle();
    expect(appStore.get().notice?.text).toBe(EN['orders.status.paid']);
    expect(userLoads).toBe(1);
    expect(plansAsked()).toBe(2);
    expect(desktop.commands()).not.toContain('open_url_window');
  });
});

describe('the total', () => {
  it('of a plan with one price is that price at once; with several it waits for the choice', async () => {
    desktop = installDesktop({
      session: ACCOUNT,
      service: {
        '/miniapi/user/plan/fetch': { code: 200, msg: '', data: [
          { id: 1, name: 'Monthly', prices: [{ key: 'month_price', price: 990 }] },
          { id: 2, name: 'Flexible', prices: [{ key: 'month_price', price: 500 }, { key: 'year_price', price: 5000 }] },
        ] },
      },
    });
    appStore.set({ auth: { ...ACCOUNT, authFrom: 'account' } });
    show(<PlansPage titleKey="route.plans" />);
    await settle();
    const total = () => screen.root.querySelector('.plan-summary strong')?.textContent;
    const pay = () => screen.root.querySelector<HTMLButtonElement>('.plan-summary button')!;
    expect([total(), pay().disabled]).toEqual([`${EN['plans.totalAmount']}: ${EN['currency.usd']}9.90`, false]);
    expect(screen.root.querySelector('.plan-option')?.getAttribute('aria-pressed')).toBe('true');
    click('.plan-tab', 'Flexible');
    expect([total(), pay().disabled]).toEqual([`${EN['plans.totalAmount']}: --`, true]);
    click('.plan-option', undefined);
    expect(total()).toBe(`${EN['plans.totalAmount']}: ${EN['currency.usd']}5.00`);
  });
});
