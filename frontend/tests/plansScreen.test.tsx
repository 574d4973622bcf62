import { render } from 'preact';
import { act } from 'preact/test-utils';
import { LocationProvider } from 'preact-iso';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ENGLISH_PACK } from '../src/i18n';
import PlansPage from '../src/screens/PlansPage';
import { appStore } from '../src/store/appState';
import { ACCOUNT, installDesktop, type Desktop } from './support/desktop';
import { resetPage } from './support/reset';

const EN = ENGLISH_PACK as Record<string, string>;
let root: HTMLElement;
let desktop: Desktop;
beforeEach(() => {
  resetPage();
  root = document.createElement('div');
  document.body.append(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
  desktop.uninstall();
});
const settle = async () => {
  for (let i = 0; i < 20; i += 1) await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
};
const click = (selector: string, label?: string) =>
  act(() => (Array.from(root.querySelectorAll<HTMLButtonElement>(selector)).find((b) => label === undefined || b.textContent === label) as HTMLButtonElement).click());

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
    act(() => render(<LocationProvider><PlansPage titleKey="route.plans" /></LocationProvider>, root));
    await settle();
    click('.plan-tab', 'Silver');
    expect(root.querySelector('[role="alertdialog"] h2')?.textContent).toBe(EN['plans.overrideTitle']);
    click('[role="alertdialog"] button', EN['plans.overrideContinue']);
    expect(root.querySelector('.plan-tab.active')?.textContent).toBe('Silver');
    click('.plan-tab', 'Bronze');
    expect(root.querySelector('[role="alertdialog"]')).toBeNull();
    click('.plan-tab', 'Gold');
    expect(root.querySelector('[role="alertdialog"]')).toBeNull();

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
