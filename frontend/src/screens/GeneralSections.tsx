// The general settings: connection type and mode (through the program-routing
// editor's change flow), network profile, node-quality sampling and limited
// multiplexing (settings commits), and the kill switch shown off and disabled.
// Shown by General settings and at the top of Settings.
import { useState } from 'preact/hooks';
import type { NetworkProfile, ProxyType, SettingsPatch } from '../bridge/contract';
import { showError } from '../flows/notices';
import { programRoutingHooks, type ConnectionMode } from '../flows/programRoutingHooks';
import { MODE_LABEL, programModeOffered, shownMode } from '../flows/connectionMode';
import { useTexts } from '../i18n/useTexts';
import { useStore } from '../scenes/useStore';
import { connectionQuestionStore, editorStore, statusKey } from '../programRouting';
import { appStore, isWindowsPlatform } from '../store/appState';
import { commitSettings } from '../store/settings';
import { shownPhase } from '../flows/phase';
import './settings.css';

export function GeneralSections() {
  const t = useTexts();
  const state = useStore(appStore, (value) => value);
  const [changing, setChanging] = useState(false);
  const hooks = programRoutingHooks();
  // The editor's store is read so that the screen redraws when it loads or its rules change.
  const editor = useStore(editorStore, (value) => value);
  const programKey = statusKey({ ...editor, connectionPhase: shownPhase(state) });
  const programOffered = programModeOffered(state);
  // The mode asked for shows pressed from the click on, while the change
  // (a commit, a reconnect) runs; what it left shows after. A native question
  // changes nothing before its answer: while it is open, and after a No, the
  // mode shows as it is.
  const [askedMode, setAskedMode] = useState<ConnectionMode | null>(null);
  const question = useStore(connectionQuestionStore, (value) => value);
  const asked = question.asking || question.declined ? null : askedMode;
  const pressed = (mode: ConnectionMode) => (asked ?? shownMode(state, editor.save.draft?.enabled)) === mode;

  const change = (next: { proxyType?: ProxyType; proxyMode?: ConnectionMode }) => {
    if (changing) return;
    setChanging(true);
    setAskedMode(next.proxyMode ?? null);
    hooks
      .changeConnection(next)
      .catch((error: unknown) => showError(error))
      .finally(() => {
        setChanging(false);
        setAskedMode(null);
      });
  };
  const commit = (patch: SettingsPatch) => {
    commitSettings(patch).catch((error: unknown) => showError(error));
  };
  const types: ProxyType[] = ['proxy', 'tun'];
  const modes: ConnectionMode[] = programOffered ? ['program', 'rule', 'global'] : ['rule', 'global'];
  const profiles: NetworkProfile[] = ['stable', 'throughput'];
  const modeLabel = (mode: ConnectionMode) => t(MODE_LABEL[mode]);

  return (
    <>
      <section class="settings-section" id="connection-type" data-section="type">
        <h2>{t('general.typeTitle')}</h2>
        <p class="settings-hint">{t('general.typeDescription')}</p>
        <div class="settings-choices" role="group" aria-label={t('general.typeTitle')}>
          {types.map((type) => (
            <button type="button" key={type} aria-pressed={state.proxyType === type} disabled={changing} onClick={() => change({ proxyType: type })}>
              {t(`type.${type}`)}
            </button>
          ))}
        </div>
        {state.proxyType === 'proxy' && <p class="settings-status">{t('general.tcpOnlyNote')}</p>}
      </section>
      <section class="settings-section" data-section="mode">
        <h2>{t('general.modeTitle')}</h2>
        <p class="settings-hint">{t('general.modeDescription')}</p>
        <div class="settings-choices" role="group" aria-label={t('general.modeTitle')}>
          {modes.map((mode) => (
            <button type="button" key={mode} aria-pressed={pressed(mode)} disabled={changing} onClick={() => change({ proxyMode: mode })}>
              {modeLabel(mode)}
            </button>
          ))}
        </div>
        {/* Rule and Global are built into the kernel's configuration: said before the change, not after. */}
        {!['off', 'error'].includes(shownPhase(state)) && (
          <p class="settings-status" data-field="mode-reconnects">
            {t('general.modeReconnects')}
          </p>
        )}
        {isWindowsPlatform(state.deviceInfo.platform) && hooks.initialized() && (
          <p class="settings-status" data-status={programKey}>
            {t('route.program')} · {t(programKey)}
            {programKey === 'program.hotLimited' && <span class="settings-hint" data-field="hot-limited-hint"> {t('program.hotLimitedHint')}</span>}
          </p>
        )}
      </section>
      <section class="settings-section" data-section="profile">
        <h2>{t('general.networkProfileTitle')}</h2>
        <p class="settings-hint">{t('general.networkProfileDescription')}</p>
        <div class="settings-choices" role="group" aria-label={t('general.networkProfileTitle')}>
          {profiles.map((profile) => (
            <button
              type="button"
              key={profile}
              aria-pressed={state.networkProfile === profile}
              onClick={() => state.networkProfile !== profile && commit({ networkProfile: profile })}
            >
              {t(`general.networkProfile.${profile}`)}
            </button>
          ))}
        </div>
        <label class="settings-row">
          <span>{t('general.nodeQualitySampling')}</span>
          <input
            type="checkbox"
            checked={state.nodeQualitySamplingEnabled}
            onChange={(event) => commit({ nodeQualitySamplingEnabled: event.currentTarget.checked })}
          />
        </label>
        <label class="settings-row">
          <span>{t('general.limitedMux')}</span>
          <input type="checkbox" checked={state.limitedMuxEnabled} onChange={(event) => commit({ limitedMuxEnabled: event.currentTarget.checked })} />
        </label>
        <label class="settings-row" data-row="kill-switch">
          <span>
            {t('type.killSwitch.title')}
            <span class="settings-hint"> · {t('type.killSwitch.inactive')}</span>
          </span>
          <input type="checkbox" checked={false} disabled aria-describedby="kill-switch-reason" />
        </label>
        {/* Why it cannot be turned on. */}
        <p class="settings-hint" id="kill-switch-reason" data-field="kill-switch-reason">
          {t('type.killSwitch.unavailable')}
        </p>
      </section>
    </>
  );
}
