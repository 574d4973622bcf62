// The exit dialog: the latest rule edits could not be saved. Retry saves
// again (and continues once saved), cancel or Escape stays, quit anyway
// leaves without saving. The focus stays inside while it is open.
import { useTexts } from '../i18n/useTexts';
import { answerQuitPrompt } from '../programRouting/hooks';
import { editorStore } from '../programRouting/state';
import { useTrappedFocus } from '../screens/focusTrap';
import { useStore } from './useStore';

export function ExitDialog() {
  const t = useTexts();
  const open = useStore(editorStore, (state) => state.quitPrompt);
  const retrying = useStore(editorStore, (state) => state.quitRetrying);
  const box = useTrappedFocus<HTMLDivElement>(open, () => answerQuitPrompt('cancel'));
  if (!open) return null;
  return (
    <div class="scene scene-overlay" data-scene="exit-dialog">
      <div class="exit-dialog" role="alertdialog" aria-modal="true" aria-labelledby="exit-dialog-title" aria-describedby="exit-dialog-text" ref={box}>
        <h2 id="exit-dialog-title">{t('program.saveFailure')}</h2>
        <p id="exit-dialog-text">{t('program.quitUnsaved')}</p>
        <div class="exit-dialog-buttons">
          <button type="button" disabled={retrying} onClick={() => answerQuitPrompt('retry')}>
            {retrying ? t('program.retrying') : t('common.retry')}
          </button>
          <button type="button" onClick={() => answerQuitPrompt('cancel')}>
            {t('common.cancel')}
          </button>
          <button type="button" class="exit-dialog-quit" onClick={() => answerQuitPrompt('quit')}>
            {t('program.quitAnyway')}
          </button>
        </div>
      </div>
    </div>
  );
}
