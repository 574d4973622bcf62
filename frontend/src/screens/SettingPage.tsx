// Settings: the general settings, language, the account's password and
// sign-out, network recovery and clearing the cache. Opened from program
// routing (`?from=program-routing`) it starts at the connection type and
// offers the way back.
import { useEffect, useState } from 'preact/hooks';
import { useLocation } from 'preact-iso';
import { invoke } from '../bridge/ipc';
import { cacheClearStore, requestCacheClear } from '../flows/cacheClear';
import { flowHooks } from '../flows/hooks';
import { signOutToHome } from '../flows/signIn';
import { showError, showNotice } from '../flows/notices';
import { errorText, LANGUAGES } from '../i18n';
import { connectionOn, keepNodeChoice } from '../flows/nodes';
import { pollRuntimeState } from '../flows/runtimeView';
import { useTexts } from '../i18n/useTexts';
import type { ScreenProps } from '../router/paths';
import { useStore } from '../scenes/useStore';
import { appStore } from '../store/appState';
import { isAuthed } from '../store/records';
import { GeneralSections } from './GeneralSections';
import './screen.css';
import './settings.css';

export const FROM_PROGRAM_ROUTING = 'program-routing';

type Recovery = 'idle' | 'running' | 'done' | 'failed';

export default function SettingPage(props: ScreenProps) {
  const t = useTexts();
  const location = useLocation();
  const state = useStore(appStore, (value) => ({ auth: value.auth, language: value.language }));
  // The button speaks of clearing only once the question was answered with a
  // clear; while the question is open it only waits.
  const clearing = useStore(
    cacheClearStore,
    (value) => value.requesting || value.localRestartPending || value.status?.workerActive === true,
  );
  const asking = useStore(cacheClearStore, (value) => value.choosing);
  const [recovery, setRecovery] = useState<Recovery>('idle');
  const [signingOut, setSigningOut] = useState(false);
  const fromProgramRouting = location.query.from === FROM_PROGRAM_ROUTING;
  const account = isAuthed(state.auth) && state.auth.authFrom === 'account';
  const languageLabel = LANGUAGES.find((language) => language.code === state.language)?.labelKey ?? 'language.en';

  useEffect(() => {
    if (fromProgramRouting) document.getElementById('connection-type')?.scrollIntoView({ block: 'start' });
  }, [fromProgramRouting]);

  const recover = () => {
    if (recovery === 'running') return;
    setRecovery('running');
    // The clear ends a connection and forgets its node: the words say the
    // first, and the person's node is chosen again once it is gone.
    const pressed = appStore.get();
    const connected = connectionOn(pressed);
    keepNodeChoice(pressed.activeNodeId);
    showNotice(t('setting.recoverNetworkRunning'), 'info');
    invoke('recover_network', { action: 'clear' }).then(
      () => {
        setRecovery('done');
        showNotice(t(connected ? 'setting.recoverNetworkDoneDisconnected' : 'setting.recoverNetworkDone'), 'success');
        void pollRuntimeState().finally(() => {
          // Still chosen: nothing to choose again.
          if (appStore.get().activeNodeId === pressed.activeNodeId) keepNodeChoice(null);
        });
      },
      (error: unknown) => {
        setRecovery('failed');
        if (appStore.get().activeNodeId === pressed.activeNodeId) keepNodeChoice(null);
        showNotice(`${t('setting.recoverNetworkFailed')} ${errorText(error, appStore.get().language, 'api.unknownError')}`.trim(), 'error');
      },
    );
  };
  const signOut = () => {
    if (signingOut) return;
    setSigningOut(true);
    void signOutToHome(location.route, () => flowHooks().signOut()).finally(() => setSigningOut(false));
  };

  return (
    <main class="screen settings" data-screen="setting">
      <h1 class="screen-title">{t(props.titleKey)}</h1>
      {fromProgramRouting && (
        <button type="button" class="settings-action settings-back" onClick={() => location.route('/program-routing')}>
          {t('common.back')}
        </button>
      )}
      <GeneralSections />
      <section class="settings-section" data-section="language">
        <div class="settings-row">
          <span>{t('setting.language')}</span>
          <a href="/language">{t(languageLabel)}</a>
        </div>
      </section>
      {account && (
        <section class="settings-section" data-section="account">
          <div class="settings-row">
            <span>{t('setting.resetPassword')}</span>
            <a href="/reset-password">{t('setting.resetPassword')}</a>
          </div>
          <div class="settings-row">
            <span>{t('setting.logout')}</span>
            <button type="button" disabled={signingOut} onClick={signOut}>
              {t('setting.logout')}
            </button>
          </div>
        </section>
      )}
      <section class="settings-section" data-section="maintenance">
        <div class="settings-row">
          <span>{t('setting.recoverNetwork')}</span>
          <button type="button" disabled={recovery === 'running'} onClick={recover} data-action="recover-network">
            {recovery === 'running' ? t('setting.recoverNetworkRunning') : t('setting.recoverNetwork')}
          </button>
        </div>
        <div class="settings-row">
          <span>{t('setting.clearCacheRestart')}</span>
          <button type="button" disabled={clearing || asking} onClick={() => void requestCacheClear({ source: 'settings' })} data-action="clear-cache">
            {clearing ? t('setting.clearCacheRestarting') : t('setting.clearCacheRestart')}
          </button>
        </div>
      </section>
    </main>
  );
}
