// Every module of the page that keeps state, back to its start.
import { resetApiRequestForTests } from '../../src/api/request';
import { resetCacheClearForTests } from '../../src/flows/cacheClear';
import { resetDiagnosticsForTests } from '../../src/flows/diagnostics';
import { resetConnectionForTests } from '../../src/flows/connection';
import { resetFlowHooksForTests } from '../../src/flows/hooks';
import { resetNodeFlowsForTests } from '../../src/flows/nodes';
import { resetNoticesForTests } from '../../src/flows/notices';
import { resetRuntimeViewsForTests } from '../../src/flows/runtimeView';
import { resetSessionFlowsForTests } from '../../src/flows/sessionFlows';
import { resetStartupGateForTests } from '../../src/flows/startupGate';
import { resetLanguageStateForTests } from '../../src/i18n/state';
import { resetProgramRoutingHooksForTests } from '../../src/flows/programRoutingHooks';
import { resetEditorForTests } from '../../src/programRouting';
import { resetWindowGeometryForTests } from '../../src/flows/windowGeometry';
import { resetPreviewForTests } from '../../src/preview/service';
import { resetAppStoreForTests } from '../../src/store/appState';
import { resetTrafficForTests } from '../../src/flows/traffic';
import { resetUpdateCheckForTests } from '../../src/flows/updateCheck';
import { resetHomeNoticeForTests } from '../../src/flows/homeNotice';
import { resetPlansForTests } from '../../src/flows/plans';
import { resetSettingsForTests } from '../../src/store/settings';

export function resetPage(): void {
  resetAppStoreForTests();
  resetApiRequestForTests();
  resetConnectionForTests();
  resetFlowHooksForTests();
  resetNodeFlowsForTests();
  resetNoticesForTests();
  resetRuntimeViewsForTests();
  resetSessionFlowsForTests();
  resetStartupGateForTests();
  resetLanguageStateForTests();
  resetPreviewForTests();
  resetCacheClearForTests();
  resetDiagnosticsForTests();
  resetProgramRoutingHooksForTests();
  resetEditorForTests();
  resetWindowGeometryForTests();
  resetTrafficForTests();
  resetUpdateCheckForTests();
  resetHomeNoticeForTests();
  resetPlansForTests();
  resetSettingsForTests();
  window.localStorage.clear();
  window.sessionStorage.clear();
}
