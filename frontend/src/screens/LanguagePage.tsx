// The 15 languages in the table's order; choosing one commits it and, once
// the commit succeeded, the app relaunches in it (asking first while a
// connection runs, and past the program-routing editor's exit guard).
import { useState } from 'preact/hooks';
import type { LanguageCode } from '../bridge/contract';
import { chooseLanguage } from '../flows/languageChoice';
import { showError } from '../flows/notices';
import { LANGUAGES } from '../i18n';
import { useTexts } from '../i18n/useTexts';
import type { ScreenProps } from '../router/paths';
import { useStore } from '../scenes/useStore';
import { appStore } from '../store/appState';
import './screen.css';
import './settings.css';

export default function LanguagePage(props: ScreenProps) {
  const t = useTexts();
  const current = useStore(appStore, (state) => state.language);
  const [busy, setBusy] = useState(false);
  const choose = (code: LanguageCode) => {
    if (busy) return;
    setBusy(true);
    chooseLanguage(code)
      .catch((error: unknown) => showError(error))
      .finally(() => setBusy(false));
  };
  return (
    <main class="screen settings" data-screen="language">
      <h1 class="screen-title">{t(props.titleKey)}</h1>
      <ul class="language-list">
        {LANGUAGES.map((language) => (
          <li key={language.code}>
            <button
              type="button"
              lang={language.locale}
              dir={language.direction}
              aria-current={language.code === current}
              disabled={busy}
              onClick={() => choose(language.code)}
            >
              {t(language.labelKey)}
            </button>
          </li>
        ))}
      </ul>
    </main>
  );
}
