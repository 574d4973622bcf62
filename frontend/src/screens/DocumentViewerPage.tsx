// The in-application document screen: an outside document fetched by the
// native side and shown in a frame that may open pop-ups and nothing else.
import { useEffect, useState } from 'preact/hooks';
import { useLocation } from 'preact-iso';
import { documentViewerData, invoke } from '../bridge/ipc';
import { pageStyleNonce, prepareDocument } from '../flows/documentContent';
import { showError } from '../flows/notices';
import { errorText } from '../i18n';
import { useTexts } from '../i18n/useTexts';
import type { ScreenProps } from '../router/paths';
import { useStore } from '../scenes/useStore';
import { appStore } from '../store/appState';
import './document.css';

interface Target {
  url: string;
  title: string;
}

function targetFrom(query: Record<string, string>): Target {
  const injected = documentViewerData();
  const url = (query.url ?? '').trim() || injected?.url.trim() || '';
  const title = (query.title ?? '').trim() || injected?.title.trim() || '';
  return { url, title };
}

type Content = { state: 'loading' } | { state: 'shown'; html: string } | { state: 'failed'; textKey: string | null; text: string };

export default function DocumentViewerPage(_props: ScreenProps) {
  const t = useTexts();
  const location = useLocation();
  const language = useStore(appStore, (state) => state.language);
  const [target, setTarget] = useState<Target>(() => targetFrom(location.query));
  const [content, setContent] = useState<Content>({ state: 'loading' });

  useEffect(() => {
    setTarget(targetFrom(location.query));
    const update = () => setTarget(targetFrom(location.query));
    window.addEventListener('document-viewer:update', update);
    return () => window.removeEventListener('document-viewer:update', update);
  }, [location.url]);

  useEffect(() => {
    if (target.url === '') {
      setContent({ state: 'failed', textKey: 'document.urlMissing', text: '' });
      return;
    }
    let current = true;
    setContent({ state: 'loading' });
    invoke('fetch_document_content', { url: target.url }).then(
      (text) => {
        if (!current) return;
        if (typeof text !== 'string' || text.trim() === '') setContent({ state: 'failed', textKey: 'document.empty', text: '' });
        else setContent({ state: 'shown', html: prepareDocument(text, target.url, pageStyleNonce()) });
      },
      (error: unknown) => {
        if (current) setContent({ state: 'failed', textKey: null, text: errorText(error, language, 'document.fetchFailed') });
      },
    );
    return () => {
      current = false;
    };
  }, [target.url]);

  const title = target.title || t('document.defaultTitle');
  useEffect(() => {
    document.title = title;
  }, [title]);

  const openOutside = () => {
    invoke('open_external_url', { url: target.url }).catch((error: unknown) => showError(error));
  };
  const close = () => {
    invoke('close_current_window').catch((error: unknown) => showError(error));
  };

  return (
    <main class="document" data-screen="document-viewer">
      <header class="document-bar">
        <h1 class="document-title">{title}</h1>
        <div class="document-actions">
          <button type="button" disabled={target.url === ''} onClick={openOutside}>
            {t('document.openInBrowser')}
          </button>
          <button type="button" onClick={close}>
            {t('document.close')}
          </button>
        </div>
      </header>
      {content.state === 'loading' && <p class="document-note">{t('document.loading')}</p>}
      {content.state === 'failed' && <p class="document-note document-error">{content.textKey !== null ? t(content.textKey) : content.text}</p>}
      {content.state === 'shown' && <iframe class="document-frame" title={title} sandbox="allow-popups" srcdoc={content.html} />}
    </main>
  );
}
