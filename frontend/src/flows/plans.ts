// Plans, orders and payment: the plans with their priced periods, an order
// bought and checked out with the first payment method, the payment page in a
// window of its own ("pay_order", never the outside browser), and the payment
// refresh that waits for the account to change after paying.
import { apiRequest } from '../api/request';
import { invoke, isDesktop, listen } from '../bridge/ipc';
import { t } from '../i18n';
import { appStore } from '../store/appState';
import { fieldsOf, textOf, type Fields, type UserRecord } from '../store/records';
import { isCurrentEpoch } from '../store/session';
import { commitNodes } from './nodes';
import { showError, showNotice } from './notices';
import { fetchNodes, loadUser, syncSession } from './sessionFlows';

export const PLANS_PATH = '/miniapi/user/plan/fetch';
export const ORDER_SAVE_PATH = '/miniapi/user/order/save';
export const PAYMENT_METHODS_PATH = '/miniapi/user/order/getPaymentMethod';
export const CHECKOUT_PATH = '/miniapi/user/order/checkout';
export const ORDERS_PATH = '/miniapi/user/order/fetch';
export const ORDER_CANCEL_PATH = '/miniapi/user/order/cancel';

export const PAY_WINDOW = { id: 'pay_order', width: 590, height: 750 } as const;
export const PAYMENT_FLOW_COMPLETE = 'payment-flow-complete';
export const REFRESH_ATTEMPTS = 6;
export const REFRESH_INTERVAL_MS = 2_000;

/** The priced periods the page offers, with the text key of each period's name. */
export const PERIOD_KEYS: Readonly<Record<string, string>> = {
  month_price: 'period.month',
  quarter_price: 'period.quarter',
  half_year_price: 'period.halfYear',
  year_price: 'period.year',
  two_year_price: 'period.twoYears',
  three_year_price: 'period.threeYears',
};

export interface PlanOption {
  key: string;
  periodKey: string;
  /** Cents. */
  amount: number;
  /** The price per day, two decimals; null without a period length. */
  perDay: string | null;
  /** Bonus days; null without a promotion. */
  bonusDays: number | null;
  /** "15%" when discounted. */
  discount: string | null;
  tips: string;
}

export interface Plan {
  id: string;
  name: string;
  tip: string;
  primary: boolean;
  options: PlanOption[];
}

const text = (value: unknown): string => textOf(value) ?? '';
const number = (value: unknown): number | null => {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(n) ? n : null;
};

/** Cents as money: divided by 100, two decimals. */
export function money(cents: number): string {
  return (cents / 100).toFixed(2);
}

/** One priced period; null for a key the page does not offer or a price that is not a number. */
export function planOption(entry: unknown): PlanOption | null {
  const price = fieldsOf(entry);
  if (price === null) return null;
  const key = text(price.key);
  const periodKey = PERIOD_KEYS[key];
  const amount = number(price.price);
  if (periodKey === undefined || amount === null || amount < 0) return null;
  const discount = number(price.discount);
  const bonus = number(price.give_day);
  const months = number(price.time);
  return {
    key,
    periodKey,
    amount,
    perDay: months !== null && months > 0 ? (amount / (30 * months * 100)).toFixed(2) : null,
    bonusDays: bonus !== null && bonus > 0 ? bonus : null,
    discount: discount !== null && discount > 0 ? `${Math.trunc(discount)}%` : null,
    tips: text(price.tips),
  };
}

/**
 * Prices given by period key instead of as a list (`{"month_price": 990}`,
 * on the plan itself or in a `prices` object), as price entries.
 */
function keyedPrices(record: Fields): unknown[] {
  return Object.keys(PERIOD_KEYS)
    .filter((key) => key in record)
    .map((key) => {
      const value = record[key];
      return fieldsOf(value) ? { key, ...(value as Fields) } : { key, price: value };
    });
}

/** The plans of the service's answer; the first is the primary one. */
export function buildPlans(data: unknown): Plan[] {
  if (!Array.isArray(data)) return [];
  const plans: Plan[] = [];
  for (const entry of data) {
    const plan = fieldsOf(entry);
    if (plan === null || text(plan.id) === '') continue;
    const prices = Array.isArray(plan.prices) ? plan.prices : keyedPrices(fieldsOf(plan.prices) ?? plan);
    plans.push({
      id: text(plan.id),
      name: text(plan.name),
      tip: text(plan.content),
      primary: plans.length === 0,
      options: prices.map(planOption).filter((option): option is PlanOption => option !== null),
    });
  }
  return plans;
}

export async function fetchPlans(): Promise<Plan[]> {
  return buildPlans(await apiRequest({ url: PLANS_PATH }));
}

