// The loading scene between the open gate and the shown interface, the
// loading overlay and the notice toast.
import { useEffect, useState } from 'preact/hooks';
import { useTexts } from '../i18n/useTexts';
import { dismissNotice } from '../flows/notices';
import { gateStore } from '../flows/startupGate';
import { appStore } from '../store/appState';
import { useStore } from './useStore';

/** How long the boot loading scene fades once the interface is shown. */
export const BOOT_FADE_MS = 260;

export function BootLoadingScene() {
  const t = useTexts();
  const gateOpen = useStore(gateStore, (state) => state.open);
  const initialized = useStore(appStore, (state) => state.initialized);
  const blocked = useStore(appStore, (state) => state.securityBlocked);
  const [gone, setGone] = useState(false);
  useEffect(() => {
    if (!initialized) {
      setGone(false);
      return;
    }
    const timer = setTimeout(() => setGone(true), BOOT_FADE_MS);
    return () => clearTimeout(timer);
  }, [initialized]);
  if (!gateOpen || blocked || gone) return null;
  return (
    <div class={`scene scene-loading${initialized ? ' scene-fading' : ''}`} role="status" data-scene="boot-loading">
      <div class="spinner" aria-hidden="true" />
      <p>{t('startup.loading')}</p>
    </div>
  );
}

export function LoadingOverlay() {
  const t = useTexts();
  const overlay = useStore(appStore, (state) => state.loadingOverlay);
  if (!overlay.visible) return null;
  return (
    <div class="scene scene-overlay" role="status" data-scene="loading-overlay">
      <div class="spinner" aria-hidden="true" />
      <p>{overlay.message || t('common.loading')}</p>
    </div>
  );
}

export function NoticeToast() {
  const t = useTexts();
  const notice = useStore(appStore, (state) => state.notice);
  if (!notice) return null;
  return (
    <div class={`toast toast-${notice.kind}`} role={notice.kind === 'error' ? 'alert' : 'status'} data-scene="notice">
      <span class="toast-text">{notice.text}</span>
      <button type="button" class="toast-close" aria-label={t('common.close')} onClick={dismissNotice}>
        ×
      </button>
    </div>
  );
}
