import { useState } from 'preact/hooks';
import { useLocation } from 'preact-iso';
import type { ScreenProps } from '../router/paths';
import { loginPath } from '../router/guards';
import { HomeSwitchingLines, isPaidPlan } from '../layout/Layout';
import { useTexts } from '../i18n/useTexts';
import { portTakenText } from '../i18n';
import { chooseNode, connectBlocked, toggleConnection, type Navigate } from '../flows/connection';
import { connectLabel, isTransitional, phaseKey, shownPhase } from '../flows/phase';
import { MODE_LABEL, shownMode } from '../flows/connectionMode';
import { appStore, isWindowsPlatform, type AppState, type StoreNode } from '../store/appState';
import type { ProxyType } from '../bridge/contract';
import { useStore } from '../scenes/useStore';
import { appliedRuleCount, editorStore, statusKey } from '../programRouting';
import { HomeTraffic } from './HomeTraffic';
import './screen.css';

/** Failure texts that mean the network was not fully put back. */
const RECOVERY_INCOMPLETE = [
  /baseline/,
  /route cleanup/,
  /tun cleanup/,
  /(filter|wfp) cleanup/,
  /network recovery[^.;]*incomplete|incomplete network recovery|disconnect cleanup failed/,
  /system proxy restore[^.;]*failed/,
];

export function recoveryIncomplete(failure: string | null): boolean {
  if (!failure) return false;
  const text = failure.toLowerCase();
  return RECOVERY_INCOMPLETE.some((pattern) => pattern.test(text));
}

/** Up to five nodes: all of five or fewer, else two on each side of the active one, clamped to the ends. */
export function nodeStrip<T extends { id: string }>(nodes: readonly T[], activeId: string | null): T[] {
  if (nodes.length <= 5) return [...nodes];
  const at = Math.max(0, nodes.findIndex((node) => node.id === activeId));
  const start = Math.min(Math.max(at - 2, 0), nodes.length - 5);
  return nodes.slice(start, start + 5);
}

export function useNavigate(): Navigate {
  const { route } = useLocation();
  return (path, returnTo) => route(path === '/login' ? loginPath(returnTo) : path);
}

/** The transition the native side records once it gave the network back after its runtime host ended. */
export function runtimeHostEnded(reason: string | null): boolean {
  return reason === 'runtime host ended unexpectedly; network restored';
}

/**
 * The failure the native side records when a window without administrator rights could not start
 * the elevated clean-up after its runtime host ended (the consent prompt declined): the network is
 * still the ended connection's, and connecting again or a restart gives it back.
 */
export function runtimeHostEndedNotRestored(failure: string | null): boolean {
  return (
    failure !== null &&
    failure.startsWith('runtime host ended unexpectedly; network recovery incomplete: ') &&
    failure.includes('failed to launch elevated runtime host')
  );
}

/**
 * The connection type the card names: while a connection runs or changes, the one the runtime runs
 * with (another program may have changed the settings' file under it); else the settings', which a
 * press connects with.
 */
export function shownProxyType(state: Pick<AppState, 'proxyType' | 'runtimeProxyType'>, on: boolean): ProxyType {
  return on && state.runtimeProxyType !== null ? state.runtimeProxyType : state.proxyType;
}

export function phaseText(state: AppState, t: (key: string) => string): string {
  const phase = shownPhase(state);
  if (phase === 'error' && runtimeHostEndedNotRestored(state.failureReason)) return t('home.runtimeHostEndedNotRestored');
  if (phase === 'error' && recoveryIncomplete(state.failureReason)) return t('home.networkRecoveryIncomplete');
  if (phase === 'error') {
    const taken = portTakenText(state.failureReason, state.language);
    if (taken) return taken;
  }
  if (phase === 'off' && runtimeHostEnded(state.lastTransitionReason)) return t('home.runtimeHostEnded');
  return t(phaseKey(phase));
}

/** The program-routing summary: its status line, with the enabled rule count once applied. */
function ProgramSummary({ navigate }: { navigate: Navigate }) {
  const t = useTexts();
  const editor = useStore(editorStore, (s) => s);
  const connectionPhase = useStore(appStore, (s) => shownPhase(s));
  const key = statusKey({ ...editor, connectionPhase });
  const count = appliedRuleCount(editor.native, key);
  return (
    <button type="button" class="card home-program" data-summary="program-routing" onClick={() => navigate('/program-routing')}>
      <span>
        <strong>{t('route.program')}</strong>
        <span class="home-program-status" data-status={key}>
          {' · '}
          {t(key)}
          {count !== null && ` · ${count}`}
        </span>
      </span>
      <span class="chevron" aria-hidden="true">
        ›
      </span>
    </button>
  );
}

