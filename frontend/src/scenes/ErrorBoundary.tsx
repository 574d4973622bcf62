// A rendering failure shows what happened and two ways out: reload, or clear
// the cache and restart.
import { Component, type ComponentChildren } from 'preact';
import { errorMessageOf, t } from '../i18n';
import { RecoveryActions } from './RecoveryActions';

interface BoundaryState {
  error: unknown;
}

export class ErrorBoundary extends Component<{ children?: ComponentChildren }, BoundaryState> {
  override state: BoundaryState = { error: null };

  static override getDerivedStateFromError(error: unknown): BoundaryState {
    return { error: error ?? new Error('unknown rendering failure') };
  }

  override render() {
    if (this.state.error === null) return this.props.children;
    return (
      <div class="scene scene-panel" role="alertdialog" aria-labelledby="error-title" data-scene="render-error">
        <section class="panel">
          <h2 id="error-title">{t('startup.errorTitle')}</h2>
          <p>{t('startup.errorDescription')}</p>
          <pre class="panel-error">{errorMessageOf(this.state.error)}</pre>
          <RecoveryActions source="error" />
        </section>
      </div>
    );
  }
}
