// Orders: each with its plan, period, number, status, method, amount and the
// time its status goes by; a pending order can be paid or canceled.
import { useEffect, useState } from 'preact/hooks';
import { showError, showNotice } from '../flows/notices';
import { PERIOD_KEYS, cancelOrder, checkoutOrder, fetchOrders, money, onPaymentUpdated, orderStatusKey, orderTime, payWithNotice, type OrderRow } from '../flows/plans';
import { useTexts } from '../i18n/useTexts';
import type { ScreenProps } from '../router/paths';
import './screen.css';
import './features.css';

export default function OrdersPage(props: ScreenProps) {
  const t = useTexts();
  const [orders, setOrders] = useState<OrderRow[] | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const load = () => {
    fetchOrders().then(setOrders, (error: unknown) => {
      setOrders((current) => current ?? []);
      showError(error);
    });
  };
  useEffect(() => {
    load();
    return onPaymentUpdated(load);
  }, []);

  const pay = async (order: OrderRow) => {
    setBusy(order.tradeNo);
    try {
      await payWithNotice(() => checkoutOrder(order.tradeNo), 'orders.opened', load);
    } finally {
      setBusy(null);
    }
  };
  const cancel = async (order: OrderRow) => {
    setBusy(order.tradeNo);
    try {
      const canceled = await cancelOrder(order);
      setOrders((rows) => rows?.map((row) => (row.tradeNo === order.tradeNo ? canceled : row)) ?? null);
      showNotice(t('orders.canceled'), 'success');
    } catch (error) {
      showError(error);
    } finally {
      setBusy(null);
    }
  };

  return (
    <main class="screen orders" data-screen="orders">
      <h1 class="screen-title">{t(props.titleKey)}</h1>
      {orders === null && <p class="muted">{t('orders.loading')}</p>}
      {orders !== null && orders.length === 0 && <p class="muted">{t('orders.empty')}</p>}
      {orders !== null && orders.length > 0 && (
        <table class="orders-table">
          <thead>
            <tr>
              <th>{t('orders.plan')}</th>
              <th>{t('period.plan')}</th>
              <th>{t('orders.number')}</th>
              <th>{t('orders.status')}</th>
              <th>{t('orders.method')}</th>
              <th>{t('orders.amount')}</th>
              <th>{t('orders.time')}</th>
              <th>{t('orders.actions')}</th>
            </tr>
          </thead>
          <tbody>
            {orders.map((order) => {
              const status = orderStatusKey(order.status);
              const period = PERIOD_KEYS[order.period];
              return (
                <tr key={order.tradeNo} data-status={order.status}>
                  <td>{order.planName || '--'}</td>
                  <td>{period ? t(period) : order.period || '--'}</td>
                  <td class="order-number">{order.tradeNo}</td>
                  <td>{status ? t(status) : '--'}</td>
                  <td>{order.paymentName || '--'}</td>
                  <td>{order.totalAmount === null ? '--' : `${t('currency.usd')}${money(order.totalAmount)}`}</td>
                  <td>{orderTime(order)}</td>
                  <td class="order-actions">
                    {order.status === 0 && (
                      <>
                        <button type="button" class="primary" disabled={busy !== null} onClick={() => void pay(order)}>
                          {t('orders.pay')}
                        </button>
                        <button type="button" disabled={busy !== null} onClick={() => void cancel(order)}>
                          {busy === order.tradeNo ? t('orders.canceling') : t('orders.cancel')}
                        </button>
                      </>
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </main>
  );
}
