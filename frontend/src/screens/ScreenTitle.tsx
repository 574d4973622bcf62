import { useTexts } from '../i18n/useTexts';
import './screen.css';

/** A screen's title; screens that later issues build show only this. */
export function ScreenTitle(props: { titleKey: string }) {
  const t = useTexts();
  return (
    <main class="screen">
      <h1 class="screen-title">{t(props.titleKey)}</h1>
    </main>
  );
}