const squeezed = (name: string) => name.replace(/\s+/g, '').toLowerCase();

/** Whether choosing `planName` asks first: a paying user choosing another plan than the own. */
export function needsOverrideConfirmation(user: Pick<UserRecord, 'allow' | 'userType'>, planName: string): boolean {
  if (user.allow.trim().toLowerCase() === 'free') return false;
  return squeezed(user.userType) !== squeezed(planName);
}

export interface RefreshResult {
  updated: boolean;
  attempts: number;
  maxAttempts: number;
  previous: AccountMarks;
  current: AccountMarks;
}

export type AccountMarks = Pick<UserRecord, 'allow' | 'userType' | 'expiredAt' | 'userId'>;

const marksOf = (user: UserRecord): AccountMarks => ({
  allow: user.allow,
  userType: user.userType,
  expiredAt: user.expiredAt,
  userId: user.userId,
});
const sameMarks = (a: AccountMarks, b: AccountMarks) =>
  a.allow === b.allow && a.userType === b.userType && a.expiredAt === b.expiredAt && a.userId === b.userId;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

let refreshing: Promise<RefreshResult | null> | null = null;

/**
 * Waits for the paid account to show: up to 6 attempts 2 s apart, each
 * loading the user and syncing the session at once, until the account
 * differs from before; then the node list again. Null when the auth epoch
 * changed meanwhile (the result belongs to nobody then). One at a time.
 */
export function paymentRefresh(): Promise<RefreshResult | null> {
  refreshing ??= runPaymentRefresh().finally(() => {
    refreshing = null;
  });
  return refreshing;
}

async function runPaymentRefresh(): Promise<RefreshResult | null> {
  const epoch = appStore.get().authEpoch;
  const previous = marksOf(appStore.get().user);
  let current = previous;
  let attempts = 0;
  let updated = false;
  while (attempts < REFRESH_ATTEMPTS && !updated) {
    if (attempts > 0) await sleep(REFRESH_INTERVAL_MS);
    if (!isCurrentEpoch(epoch)) return null;
    attempts += 1;
    await Promise.allSettled([loadUser(epoch), syncSession(epoch)]);
    if (!isCurrentEpoch(epoch)) return null;
    current = marksOf(appStore.get().user);
    updated = !sameMarks(previous, current);
  }
  try {
    await commitNodes(epoch, await fetchNodes());
  } catch {
    // The node list catches up with its next refresh; the account is what was waited for.
  }
  if (!isCurrentEpoch(epoch)) return null;
  return { updated, attempts, maxAttempts: REFRESH_ATTEMPTS, previous, current };
}

export type CheckoutOutcome = { opened: true } | { opened: false; refresh: RefreshResult | null };

/**
 * Checks an order out with the first payment method: a payment page opens in
 * the "pay_order" window; nothing to pay runs the payment refresh at once.
 */
export async function checkoutOrder(tradeNo: string): Promise<CheckoutOutcome> {
  const methods = await apiRequest({ url: PAYMENT_METHODS_PATH });
  const first = Array.isArray(methods) ? fieldsOf(methods[0]) : null;
  if (first === null || text(first.id) === '') throw new Error(t('plans.noPaymentMethod'));
  const answer = await apiRequest({ url: CHECKOUT_PATH, method: 'POST', intent: 'write', params: { trade_no: tradeNo, method: first.id } });
  const url = text(fieldsOf(answer)?.url);
  if (url === '') return { opened: false, refresh: await paymentRefresh() };
  if (isDesktop()) {
    // The shell opens https pages only; the payment page never goes to the outside browser.
    await invoke('open_url_window', { ...PAY_WINDOW, url, title: t('plans.pay') });
  } else {
    window.open(url, '_blank', 'noopener');
  }
  return { opened: true };
}

/**
 * Runs a checkout (Plans and Orders) and tells how it ended: the payment
 * window opened (`openedKey`), or nothing to pay ("orders.status.paid"), the
 * screen reloaded when the account changed; a failure as its error.
 */
export async function payWithNotice(checkout: () => Promise<CheckoutOutcome>, openedKey: string, reload: () => void): Promise<void> {
  try {
    const outcome = await checkout();
    if (outcome.opened) {
      showNotice(t(openedKey), 'success');
      return;
    }
    showNotice(t('orders.status.paid'), 'success');
    if (outcome.refresh?.updated) reload();
  } catch (error) {
    showError(error);
  }
}

