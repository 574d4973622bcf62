// Over everything until local start-up is ready: the loading scene, then the
// local recovery panel, which holds the focus (Escape does not end it).
import { useTexts } from '../i18n/useTexts';
import { useTrappedFocus } from '../screens/focusTrap';
import {
  exportLocalStartupReport,
  gateDetails,
  gatePanelTextKey,
  gateStore,
  retryLocalStartup,
} from '../flows/startupGate';
import { useStore } from './useStore';

export function StartupGateScene() {
  const t = useTexts();
  const gate = useStore(gateStore, (state) => state);
  const box = useTrappedFocus<HTMLDivElement>(!gate.open && gate.panel, () => undefined);
  if (gate.open) return null;
  if (!gate.panel) {
    return (
      <div class="scene scene-loading" role="status" data-scene="startup-loading">
        <div class="spinner" aria-hidden="true" />
        <p>{t('startup.loading')}</p>
      </div>
    );
  }
  const details = gateDetails(gate);
  const copy = () => {
    void navigator.clipboard?.writeText(details).catch(() => undefined);
  };
  return (
    <div class="scene scene-panel" role="alertdialog" aria-modal="true" aria-labelledby="startup-panel-title" data-scene="startup-recovery" ref={box}>
      <section class="panel">
        <h2 id="startup-panel-title">{t('startup.localRecoveryTitle')}</h2>
        <p>{t(gatePanelTextKey(gate))}</p>
        <div class="panel-actions">
          <button type="button" disabled={!gate.report?.canRetry || gate.retrying} onClick={() => void retryLocalStartup()}>
            {t('setting.recoverNetwork')}
          </button>
          <button type="button" onClick={() => void exportLocalStartupReport()}>
            {t('startup.exportReport')}
          </button>
        </div>
        {gate.exportResult !== null && <p class="panel-result">{gate.exportResult}</p>}
        <details class="panel-details">
          <summary>{t('startup.recoveryDetails')}</summary>
          <pre>{details}</pre>
          <button type="button" onClick={copy}>
            {t('startup.copyDetails')}
          </button>
        </details>
      </section>
    </div>
  );
}
