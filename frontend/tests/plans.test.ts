import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  PAYMENT_FLOW_COMPLETE,
  buildOrders,
  buildPlans,
  cancelOrder,
  checkoutOrder,
  formatOrderTime,
  needsOverrideConfirmation,
  orderTime,
  paymentRefresh,
  planOption,
  purchase,
  resetPlansForTests,
  watchPaymentWindow,
  type RefreshResult,
} from '../src/flows/plans';
import { ENGLISH_PACK } from '../src/i18n';
import { appStore } from '../src/store/appState';
import { startAuthEpoch } from '../src/store/session';
import { ACCOUNT, installDesktop, type Desktop } from './support/desktop';
import { resetPage } from './support/reset';

const EN = ENGLISH_PACK as Record<string, string>;

describe('plans and orders', () => {
  it.each([
    ['a month', { key: 'month_price', price: 1200, time: 1 }, { periodKey: 'period.month', amount: 1200, perDay: '0.40', discount: null, bonusDays: null }],
    ['a discounted year with bonus days', { key: 'year_price', price: '9999', time: 12, discount: 17.6, give_day: 30 }, { periodKey: 'period.year', perDay: '0.28', discount: '17%', bonusDays: 30 }],
    ['three years without a length', { key: 'three_year_price', price: 0 }, { periodKey: 'period.threeYears', amount: 0, perDay: null }],
    ['no discount at zero', { key: 'quarter_price', price: 3000, discount: 0, give_day: 0 }, { discount: null, bonusDays: null }],
  ])('the option of %s', (_case, price, expected) => {
    expect(planOption(price)).toMatchObject(expected);
  });

  it('drops prices of other keys or without a price, and the first plan is the primary one', () => {
    const plans = buildPlans([
      { id: 7, name: 'Gold', content: 'Fast', prices: [{ key: 'week_price', price: 100 }, { key: 'month_price' }, { key: 'two_year_price', price: 1 }] },
      { id: 'b', name: 'Silver', prices: 'none' },
      { name: 'no id' },
      'junk',
    ]);
    expect(plans.map((plan) => [plan.id, plan.primary, plan.options.map((o) => o.key)])).toEqual([
      ['7', true, ['two_year_price']],
      ['b', false, []],
    ]);
    expect(buildPlans({ not: 'a list' })).toEqual([]);
    // Prices by period key, on the plan or in a `prices` object.
    const keyed = buildPlans([
      { id: 1, name: 'Monthly', month_price: 990, week_price: 1 },
      { id: 2, name: 'Yearly', prices: { year_price: { price: 9900, time: 12, discount: 20 } } },
    ]);
    expect(keyed.map((plan) => plan.options.map((o) => [o.key, o.amount, o.discount]))).toEqual([[['month_price', 990, null]], [['year_price', 9900, '20%']]]);
  });

  it.each([
    [{ allow: 'free', userType: 'Free' }, 'Gold', false],
    [{ allow: 'vip', userType: 'Gold Plan' }, ' gold  plan ', false],
    [{ allow: 'vip', userType: 'Gold Plan' }, 'GOLDPLAN', false],
    [{ allow: 'vip', userType: 'Gold Plan' }, 'Silver Plan', true],
  ])('a user of %j choosing "%s" asks first: %s', (user, name, asks) => {
    expect(needsOverrideConfirmation(user, name)).toBe(asks);
  });

  const at = (y: number, mo: number, d: number, h: number, mi: number, s: number) => new Date(y, mo - 1, d, h, mi, s).getTime() / 1000;
  const times = { createdAt: at(2026, 1, 2, 3, 4, 5), paidAt: at(2026, 11, 12, 13, 14, 15), updatedAt: at(2026, 12, 31, 23, 59, 59) };
  it.each([
    [0, '2026/01/02 03:04:05'],
    [1, '2026/11/12 13:14:15'],
    [2, '2026/12/31 23:59:59'],
    [3, '2026/11/12 13:14:15'],
    [4, '2026/11/12 13:14:15'],
  ])('an order of status %s shows %s', (status, shown) => {
    expect(orderTime({ status, ...times })).toBe(shown);
  });

  it('shows "--" for an invalid time and reads orders field by field', () => {
    expect([formatOrderTime(null), formatOrderTime(0), formatOrderTime(-5), formatOrderTime(Number.NaN)]).toEqual(['--', '--', '--', '--']);
    const rows = buildOrders([
      { plan: { name: 'Gold' }, period: 'month_price', trade_no: 'T1', status: 0, payment_name: 'Card', total_amount: 1200, created_at: 1700000000, paid_at: null, updated_at: 'x' },
      { trade_no: '' },
    ]);
    expect(rows).toEqual([
      { planName: 'Gold', period: 'month_price', tradeNo: 'T1', status: 0, paymentName: 'Card', totalAmount: 1200, createdAt: 1700000000, paidAt: null, updatedAt: null },
    ]);
    expect(orderTime({ ...rows[0]!, status: 1 })).toBe('--');
  });
});

