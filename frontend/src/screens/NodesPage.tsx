import { useEffect } from 'preact/hooks';
import { invoke, isDesktop } from '../bridge/ipc';
import type { ScreenProps } from '../router/paths';
import { useTexts } from '../i18n/useTexts';
import { chooseNode } from '../flows/connection';
import { showError } from '../flows/notices';
import { appStore, type AppState, type StoreNode } from '../store/appState';
import { isAuthed, isOpenToUser, nodeGroups } from '../store/records';
import { useStore } from '../scenes/useStore';
import { useNavigate } from './HomePage';
import { latencyText, measuredUnreachable } from './nodeLatency';
import './screen.css';

export { shownLatency } from './nodeLatency';

/** Measures every node's quality and merges the summaries into the store. */
export async function probeNodeQuality(state: Pick<AppState, 'nodes' | 'networkProfile'>): Promise<void> {
  const request = {
    nodes: state.nodes.map((node) => ({
      id: node.id,
      name: node.name,
      url: node.url ?? null,
      serverHost: node.serverHost ?? null,
      allows: node.allows,
      valid: node.valid,
      delay: node.delay,
    })),
    networkProfile: state.networkProfile,
    force: false as const,
  };
  const result = await invoke('probe_node_quality', { request });
  const summaries = Array.isArray(result?.summaries) ? result.summaries : [];
  const merged = { ...appStore.get().nodeQualityById };
  for (const summary of summaries) {
    if (summary && typeof summary.nodeId === 'string') merged[summary.nodeId] = summary;
  }
  appStore.set({ nodeQualityById: merged });
}

export default function NodesPage(props: ScreenProps) {
  const t = useTexts();
  const navigate = useNavigate();
  const nodes = useStore(appStore, (s) => s.nodes);
  const ready = useStore(appStore, (s) => s.nodeListReady);
  const sampling = useStore(appStore, (s) => s.nodeQualitySamplingEnabled);
  const profile = useStore(appStore, (s) => s.networkProfile);
  const activeId = useStore(appStore, (s) => s.activeNodeId);
  const quality = useStore(appStore, (s) => s.nodeQualityById);
  const allow = useStore(appStore, (s) => s.user.allow);
  const auth = useStore(appStore, (s) => s.auth);
  const failure = useStore(appStore, (s) => s.serviceFailure);
  const account = isAuthed(auth) && auth.authFrom === 'account';

  useEffect(() => {
    if (!isDesktop() || !sampling || !ready || nodes.length === 0) return;
    probeNodeQuality(appStore.get()).catch((error: unknown) => showError(error));
  }, [nodes, ready, sampling, profile]);

  const { free, vip } = nodeGroups(nodes);
  const row = (node: StoreNode, showLatency: boolean) => {
    const usable = node.valid !== false && isOpenToUser(node, allow);
    return (
      <li key={node.id}>
        <button
          type="button"
          class={`node-row${node.id === activeId ? ' active' : ''}${usable ? '' : ' unusable'}`}
          aria-current={node.id === activeId ? 'true' : undefined}
          onClick={() => void chooseNode(node.id, navigate)}
          onDblClick={() => {
            if (usable) navigate('/');
          }}
        >
          <span class="node-name">{node.name}</span>
          {showLatency && (
            // A figure reads left to right in every language: in a right-to-left
            // page "<1 ms" would otherwise show its sign mirrored.
            <span
              class={`node-latency${measuredUnreachable(quality[node.id]) ? ' unreachable' : ''}`}
              dir={measuredUnreachable(quality[node.id]) ? undefined : 'ltr'}
            >
              {latencyText(node, quality[node.id], t)}
            </span>
          )}
        </button>
      </li>
    );
  };
  return (
    <main class="screen nodes">
      <h1 class="visually-hidden">{t(props.titleKey)}</h1>
      {!ready && nodes.length === 0 && <p class="muted">{t('common.loading')}</p>}
      {ready && nodes.length === 0 && (
        <section class="card nodes-empty" data-state="empty">
          <h2>{t('node.empty')}</h2>
          <p>{t('node.emptyHint')}</p>
          {failure && (
            <p class="nodes-empty-failure" role="status">
              {failure}
            </p>
          )}
          <div class="nodes-empty-actions">
            {account ? (
              <button type="button" class="primary" onClick={() => navigate('/plans')}>
                {t('menu.recharge')}
              </button>
            ) : (
              <button type="button" class="primary" onClick={() => navigate('/login', '/nodes')}>
                {t('login.submit')}
              </button>
            )}
          </div>
        </section>
      )}
      {free.length > 0 && (
        <section>
          <h2>{t('node.freeRoute')}</h2>
          <ul class="node-list">{free.map((node) => row(node, true))}</ul>
        </section>
      )}
      {vip.length > 0 && (
        <section>
          <h2>{t('node.vipRoute')}</h2>
          <ul class="node-list">{vip.map((node) => row(node, false))}</ul>
        </section>
      )}
    </main>
  );
}
