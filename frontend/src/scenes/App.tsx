// The main window's interface: the router inside the error boundary, and over
// it the startup gate, the security block, the loading scenes and the toast.
import { AppRouter } from '../router/AppRouter';
import { CacheClearPanel } from './CacheClearPanel';
import { ErrorBoundary } from './ErrorBoundary';
import { HomeNoticeDialog, UpdateDialogs } from './FeatureDialogs';
import { BootLoadingScene, LoadingOverlay, NoticeToast } from './Overlays';
import { ResizeHandles } from './ResizeHandles';
import { SecurityBlockScene } from './SecurityBlockScene';
import { StartupGateScene } from './StartupGateScene';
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
      <HomeNoticeDialog />
      <UpdateDialogs />
      <NoticeToast />
      <ResizeHandles />
    </>
  );
}
