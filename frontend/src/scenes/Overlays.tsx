// The loading scene between the open gate and the shown interface, the
// loading overlay and the notice toast.
import { useEffect, useRef, useState } from 'preact/hooks';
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

/** The room the toast takes at the window's bottom edge, kept free of the content while it shows. */
export const TOAST_SPACE_PROPERTY = '--toast-space';

/**
 * While the toast shows, the content pane ends above it (its height and its
 * distance from the window's edge, as the document property
 * `--toast-space`), so the toast covers no text; the content stays where it
 * is and what no longer fits scrolls.
 */
function useToastSpace(toast: { current: HTMLElement | null }, shown: boolean): void {
  useEffect(() => {
    const root = document.documentElement;
    const element = toast.current;
    if (!shown || element === null) return undefined;
    // In the page's own CSS pixels, as the margin is (the content scale's zoom aside).
    const measure = () => {
      const edge = parseFloat(getComputedStyle(element).bottom) || 0;
      root.style.setProperty(TOAST_SPACE_PROPERTY, `${Math.ceil(element.offsetHeight + edge * 2)}px`);
    };
    measure();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    observer?.observe(element);
    return () => {
      observer?.disconnect();
      root.style.removeProperty(TOAST_SPACE_PROPERTY);
    };
  }, [shown]);
}

export function NoticeToast() {
  const t = useTexts();
  const notice = useStore(appStore, (state) => state.notice);
  const toast = useRef<HTMLDivElement>(null);
  useToastSpace(toast, notice !== null);
  if (!notice) return null;
  return (
    <div ref={toast} class={`toast toast-${notice.kind}`} role={notice.kind === 'error' ? 'alert' : 'status'} data-scene="notice">
      <span class="toast-text">{notice.text}</span>
      <button type="button" class="toast-close" aria-label={t('common.close')} onClick={dismissNotice}>
        ×
      </button>
    </div>
  );
}
