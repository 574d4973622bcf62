// Covers the interface when the installation is not safe to run (or its
// posture could not be read): the findings, reload, and clear cache. It holds
// the focus (the interface behind it takes none) and Escape does not end it.
import { useTexts } from '../i18n/useTexts';
import { useTrappedFocus } from '../screens/focusTrap';
import { RecoveryActions } from './RecoveryActions';
import { appStore } from '../store/appState';
import { useStore } from './useStore';

const SEVERITY_KEYS: Readonly<Record<string, string>> = {
  high: 'startup.securitySeverity.high',
  warn: 'startup.securitySeverity.warn',
};

export function SecurityBlockScene() {
  const t = useTexts();
  const blocked = useStore(appStore, (state) => state.securityBlocked);
  const posture = useStore(appStore, (state) => state.securityPosture);
  const box = useTrappedFocus<HTMLDivElement>(blocked, () => undefined);
  if (!blocked) return null;
  const findings = posture?.findings ?? [];
  return (
    <div class="scene scene-panel" role="alertdialog" aria-modal="true" aria-labelledby="security-title" data-scene="security-block" ref={box}>
      <section class="panel">
        <h2 id="security-title">{t('startup.securityTitle')}</h2>
        <p>{t('startup.securityDescription')}</p>
        <ul class="findings">
          {findings.map((finding, index) => (
            <li key={index} class={`finding finding-${finding.severity === 'high' || finding.severity === 'warn' ? finding.severity : 'info'}`}>
              <span class="finding-severity">{t(SEVERITY_KEYS[finding.severity] ?? 'startup.securitySeverity.info')}</span>
              <code class="finding-code">{finding.code}</code>
              <span class="finding-detail">{finding.detail || t('startup.securityDetailUnavailable')}</span>
            </li>
          ))}
        </ul>
        <RecoveryActions source="security" />
      </section>
    </div>
  );
}