/** Orders a plan's period and checks it out; the order stays pending when the checkout fails. */
export async function purchase(plan: Pick<Plan, 'id'>, option: Pick<PlanOption, 'key'>): Promise<CheckoutOutcome> {
  const saved = await apiRequest({ url: ORDER_SAVE_PATH, method: 'POST', intent: 'write', params: { plan_id: plan.id, period: option.key } });
  const tradeNo = text(saved) || text(fieldsOf(saved)?.trade_no);
  if (tradeNo === '') throw new Error(t('api.invalidResponse'));
  return checkoutOrder(tradeNo);
}

/**
 * After the "pay_order" window closed: the payment refresh, its result
 * dispatched as "payment-flow-complete". Other windows refresh nothing.
 * Returns the stop function.
 */
export function watchPaymentWindow(): () => void {
  if (!isDesktop()) return () => undefined;
  let stopped = false;
  let unlisten: (() => Promise<void>) | null = null;
  listen('external-window-closed', (id) => {
    if (id !== PAY_WINDOW.id) return;
    void paymentRefresh().then((result) => {
      if (result !== null && !stopped) window.dispatchEvent(new CustomEvent(PAYMENT_FLOW_COMPLETE, { detail: result }));
    });
  }).then(
    (stop) => {
      if (stopped) void stop().catch(() => undefined);
      else unlisten = stop;
    },
    () => undefined,
  );
  return () => {
    stopped = true;
    if (unlisten) void unlisten().catch(() => undefined);
  };
}

/** Calls `reload` whenever a payment flow ends with the account updated. Returns the stop function. */
export function onPaymentUpdated(reload: () => void): () => void {
  const handler = (event: Event) => {
    if ((event as CustomEvent<RefreshResult>).detail?.updated === true) reload();
  };
  window.addEventListener(PAYMENT_FLOW_COMPLETE, handler);
  return () => window.removeEventListener(PAYMENT_FLOW_COMPLETE, handler);
}

export const ORDER_STATUS_KEYS = ['pending', 'paid', 'canceled', 'finished', 'completed'] as const;

export interface OrderRow {
  planName: string;
  period: string;
  tradeNo: string;
  status: number;
  paymentName: string;
  /** Cents. */
  totalAmount: number | null;
  createdAt: number | null;
  paidAt: number | null;
  updatedAt: number | null;
}

const seconds = (value: unknown): number | null => {
  const n = number(value);
  return n !== null && n > 0 ? n : null;
};

export function buildOrders(data: unknown): OrderRow[] {
  if (!Array.isArray(data)) return [];
  const rows: OrderRow[] = [];
  for (const entry of data) {
    const order = fieldsOf(entry);
    if (order === null || text(order.trade_no) === '') continue;
    const status = number(order.status);
    rows.push({
      planName: text(fieldsOf(order.plan)?.name),
      period: text(order.period),
      tradeNo: text(order.trade_no),
      status: status !== null && Number.isInteger(status) ? status : -1,
      paymentName: text(order.payment_name),
      totalAmount: number(order.total_amount),
      createdAt: seconds(order.created_at),
      paidAt: seconds(order.paid_at),
      updatedAt: seconds(order.updated_at),
    });
  }
  return rows;
}

export async function fetchOrders(): Promise<OrderRow[]> {
  return buildOrders(await apiRequest({ url: ORDERS_PATH }));
}

/** The status's text key; null for a status the page does not know. */
export function orderStatusKey(status: number): string | null {
  const name = ORDER_STATUS_KEYS[status];
  return name === undefined ? null : `orders.status.${name}`;
}

/** "YYYY/MM/DD hh:mm:ss" of a time in seconds (local time); "--" when invalid. */
export function formatOrderTime(at: number | null): string {
  if (at === null || !Number.isFinite(at) || at <= 0) return '--';
  const date = new Date(at * 1000);
  if (Number.isNaN(date.getTime())) return '--';
  const two = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}/${two(date.getMonth() + 1)}/${two(date.getDate())} ${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

/** The time an order shows: canceled at its update, pending at its creation, the others at payment. */
export function orderTime(order: Pick<OrderRow, 'status' | 'createdAt' | 'paidAt' | 'updatedAt'>): string {
  if (order.status === 2) return formatOrderTime(order.updatedAt);
  if (order.status === 0) return formatOrderTime(order.createdAt);
  return formatOrderTime(order.paidAt);
}

/** Cancels a pending order; the row then shows canceled at the current time. */
export async function cancelOrder(order: OrderRow, now = Date.now()): Promise<OrderRow> {
  await apiRequest({ url: ORDER_CANCEL_PATH, method: 'POST', intent: 'write', params: { trade_no: order.tradeNo } });
  return { ...order, status: 2, updatedAt: Math.floor(now / 1000) };
}

export function resetPlansForTests(): void {
  refreshing = null;
}
