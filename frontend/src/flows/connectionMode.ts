// The connection mode as every screen names it: program routing when it is on
// (offered only for TUN on Windows, once the program-routing editor holds a
// state), else the mode of the settings.
import { isWindowsPlatform, type AppState } from '../store/appState';
import { programRoutingHooks, type ConnectionMode } from './programRoutingHooks';

type ModeState = Pick<AppState, 'proxyType' | 'proxyMode' | 'deviceInfo'>;

/** Program mode is a choice: TUN on Windows, with the editor loaded. */
export function programModeOffered(state: ModeState): boolean {
  return state.proxyType === 'tun' && isWindowsPlatform(state.deviceInfo.platform) && programRoutingHooks().initialized();
}

/** The mode shown; `programEnabled` is program routing's switch in the editor's draft. */
export function shownMode(state: ModeState, programEnabled: boolean | undefined): ConnectionMode {
  if (programModeOffered(state) && programEnabled === true) return 'program';
  return state.proxyMode === 'rule' ? 'rule' : 'global';
}

export const MODE_LABEL: Readonly<Record<ConnectionMode, string>> = {
  program: 'route.program',
  rule: 'mode.rule',
  global: 'mode.global',
};
