// The main window's interface: the router inside the error boundary, and over
// it the startup gate, the security block, the loading scenes, the exit
// dialog of the program-routing editor, the tray notice and the toast.
import { AppRouter } from '../router/AppRouter';
import { CacheClearPanel } from './CacheClearPanel';
import { ErrorBoundary } from './ErrorBoundary';
import { ExitDialog } from './ExitDialog';
import { HomeNoticeDialog, UpdateDialogs } from './FeatureDialogs';
import { BootLoadingScene, LoadingOverlay, NoticeToast } from './Overlays';
import { ResizeHandles } from './ResizeHandles';
import { SecurityBlockScene } from './SecurityBlockScene';
import { StartupGateScene } from './StartupGateScene';
import { TrayNoticeDialog } from './TrayNoticeDialog';
import './scenes.css';

export function App() {
  return (
    <>
      <ErrorBoundary>
        <AppRouter />
      </ErrorBoundary>
      <BootLoadingScene />
      <StartupGateScene />
      <SecurityBlockScene />
      <LoadingOverlay />
      <CacheClearPanel />
      <ExitDialog />
      <HomeNoticeDialog />
      <UpdateDialogs />
      <TrayNoticeDialog />
      <NoticeToast />
      <ResizeHandles />
    </>
  );
}
