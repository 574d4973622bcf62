import type { LanguageCode, SettingsPatch } from '../bridge/contract';
import { invoke } from '../bridge/ipc';
import { LANGUAGE_STORAGE_KEY } from './detect';

/**
 * The Language screen's choice: commit {language} through the settings; only
 * when that succeeded, remember the code for the next start and relaunch, so
 * that the native side (tray menu, dialogs) follows. `commit` is the
 * settings store's chained commit. A failed commit rejects and changes nothing.
 */
export async function changeLanguage(
  code: LanguageCode,
  commit: (patch: SettingsPatch) => Promise<unknown>,
  storage: Pick<Storage, 'setItem'> = window.localStorage,
): Promise<void> {
  await commit({ language: code });
  storage.setItem(LANGUAGE_STORAGE_KEY, code);
  await invoke('relaunch_app');
}
