// The entry module of the main window.
import { render } from 'preact';
import './styles/global.css';
import { installFeatureFlows } from './flows/features';
import { startPage } from './flows/pageStart';
import { t } from './i18n';
import { App } from './scenes/App';

installFeatureFlows();
void startPage({
  mount() {
    const skeleton = document.getElementById('skeleton');
    if (skeleton) skeleton.textContent = t('startup.loading');
    const root = document.getElementById('app');
    if (root) render(<App />, root);
  },
});
