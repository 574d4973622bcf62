// The entry module of the main window.
import { render } from 'preact';
import './styles/global.css';
import { detectLanguage, setLanguage, t } from './i18n';
import { AppRouter } from './router/AppRouter';

function safeLocalStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

async function start(): Promise<void> {
  try {
    await setLanguage(detectLanguage(safeLocalStorage(), window.navigator));
  } catch {
    // The pack did not load: the texts stay English, the page goes on.
  }
  const skeleton = document.getElementById('skeleton');
  if (skeleton) skeleton.textContent = t('startup.loading');
  const root = document.getElementById('app');
  if (root) render(<AppRouter />, root);
  skeleton?.remove();
}

void start();
