// The two ways out of a screen that stops the page: reload, or clear the
// cache and restart (asked as coming from `source`).
import type { CacheClearSource } from '../bridge/contract';
import { flowHooks } from '../flows/hooks';
import { showError } from '../flows/notices';
import { useTexts } from '../i18n/useTexts';

export function RecoveryActions(props: { source: CacheClearSource }) {
  const t = useTexts();
  const clear = () => {
    flowHooks()
      .requestCacheClear(props.source)
      .catch((error: unknown) => showError(error));
  };
  return (
    <div class="panel-actions">
      <button type="button" onClick={() => window.location.reload()}>
        {t('startup.retry')}
      </button>
      <button type="button" onClick={clear}>
        {t('startup.clearCacheRestart')}
      </button>
    </div>
  );
}