describe('buying and paying', () => {
  let desktop: Desktop;
  let userLoads = 0;
  let changeOn = Infinity;
  const user = () => {
    userLoads += 1;
    const paid = userLoads >= changeOn;
    return { code: 200, msg: '', data: { id: 42, username: 'alice', group_name: paid ? 'vip' : 'free', plan_name: paid ? 'Gold' : 'Free' } };
  };
  const params = (path: string) =>
    desktop.calls
      .filter((call) => call.command === 'perform_api_request' && (call.args as { payload: { url: string } }).payload.url === path)
      .map((call) => (call.args as { payload: { method: string; params: unknown } }).payload);

  function install(service: Record<string, unknown>): void {
    desktop = installDesktop({
      session: ACCOUNT,
      service: {
        '/miniapi/user/info': user,
        '/miniapi/user/order/save': { code: 200, msg: '', data: 'T-100' },
        '/miniapi/user/order/getPaymentMethod': { code: 200, msg: '', data: [{ id: 3, name: 'Card' }, { id: 4 }] },
        '/miniapi/user/order/checkout': { code: 200, msg: '', data: { url: ' https://pay.example/T-100 ' } },
        '/miniapi/user/order/cancel': { code: 200, msg: '', data: null },
        ...service,
      },
    });
    desktop.answer('open_url_window', null);
  }

  beforeEach(() => {
    vi.useFakeTimers();
    resetPage();
    resetPlansForTests();
    userLoads = 0;
    changeOn = Infinity;
    appStore.set({
      auth: { ...ACCOUNT, authFrom: 'account' },
      user: { userId: '42', username: 'alice', email: null, allow: 'free', userType: 'Free', expiredAt: null },
    });
  });
  afterEach(() => {
    desktop.uninstall();
    vi.useRealTimers();
  });

  it('orders, checks out with the first method and opens the payment window, never outside', async () => {
    install({});
    await expect(purchase({ id: '7' }, { key: 'year_price' })).resolves.toEqual({ opened: true });
    expect(params('/miniapi/user/order/save')).toEqual([{ method: 'POST', params: { plan_id: '7', period: 'year_price' }, url: '/miniapi/user/order/save', headers: expect.anything(), networkMode: 'auto', intent: 'write' }]);
    expect(params('/miniapi/user/order/checkout').map((p) => p.params)).toEqual([{ trade_no: 'T-100', method: 3 }]);
    expect(desktop.calls.filter((c) => c.command === 'open_url_window').map((c) => c.args)).toEqual([
      { id: 'pay_order', width: 590, height: 750, url: 'https://pay.example/T-100', title: EN['plans.pay'] },
    ]);
    expect(desktop.commands()).not.toContain('open_external_url');
    expect(userLoads).toBe(0);
  });

  it('fails without a payment method and leaves the order unpaid', async () => {
    install({ '/miniapi/user/order/getPaymentMethod': { code: 200, msg: '', data: [] } });
    await expect(purchase({ id: '7' }, { key: 'month_price' })).rejects.toThrow(EN['plans.noPaymentMethod']);
    expect(params('/miniapi/user/order/checkout')).toEqual([]);
    expect(desktop.commands()).not.toContain('open_url_window');
  });

  it('runs the payment refresh at once for a free order, the account changing on the first attempt', async () => {
    changeOn = 1;
    install({ '/miniapi/user/order/checkout': { code: 200, msg: '', data: { url: '   ' } } });
    const outcome = await checkoutOrder('T-1');
    expect(outcome).toMatchObject({ opened: false, refresh: { updated: true, attempts: 1, maxAttempts: 6 } });
    expect(appStore.get().user.userType).toBe('Gold');
    expect(desktop.commands()).not.toContain('open_url_window');
    expect(desktop.servicePaths()).toContain('/miniapi/client/appSubscribe');
  });

  it('refreshes after the payment window closed: the account changed on the third attempt, dispatched once', async () => {
    changeOn = 3;
    install({});
    const results: RefreshResult[] = [];
    const onComplete = (event: Event) => results.push((event as CustomEvent<RefreshResult>).detail);
    window.addEventListener(PAYMENT_FLOW_COMPLETE, onComplete);
    const stop = watchPaymentWindow();
    await vi.advanceTimersByTimeAsync(0);
    expect(desktop.emit('external-window-closed', 'privacy')).toBe(1);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(userLoads).toBe(0);
    desktop.emit('external-window-closed', 'pay_order');
    await vi.advanceTimersByTimeAsync(1_999);
    expect(userLoads).toBe(1);
    expect(desktop.count('sync_native_client_session')).toBe(1);
    await vi.advanceTimersByTimeAsync(2_001);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(results).toEqual([
      {
        updated: true,
        attempts: 3,
        maxAttempts: 6,
        previous: { allow: 'free', userType: 'Free', expiredAt: null, userId: '42' },
        current: { allow: 'vip', userType: 'Gold', expiredAt: null, userId: '42' },
      },
    ]);
    expect(desktop.servicePaths().filter((p) => p === '/miniapi/client/appSubscribe')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(userLoads).toBe(3);
    stop();
    window.removeEventListener(PAYMENT_FLOW_COMPLETE, onComplete);
  });

  it('gives up after six attempts, and ends at once when the auth epoch changes', async () => {
    install({});
    const unchanged = paymentRefresh();
    await vi.advanceTimersByTimeAsync(60_000);
    await expect(unchanged).resolves.toMatchObject({ updated: false, attempts: 6 });
    expect(userLoads).toBe(6);

    userLoads = 0;
    const ended = paymentRefresh();
    await vi.advanceTimersByTimeAsync(2_500);
    expect(userLoads).toBe(2);
    startAuthEpoch();
    await vi.advanceTimersByTimeAsync(60_000);
    await expect(ended).resolves.toBeNull();
    expect(userLoads).toBe(2);
    expect(desktop.servicePaths().filter((p) => p === '/miniapi/client/appSubscribe')).toHaveLength(1);
  });

  it('cancels a pending order: canceled at the current time', async () => {
    install({});
    const [row] = buildOrders([{ trade_no: 'T9', status: 0, created_at: 1 }]);
    const canceled = await cancelOrder(row!, 1_800_000_000_500);
    expect(canceled).toMatchObject({ status: 2, updatedAt: 1_800_000_000 });
    expect(params('/miniapi/user/order/cancel').map((p) => [p.method, p.params])).toEqual([['POST', { trade_no: 'T9' }]]);
  });
});
