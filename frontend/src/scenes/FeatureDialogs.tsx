// The dialogs over every screen that the feature flows open: the forced
// update (download only, no way to close it), the offered update (download or
// skip) and the home notice. Each takes the focus while it is open; Escape
// closes the offered update for now and the home notice, never the forced one.
// They open by themselves, so none of them comes while the person types
// (useShownOncePaused), and one that opens while a text field holds the focus
// leaves the focus there until the person turns to it (Tab, Escape, a click).
import { useState } from 'preact/hooks';
import { cacheClearStore } from '../flows/cacheClear';
import { closeHomeNotice, homeNoticeStore, noticeParts } from '../flows/homeNotice';
import { openOutside } from '../flows/documents';
import { offersUpdate, openDownload, skipUpdate, versionChange } from '../flows/updateCheck';
import { useTexts } from '../i18n/useTexts';
import { appStore } from '../store/appState';
import { useTrappedFocus } from '../screens/focusTrap';
import { useShownOncePaused } from '../screens/typingPause';
import { cacheClearPanel } from './cacheClearPanel';
import { useStore } from './useStore';

export function UpdateDialogs() {
  const t = useTexts();
  const info = useStore(appStore, (state) => state.versionInfo);
  // The offered update is closed by a download for the page's life (skipping keeps it away for good).
  const [closedFor, setClosedFor] = useState<string | null>(null);
  const forcedNow = info.force && !info.latest && info.url !== null && !info.checkFailed;
  const offeredNow = !forcedNow && offersUpdate(info) && closedFor !== info.server;
  const shown = useShownOncePaused(forcedNow || offeredNow, 'update');
  const forced = shown && forcedNow;
  const offered = shown && offeredNow;
  const box = useTrappedFocus<HTMLDivElement>(
    forced || offered,
    () => {
      if (!forced) setClosedFor(info.server);
    },
    forced ? 'forced' : 'offered',
    { yieldToTyping: true },
  );
  if (forced) {
    return (
      <div class="dialog-backdrop update-backdrop" data-scene="update-force">
        <div class="dialog" role="alertdialog" aria-modal="true" aria-labelledby="update-force-title" ref={box}>
          <h2 id="update-force-title">{t('update.force.title')}</h2>
          <p>{t('update.force.description', { current: info.current, server: info.server })}</p>
          <div class="dialog-actions">
            <button type="button" class="primary" onClick={() => void openDownload()}>
              {t('update.force.download')}
            </button>
          </div>
        </div>
      </div>
    );
  }
  if (!offered) return null;
  return (
    <div class="dialog-backdrop update-backdrop" data-scene="update-offer">
      <div class="dialog" role="dialog" aria-modal="true" aria-labelledby="update-offer-title" ref={box}>
        <h2 id="update-offer-title">{t('about.newVersionNotice')}</h2>
        <p data-field="version-change" dir="ltr">{versionChange(info)}</p>
        <div class="dialog-actions">
          <button type="button" onClick={() => skipUpdate()}>
            {t('about.skipUpdate')}
          </button>
          <button
            type="button"
            class="primary"
            onClick={() => {
              setClosedFor(info.server);
              void openDownload();
            }}
          >
            {t('about.download')}
          </button>
        </div>
      </div>
    </div>
  );
}

export function HomeNoticeDialog() {
  const t = useTexts();
  const notice = useStore(homeNoticeStore, (state) => state.notice);
  // The cache-clear panel comes first (a relaunched client's result): the
  // notice waits until the person closed it, rather than covering it.
  const cacheClearShown = useStore(cacheClearStore, (state) => cacheClearPanel(state).visible);
  const shown = useShownOncePaused(notice !== null && !cacheClearShown, 'home-notice');
  const box = useTrappedFocus<HTMLDivElement>(shown, closeHomeNotice, notice, { yieldToTyping: true });
  if (notice === null || !shown) return null;
  return (
    <div class="dialog-backdrop" data-scene="home-notice">
      <div class="dialog" role="dialog" aria-modal="true" aria-labelledby="home-notice-title" ref={box}>
        <h2 id="home-notice-title">{notice.title}</h2>
        <p class="home-notice-content">
          {noticeParts(notice.content).map((part, i) =>
            'link' in part ? (
              <a
                key={i}
                href={part.link}
                rel="noopener noreferrer"
                onClick={(event) => {
                  // The window never navigates: the address opens outside.
                  event.preventDefault();
                  openOutside(part.link);
                }}
              >
                {part.link}
              </a>
            ) : (
              <span key={i}>{part.text}</span>
            ),
          )}
        </p>
        <div class="dialog-actions">
          <button type="button" class="primary" data-autofocus onClick={() => closeHomeNotice()}>
            {t('common.close')}
          </button>
        </div>
      </div>
    </div>
  );
}
