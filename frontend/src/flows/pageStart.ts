// The start of the main page: the desktop web guard, the language, the
// cache-clear watcher (waited for at most 250 ms), the interface, the skeleton
// fade, then the startup gate and the bootstrap.
import { isDesktop } from '../bridge/ipc';
import { detectLanguage, safeLocalStorage, setLanguage } from '../i18n';
import { appStore } from '../store/appState';
import { bootstrap } from './bootstrap';
import { flowHooks } from './hooks';
import { watchPreferredNode } from './nodes';
import { showError } from './notices';
import { watchRuntimeState } from './runtimeView';
import { watchSessionResync, watchVisibleRefresh } from './sessionFlows';
import { runStartupGate } from './startupGate';

export const WATCHER_WAIT_MS = 250;
export const SKELETON_FADE_MS = 260;
export const SKELETON_REMOVE_MS = 360;

declare global {
  interface Window {
    __PYRROX_DESKTOP_WEB_GUARDS_INSTALLED__?: boolean;
  }
}

// The web view's developer tools: F12 and Ctrl+Shift+I, J or C.
function isDeveloperShortcut(event: KeyboardEvent): boolean {
  if (event.key === 'F12') return true;
  const key = event.key.toLowerCase();
  return (event.ctrlKey || event.metaKey) && event.shiftKey && (key === 'i' || key === 'j' || key === 'c');
}

/** Suppresses the context menu and developer-tools shortcuts, once per document (desktop only). */
export function installWebGuard(target: Window = window): boolean {
  if (target.__PYRROX_DESKTOP_WEB_GUARDS_INSTALLED__) return false;
  Object.defineProperty(target, '__PYRROX_DESKTOP_WEB_GUARDS_INSTALLED__', { value: true, configurable: false });
  const block = (event: Event) => {
    event.preventDefault();
    event.stopPropagation();
  };
  target.addEventListener('contextmenu', block, { capture: true });
  target.addEventListener(
    'keydown',
    (event) => {
      if (isDeveloperShortcut(event)) block(event);
    },
    { capture: true },
  );
  return true;
}

/** Fades the entry page's skeleton out on the next frame; gone when the fade ends, at the latest after 360 ms. */
export function fadeSkeleton(skeleton: HTMLElement | null): void {
  if (!skeleton) return;
  const remove = () => skeleton.remove();
  requestAnimationFrame(() => {
    skeleton.classList.add('skeleton-hidden');
    skeleton.addEventListener('transitionend', remove, { once: true });
    setTimeout(remove, SKELETON_REMOVE_MS);
  });
}

/** Browser preview has no runtime view to bring a device id: one is made for this page, in memory only. */
function previewDeviceId(): void {
  if (isDesktop() || appStore.get().deviceInfo.deviceId !== '') return;
  const id = typeof crypto?.randomUUID === 'function' ? crypto.randomUUID() : `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
  appStore.set((state) => ({ deviceInfo: { ...state.deviceInfo, deviceId: `preview-${id}` } }));
}

export interface PageStart {
  /** Mounts the interface (the caller renders). */
  mount(): void;
}

/**
 * Runs the page's start; resolves, once the first node list has settled and
 * the session re-sync watches, with the function that stops the watchers.
 */
export async function startPage({ mount }: PageStart): Promise<() => void> {
  const stops: Array<() => void> = [];
  const stopAll = () => {
    for (const stop of stops.splice(0)) stop();
  };
  if (isDesktop()) installWebGuard();
  previewDeviceId();
  const language = detectLanguage(safeLocalStorage(), window.navigator);
  appStore.set({ language });
  const watcher = Promise.race([
    flowHooks()
      .startCacheClearWatcher()
      .catch(() => undefined),
    new Promise<void>((resolve) => setTimeout(resolve, WATCHER_WAIT_MS)),
  ]);
  await Promise.all([setLanguage(language).catch(() => undefined), watcher]);
  const skeleton = document.getElementById('skeleton');
  mount();
  fadeSkeleton(skeleton);

  await runStartupGate();
  await flowHooks().diagnosticsReadAtStart();
  const result = await bootstrap();
  if (!result.initialized) return stopAll;
  stops.push(watchRuntimeState());
  stops.push(flowHooks().watchProgramRouting());
  stops.push(watchVisibleRefresh());
  stops.push(watchPreferredNode((error) => showError(error, { authEpoch: appStore.get().authEpoch })));
  const settled = await result.nodeList;
  stops.push(watchSessionResync(settled));
  return stopAll;
}
