// The cache-clear panel over the page: what the request and the native
// worker are doing, with retry and close on a failure. It holds the focus
// while shown; Escape closes it where its close button is offered.
import { cacheClearStore, dismissCacheClearPanel, retryCacheClear } from '../flows/cacheClear';
import { errorText } from '../i18n';
import { useTexts } from '../i18n/useTexts';
import { appStore } from '../store/appState';
import { useTrappedFocus } from '../screens/focusTrap';
import { cacheClearPanel } from './cacheClearPanel';
import { useStore } from './useStore';

export function CacheClearPanel() {
  const t = useTexts();
  const state = useStore(cacheClearStore, (value) => value);
  const language = useStore(appStore, (value) => value.language);
  const view = cacheClearPanel(state);
  const closable = view.failure || !view.spinner;
  const box = useTrappedFocus<HTMLDivElement>(view.visible, () => {
    if (closable) dismissCacheClearPanel();
  });
  if (!view.visible) return null;
  return (
    <div class="scene scene-overlay cache-clear" role="dialog" aria-modal="true" aria-labelledby="cache-clear-title" data-scene="cache-clear" ref={box}>
      <div class="panel cache-clear-panel">
        {view.spinner && <div class="spinner" aria-hidden="true" />}
        <h2 id="cache-clear-title" class="panel-title">
          {t(view.titleKey)}
        </h2>
        {view.errorMessage !== '' && <p class="cache-clear-error">{errorText(view.errorMessage, language)}</p>}
        {view.lines.map((key) => (
          <p key={key} class="cache-clear-line">
            {t(key)}
          </p>
        ))}
        {view.errorCode !== null && <p class="cache-clear-code">{view.errorCode}</p>}
        {view.detail !== null && <p class="cache-clear-detail">{view.detail}</p>}
        {closable && (
          <div class="panel-actions">
            {view.retry && (
              <button type="button" onClick={() => void retryCacheClear()}>
                {t('common.retry')}
              </button>
            )}
            <button type="button" onClick={dismissCacheClearPanel}>
              {t('common.close')}
            </button>
          </div>
        )}
      </div>
    </div>
  );
}
