// The Language screen's choice. A language change relaunches the application,
// and the relaunch ends a running connection (the runtime host follows its
// parent out): while a connection runs the user is asked first, with the
// native question the connection-type change asks. Then the exit guard, and
// only then the commit, so that a refused guard leaves the settings as they were.
import type { LanguageCode, SettingsPatch } from '../bridge/contract';
import { invoke } from '../bridge/ipc';
import { changeLanguage, languageOf, t } from '../i18n';
import { appStore } from '../store/appState';
import { commitSettings } from '../store/settings';
import { exitAllowed } from './guardedExit';

/** A connection that a relaunch would end: on, or on its way on or off. */
export function connectionWouldEnd(state: { runtimeUiPhase: string; connectionIntent: string }): boolean {
  return !['off', 'error'].includes(state.runtimeUiPhase) || state.connectionIntent !== 'idle';
}

/** Commits the language and relaunches; false when the user or the exit guard kept the page as it is. */
export async function chooseLanguage(
  code: LanguageCode,
  commit: (patch: SettingsPatch) => Promise<unknown> = commitSettings,
): Promise<boolean> {
  if (connectionWouldEnd(appStore.get())) {
    const asked = { title: t(languageOf(code).labelKey), message: t('language.restartConfirm') };
    if ((await invoke('confirm_program_routing', asked)) !== true) return false;
  }
  if (!(await exitAllowed())) return false;
  await changeLanguage(code, commit);
  return true;
}