export default function HomePage(props: ScreenProps) {
  const t = useTexts();
  const navigate = useNavigate();
  const state = useStore(appStore, (s) => s);
  const programEnabled = useStore(editorStore, (s) => s.save.draft?.enabled);
  const [details, setDetails] = useState(false);
  const blocked = connectBlocked(state);
  const phase = shownPhase(state);
  const busy = isTransitional(phase);
  const on = phase === 'connected' || busy;
  const label = connectLabel(phase, blocked);
  const active = state.nodes.find((node) => node.id === state.activeNodeId) ?? null;
  const paid = isPaidPlan(state.user.userType);
  return (
    <main class="screen home">
      <h1 class="visually-hidden">{t(props.titleKey)}</h1>
      {/* While a change is under way the circle is its busy sign, above the overlay's dim: its spinner and phase, and below it what the overlay adds. */}
      <section class="home-connect" data-busy={busy ? '' : undefined}>
        <button
          type="button"
          class={`connect-button${on ? ' connect-on' : ''}`}
          data-phase={phase}
          disabled={blocked !== null}
          aria-pressed={on}
          onClick={() => void toggleConnection(navigate)}
        >
          {busy && <span class="spinner connect-spinner" aria-hidden="true" />}
          <span class="connect-state">{t(label.state)}</span>
          {label.hint && <span class="connect-hint">{t(label.hint)}</span>}
        </button>
        {busy && <HomeSwitchingLines />}
      </section>

      <section class="card status-card" data-phase={phase}>
        <p class="status-phase">{phaseText(state, t)}</p>
        {/* The native side cannot read the runtime's state now: the phase above is the last one it heard. */}
        {state.runtimeStateUnreadable && (
          <p class="status-note" data-field="state-unreadable" role="status">
            {t('home.runtimeStateUnreadable', { recover: t('setting.recoverNetwork') })}
          </p>
        )}
        {/* A one-click run holds the connection while it runs: this page's own run or one it found under way at its start. */}
        {state.diagnosticRunActive && on && (
          <p class="status-note" data-field="diagnostics-connection">
            {t('home.diagnosticsConnection')}
          </p>
        )}
        <dl class="status-labels">
          <dt>{t('home.connectionModeLabel')}</dt>
          <dd>{t(shownProxyType(state, on) === 'proxy' ? 'type.proxy' : 'type.tun')}</dd>
          <dt>{t('home.proxyModeLabel')}</dt>
          <dd data-field="mode">{t(MODE_LABEL[shownMode(state, programEnabled)])}</dd>
        </dl>
        {state.runtimeUiPhase === 'error' && state.failureReason && (
          <div class="status-details">
            <button type="button" class="link-button" aria-expanded={details} onClick={() => setDetails(!details)}>
              {t('startup.recoveryDetails')}
            </button>
            {details && <pre>{state.failureReason}</pre>}
          </div>
        )}
      </section>

      <HomeTraffic />
      {isWindowsPlatform(state.deviceInfo.platform) && <ProgramSummary navigate={navigate} />}

      <section class="card node-card">
        <button type="button" class="current-node" onClick={() => navigate('/nodes')}>
          <span class="current-node-name">{active?.name ?? t('home.noNode')}</span>
          <span class="chevron" aria-hidden="true">›</span>
        </button>
        <div class="node-strip">
          {nodeStrip(state.nodes, state.activeNodeId).map((node: StoreNode) => (
            <button
              type="button"
              key={node.id}
              class={`node-chip${node.id === state.activeNodeId ? ' active' : ''}`}
              aria-current={node.id === state.activeNodeId ? 'true' : undefined}
              onClick={() => void chooseNode(node.id, navigate)}
            >
              {node.name}
            </button>
          ))}
        </div>
      </section>

      <section class="home-row">
        <button type="button" class="card banner" onClick={() => navigate('/plans')}>
          {paid ? (
            <>
              <strong>{state.user.userType}</strong>
              {state.user.expiredAt && (
                <span>
                  {t('home.membership.active')} {new Date(state.user.expiredAt).toLocaleDateString()}
                </span>
              )}
            </>
          ) : (
            <>
              <strong>{t('home.banner.title')}</strong>
              <span>{t('home.banner.sub')}</span>
            </>
          )}
        </button>
        <button type="button" class="card banner" onClick={() => navigate('/invite')}>
          <strong>{t('home.inviteFriends')}</strong>
          <span>{t('invite.sub')}</span>
        </button>
      </section>
    </main>
  );
}
