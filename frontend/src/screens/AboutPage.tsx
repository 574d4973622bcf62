// About: the version line (ten taps unlock diagnostics). The update state and
// the policy documents join it with their flows.
import { tapVersionLine } from '../flows/diagnostics';
import { useTexts } from '../i18n/useTexts';
import type { ScreenProps } from '../router/routes';
import { useStore } from '../scenes/useStore';
import { appStore } from '../store/appState';
import './screen.css';

export default function AboutPage(props: ScreenProps) {
  const t = useTexts();
  const version = useStore(appStore, (state) => state.deviceInfo.version);
  return (
    <main class="screen" data-screen="about">
      <h1 class="screen-title">{t(props.titleKey)}</h1>
      <button type="button" class="version-line" data-action="version-line" onClick={() => tapVersionLine()}>
        {`v${version}`}
      </button>
    </main>
  );
}
