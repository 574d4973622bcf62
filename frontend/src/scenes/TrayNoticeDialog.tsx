// The first close of the window: the client keeps running in the tray (with
// its connection), and how to come back or quit. Closing to the tray goes on;
// cancel or Escape keeps the window. The focus stays inside while it is open.
import { answerTrayNotice, trayNoticeStore } from '../flows/guardedExit';
import { useTexts } from '../i18n/useTexts';
import { useTrappedFocus } from '../screens/focusTrap';
import { useStore } from './useStore';

export function TrayNoticeDialog() {
  const t = useTexts();
  const open = useStore(trayNoticeStore, (state) => state.open);
  const box = useTrappedFocus<HTMLDivElement>(open, () => answerTrayNotice(false));
  if (!open) return null;
  return (
    <div class="dialog-backdrop" data-scene="tray-notice">
      <div class="dialog" role="alertdialog" aria-modal="true" aria-labelledby="tray-notice-title" aria-describedby="tray-notice-text" ref={box}>
        <h2 id="tray-notice-title">{t('header.trayNoticeTitle')}</h2>
        <p id="tray-notice-text">{t('header.trayNoticeText')}</p>
        <div class="dialog-actions">
          <button type="button" onClick={() => answerTrayNotice(false)}>
            {t('common.cancel')}
          </button>
          <button type="button" class="primary" data-action="close-to-tray" onClick={() => answerTrayNotice(true)}>
            {t('header.trayNoticeAction')}
          </button>
        </div>
      </div>
    </div>
  );
}
