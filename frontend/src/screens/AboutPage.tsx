// About: the version line (ten taps unlock diagnostics), the update state with
// the check and download buttons, and the policy documents.
import { useState } from 'preact/hooks';
import { tapVersionLine } from '../flows/diagnostics';
import { showPolicy } from '../flows/documents';
import { manualUpdateCheck, openDownload } from '../flows/updateCheck';
import { useTexts } from '../i18n/useTexts';
import type { ScreenProps } from '../router/paths';
import { useStore } from '../scenes/useStore';
import { appStore } from '../store/appState';
import './screen.css';
import './features.css';

export default function AboutPage(props: ScreenProps) {
  const t = useTexts();
  const version = useStore(appStore, (state) => state.deviceInfo.version);
  const info = useStore(appStore, (state) => state.versionInfo);
  const [checking, setChecking] = useState(false);
  const check = async () => {
    setChecking(true);
    try {
      await manualUpdateCheck();
    } finally {
      setChecking(false);
    }
  };
  const available = !info.checkFailed && !info.latest && info.url !== null;
  let state: string | null = null;
  if (info.checkFailed) state = info.lastError;
  else if (info.checkedAt !== null) state = info.latest ? t('about.latest') : t('about.updateAvailable', { version: `v${info.server}` });
  return (
    <main class="screen about" data-screen="about">
      <h1 class="screen-title">{t(props.titleKey)}</h1>
      <p class="brand-line">{t('brand.name')}</p>
      <button type="button" class="version-line" data-action="version-line" onClick={() => tapVersionLine()}>
        {`v${version}`}
      </button>
      <p class="muted">{t('about.description')}</p>
      <section class="card about-update">
        {state !== null && (
          <p class={info.checkFailed ? 'form-error' : undefined} data-field="update-state">
            {state}
          </p>
        )}
        <div class="dialog-actions">
          <button type="button" disabled={checking} onClick={() => void check()}>
            {checking ? t('common.loading') : t('about.checkUpdate')}
          </button>
          {available && (
            <button type="button" class="primary" onClick={() => void openDownload()}>
              {t('about.download')}
            </button>
          )}
        </div>
      </section>
      <section class="about-documents dialog-actions">
        <button type="button" onClick={() => showPolicy('privacy')}>
          {t('about.privacy')}
        </button>
        <button type="button" onClick={() => showPolicy('user')}>
          {t('about.user')}
        </button>
      </section>
    </main>
  );
}
