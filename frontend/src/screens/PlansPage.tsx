// Plans: the plans with their priced periods; buying one orders it, checks it
// out with the first payment method and opens the payment window (or, with
// nothing to pay, waits for the account to change).
import { useEffect, useState } from 'preact/hooks';
import { useLocation } from 'preact-iso';
import { showError, showNotice } from '../flows/notices';
import { fetchPlans, money, needsOverrideConfirmation, onPaymentUpdated, payWithNotice, purchase, type Plan, type PlanOption } from '../flows/plans';
import { useTexts } from '../i18n/useTexts';
import type { ScreenProps } from '../router/paths';
import { useStore } from '../scenes/useStore';
import { appStore } from '../store/appState';
import { useTrappedFocus } from './focusTrap';
import './screen.css';
import './features.css';

export default function PlansPage(props: ScreenProps) {
  const t = useTexts();
  const { route } = useLocation();
  const user = useStore(appStore, (state) => state.user);
  const [plans, setPlans] = useState<Plan[] | null>(null);
  const [planId, setPlanId] = useState<string | null>(null);
  const [optionKey, setOptionKey] = useState<string | null>(null);
  // Asked once per visit of the screen.
  const [overrideConfirmed, setOverrideConfirmed] = useState(false);
  const [asking, setAsking] = useState<string | null>(null);
  const question = useTrappedFocus<HTMLDivElement>(asking !== null, () => setAsking(null));
  const [busy, setBusy] = useState(false);

  const load = () => {
    fetchPlans().then(
      (loaded) => {
        setPlans(loaded);
        setPlanId((current) => current ?? loaded[0]?.id ?? null);
      },
      (error: unknown) => {
        setPlans((current) => current ?? []);
        showError(error);
      },
    );
  };
  useEffect(() => {
    load();
    return onPaymentUpdated(load);
  }, []);

  const plan = plans?.find((entry) => entry.id === planId) ?? null;
  // A plan with a single price has nothing to choose: that price is the one.
  const option = plan?.options.find((entry) => entry.key === optionKey) ?? (plan?.options.length === 1 ? plan.options[0]! : null);

  const choosePlan = (next: Plan) => {
    if (next.id === planId) return;
    if (!overrideConfirmed && needsOverrideConfirmation(user, next.name)) {
      setAsking(next.id);
      return;
    }
    setPlanId(next.id);
    setOptionKey(null);
  };
  const buy = async (chosenPlan: Plan, chosen: PlanOption) => {
    setBusy(true);
    showNotice(t('plans.creating'), 'info');
    try {
      await payWithNotice(() => purchase(chosenPlan, chosen), 'plans.created', load);
    } finally {
      setBusy(false);
    }
  };

  return (
    <main class="screen plans" data-screen="plans">
      <div class="screen-head">
        <h1 class="screen-title">{t(props.titleKey)}</h1>
        <button type="button" class="link-button" onClick={() => route('/orders')}>
          {t('plans.orderHistory')}
        </button>
      </div>
      {plans === null && <p class="muted">{t('plans.loading')}</p>}
      {plans !== null && (
        <>
          <div class="plan-tabs" role="tablist" aria-label={t('plans.selectPackage')}>
            {plans.map((entry) => (
              <button
                type="button"
                role="tab"
                key={entry.id}
                class={`plan-tab${entry.id === planId ? ' active' : ''}`}
                aria-selected={entry.id === planId}
                onClick={() => choosePlan(entry)}
              >
                {entry.name}
              </button>
            ))}
          </div>
          {plan && plan.tip !== '' && <p class="muted plan-tip">{plan.tip}</p>}
          <div class="plan-options">
            {plan?.options.map((entry) => (
              <button
                type="button"
                key={entry.key}
                class={`card plan-option${entry.key === option?.key ? ' active' : ''}`}
                aria-pressed={entry.key === option?.key}
                onClick={() => setOptionKey(entry.key)}
              >
                <span class="plan-period">{t(entry.periodKey)}</span>
                <strong class="plan-price">
                  {t('currency.usd')}
                  {money(entry.amount)}
                </strong>
                {entry.discount && <span class="plan-discount">{entry.discount}</span>}
                {entry.perDay && <span class="muted">{t('period.unitPrice', { price: `${t('currency.usd')}${entry.perDay}` })}</span>}
                {entry.bonusDays !== null && (
                  <span class="plan-bonus">
                    {t('period.bonusDaysPrefix')} {t('period.bonusDaysValue', { days: entry.bonusDays })}
                  </span>
                )}
                {entry.tips !== '' && <span class="muted">{entry.tips}</span>}
              </button>
            ))}
          </div>
          <div class="card plan-summary">
            <span>
              {t('plans.selectedPackage')}: {plan ? `${plan.name}${option ? ` · ${t(option.periodKey)}` : ''}` : t('plans.noSelection')}
            </span>
            <strong>
              {t('plans.totalAmount')}: {option ? `${t('currency.usd')}${money(option.amount)}` : '--'}
            </strong>
            <button
              type="button"
              class="primary"
              disabled={busy || plan === null || option === null}
              onClick={() => plan && option && void buy(plan, option)}
            >
              {busy ? t('plans.creating') : t('orders.pay')}
            </button>
          </div>
        </>
      )}
      {asking !== null && (
        <div class="dialog-backdrop">
          <div class="dialog" role="alertdialog" aria-modal="true" aria-labelledby="plan-override-title" aria-describedby="plan-override-text" ref={question}>
            <h2 id="plan-override-title">{t('plans.overrideTitle')}</h2>
            <p id="plan-override-text">{t('plans.overrideDescription')}</p>
            <div class="dialog-actions">
              <button type="button" onClick={() => setAsking(null)}>
                {t('common.cancel')}
              </button>
              <button
                type="button"
                class="primary"
                onClick={() => {
                  setOverrideConfirmed(true);
                  setPlanId(asking);
                  setOptionKey(null);
                  setAsking(null);
                }}
              >
                {t('plans.overrideContinue')}
              </button>
            </div>
          </div>
        </div>
      )}
    </main>
  );
}
