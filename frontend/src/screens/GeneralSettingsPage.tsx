import type { ScreenProps } from '../router/paths';
import { useTexts } from '../i18n/useTexts';
import { GeneralSections } from './GeneralSections';
import './screen.css';

export default function GeneralSettingsPage(props: ScreenProps) {
  const t = useTexts();
  return (
    <main class="screen settings" data-screen="general-settings">
      <h1 class="screen-title">{t(props.titleKey)}</h1>
      <GeneralSections />
    </main>
  );
}
