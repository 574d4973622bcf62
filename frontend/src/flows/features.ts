// The feature flows the page start plugs in: the cache-clear watcher and
// request, the sign-out Settings offers, the manual-diagnostics telemetry, the window's fit and content
// scale, the diagnostics unlock by an active manual session, and the
// program-routing editor's hooks and quit bridge.
import { isDesktop } from '../bridge/ipc';
import { cacheClearRestartPending, requestCacheClear, startCacheClearWatcher } from './cacheClear';
import { manualDiagnosticsActive, observeLongTasks, queueTelemetry, readManualStateAtStart } from './diagnostics';
import { installProgramRouting } from '../programRouting/hooks';
import { setFlowHooks } from './hooks';
import { signOut } from './signIn';
import { fitMainWindow, watchContentScale } from './windowGeometry';

export function installFeatureFlows(): void {
  setFlowHooks({
    startCacheClearWatcher,
    cacheClearRestartPending,
    requestCacheClear: (source) => requestCacheClear({ source }),
    manualDiagnosticsActive,
    queueTelemetry,
    signOut,
  });
  installProgramRouting();
  if (!isDesktop()) return;
  void fitMainWindow().catch(() => undefined);
  watchContentScale();
  void readManualStateAtStart();
  observeLongTasks();
}
