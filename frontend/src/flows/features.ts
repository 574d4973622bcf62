// The feature flows the page start plugs in: the cache-clear watcher and
// request, the sign-out Settings offers, the update check, the home notice,
// the manual-diagnostics telemetry, the window's fit and content scale, the
// diagnostics unlock by an active manual session, the deep links, the
// payment window, and the program-routing editor's hooks and quit bridge.
import { isDesktop } from '../bridge/ipc';
import { watchDeepLinks } from './deepLinks';
import { cacheClearRestartPending, requestCacheClear, startCacheClearWatcher } from './cacheClear';
import { manualDiagnosticsActive, observeLongTasks, queueTelemetry, readManualStateAtStart } from './diagnostics';
import { installProgramRouting } from '../programRouting/hooks';
import { setFlowHooks } from './hooks';
import { watchHomeNotice } from './homeNotice';
import { backgroundUpdateCheck } from './updateCheck';
import { watchPaymentWindow } from './plans';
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
    checkForUpdate: backgroundUpdateCheck,
  });
  installProgramRouting();
  watchHomeNotice();
  if (!isDesktop()) return;
  void fitMainWindow().catch(() => undefined);
  watchContentScale();
  const diagnosticsRead = readManualStateAtStart();
  setFlowHooks({ diagnosticsReadAtStart: () => diagnosticsRead });
  observeLongTasks();
  watchDeepLinks();
  watchPaymentWindow();
}
