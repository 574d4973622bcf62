// The program-routing screen: the status line, the master switch and the
// unmatched action, the rule list with its dialog, and the live connections.
// Names, paths and destinations from the native side are shown as text only.
import { useEffect, useState } from 'preact/hooks';
import { useLocation } from 'preact-iso';
import type { ProgramRule, ProgramRuleAction } from '../bridge/contract';
import { invoke } from '../bridge/ipc';
import { showError } from '../flows/notices';
import { errorText } from '../i18n';
import { useTexts } from '../i18n/useTexts';
import {
  appliedRuleCount,
  cachedIcon,
  cacheIcon,
  deleteRule,
  destinationText,
  editorStore,
  EXIT_LABEL,
  exitClass,
  fileNameOf,
  listPage,
  openEditRule,
  openNewRule,
  PAGE_SIZES,
  RULE_ACTION_LABEL as ACTION_LABEL,
  refreshConnections,
  refreshProgramRouting,
  reloadRules,
  retryApply,
  retrySaveFromScreen,
  setProgramRoutingEnabled,
  setRuleAction,
  setRuleEnabled,
  setUnmatchedAction,
  statusKey,
  undoDelete,
  updateView,
  watchConnections,
  type ActionFilter,
  type EditorState,
  type TypeFilter,
} from '../programRouting';
import type { ScreenProps } from '../router/paths';
import { useStore } from '../scenes/useStore';
import { appStore, isWindowsPlatform } from '../store/appState';
import { shownPhase } from '../flows/phase';
import { RuleDialog } from './ProgramRuleDialog';
import './screen.css';
import './programRouting.css';

const ACTIONS: ProgramRuleAction[] = ['proxy', 'direct', 'reject'];

function ProgramIcon({ path }: { path: string | null }) {
  const [icon, setIcon] = useState<string | null>(() => (path ? cachedIcon(path) ?? null : null));
  useEffect(() => {
    if (!path) return;
    const known = cachedIcon(path);
    if (known !== undefined) {
      setIcon(known);
      return;
    }
    let live = true;
    invoke('get_program_icon', { path })
      .then((source) => (typeof source === 'string' && /^data:image\/png;base64,[A-Za-z0-9+/=]+$/.test(source) ? source : null))
      .catch(() => null)
      .then((source) => {
        cacheIcon(path, source);
        if (live) setIcon(source);
      });
    return () => {
      live = false;
    };
  }, [path]);
  return icon ? <img class="pr-icon" src={icon} alt="" /> : <span class="pr-icon pr-icon-blank" aria-hidden="true" />;
}

function kindLabel(rule: ProgramRule): string {
  if (rule.matchKind === 'processName') return 'program.fuzzyMatch';
  return rule.matchKind === 'executableDirectory' ? 'program.directory' : 'program.exact';
}

function RuleRow({ rule }: { rule: ProgramRule }) {
  const t = useTexts();
  return (
    <li class="pr-rule" data-rule={rule.id}>
      <ProgramIcon path={rule.primaryExePath ?? (rule.matchKind === 'executablePath' ? rule.matchValue : null)} />
      <div class="pr-rule-text">
        <span class="pr-rule-name">{rule.displayName}</span>
        <span class="pr-rule-value">
          {t(kindLabel(rule))} · <bdi>{rule.matchValue}</bdi>
        </span>
      </div>
      <select
        class="pr-select"
        aria-label={t('program.actualExit')}
        value={rule.action}
        onChange={(event) => setRuleAction(rule.id, event.currentTarget.value as ProgramRuleAction)}
      >
        {ACTIONS.map((action) => (
          <option key={action} value={action}>
            {t(ACTION_LABEL[action])}
          </option>
        ))}
      </select>
      <label class="pr-switch">
        <input type="checkbox" checked={rule.enabled} aria-label={t('program.enabled')} onChange={(event) => setRuleEnabled(rule.id, event.currentTarget.checked)} />
      </label>
      <button type="button" class="pr-button" onClick={() => openEditRule(rule.id)}>
        {t('program.edit')}
      </button>
      <button type="button" class="pr-button pr-danger" onClick={() => void deleteRule(rule.id)}>
        {t('program.delete')}
      </button>
    </li>
  );
}

function RulesTab({ state }: { state: EditorState }) {
  const t = useTexts();
  const rules = state.save.draft?.rules ?? [];
  const page = listPage(rules, state.view);
  useEffect(() => {
    if (page.page !== state.view.page) updateView({ page: page.page });
  }, [page.page, state.view.page]);
  return (
    <section class="pr-rules" data-tab="rules">
      <div class="pr-toolbar">
        <input
          type="search"
          class="pr-search"
          placeholder={t('program.search')}
          aria-label={t('program.search')}
          value={state.view.search}
          onInput={(event) => updateView({ search: event.currentTarget.value, page: 1 })}
        />
        <select class="pr-select" aria-label={t('program.allTypes')} value={state.view.typeFilter} onChange={(event) => updateView({ typeFilter: event.currentTarget.value as TypeFilter, page: 1 })}>
          <option value="all">{t('program.allTypes')}</option>
          <option value="program">{t('program.programMatch')}</option>
          <option value="fuzzy">{t('program.fuzzyMatch')}</option>
        </select>
        <select class="pr-select" aria-label={t('program.allActions')} value={state.view.actionFilter} onChange={(event) => updateView({ actionFilter: event.currentTarget.value as ActionFilter, page: 1 })}>
          <option value="all">{t('program.allActions')}</option>
          {ACTIONS.map((action) => (
            <option key={action} value={action}>
              {t(ACTION_LABEL[action])}
            </option>
          ))}
        </select>
        <button type="button" class="pr-button pr-primary" disabled={!state.save.draft} onClick={openNewRule}>
          {t('type.requestRules.add')}
        </button>
      </div>
      {rules.length === 0 ? (
        <p class="pr-empty">{t('program.empty')}</p>
      ) : page.rules.length === 0 ? (
        <p class="pr-empty" data-state="no-match">
          {t('program.noMatchingRules')}
        </p>
      ) : (
        <ul class="pr-list">
          {page.rules.map((rule) => (
            <RuleRow key={rule.id} rule={rule} />
          ))}
        </ul>
      )}
      <div class="pr-pager">
        <button type="button" class="pr-button" disabled={page.page <= 1} onClick={() => updateView({ page: page.page - 1 })}>
          {t('program.previous')}
        </button>
        <span>{t('program.range', { current: page.page, count: page.pageCount })}</span>
        <button type="button" class="pr-button" disabled={page.page >= page.pageCount} onClick={() => updateView({ page: page.page + 1 })}>
          {t('program.next')}
        </button>
        <select class="pr-select" aria-label={t('program.pageSize', { count: state.view.pageSize })} value={String(state.view.pageSize)} onChange={(event) => updateView({ pageSize: Number(event.currentTarget.value), page: 1 })}>
          {PAGE_SIZES.map((size) => (
            <option key={size} value={String(size)}>
              {t('program.pageSize', { count: size })}
            </option>
          ))}
        </select>
      </div>
      {state.undo && (
        <div class="pr-undo" role="status">
          <span data-field="undo-text">{t('program.ruleDeleted', { name: state.undo.rule.displayName })}</span>
          <button type="button" class="pr-button" onClick={undoDelete}>
            {t('program.undo')}
          </button>
        </div>
      )}
    </section>
  );
}

function ConnectionsTab({ state }: { state: EditorState }) {
  const t = useTexts();
  useEffect(() => watchConnections(), []);
  const { data, error } = state.connections;
  const connections = data?.connections ?? [];
  return (
    <section class="pr-connections" data-tab="connections">
      <div class="pr-toolbar">
        <button type="button" class="pr-button" onClick={() => void refreshConnections()}>
          {t('program.refresh')}
        </button>
      </div>
      {error && <p class="pr-note pr-error">{errorText(error, appStore.get().language)}</p>}
      {data?.limitedReason && <p class="pr-note">{data.limitedReason}</p>}
      {connections.length === 0 ? (
        <p class="pr-empty">{t('program.noSamples')}</p>
      ) : (
        <table class="pr-table">
          <thead>
            <tr>
              <th>{t('program.name')}</th>
              <th>{t('program.connectionScope')}</th>
              <th>{t('program.actualExit')}</th>
            </tr>
          </thead>
          <tbody>
            {connections.map((connection) => {
              const exit = exitClass(connection.chains);
              return (
                <tr key={connection.id} data-exit={exit}>
                  <td>{typeof connection.processPath === 'string' && connection.processPath ? fileNameOf(connection.processPath) : t('program.unknownProcess')}</td>
                  <td>{destinationText(connection)}</td>
                  <td>{t(EXIT_LABEL[exit])}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </section>
  );
}

export default function ProgramRoutingPage(props: ScreenProps) {
  const t = useTexts();
  const { route } = useLocation();
  const platform = useStore(appStore, (s) => s.deviceInfo.platform);
  // Redraws the status line when the connection's phase moves.
  useStore(appStore, (s) => shownPhase(s));
  const proxyType = useStore(appStore, (s) => s.proxyType);
  const state = useStore(editorStore, (s) => s);
  if (!isWindowsPlatform(platform)) {
    return (
      <main class="screen program-routing">
        <h1 class="screen-title">{t(props.titleKey)}</h1>
        <p class="pr-note" data-state="windows-only">
          {t('program.windowsOnly')}
        </p>
      </main>
    );
  }
  const draft = state.save.draft;
  const enabled = draft?.enabled ?? false;
  const canEnable = proxyType === 'tun';
  const key = statusKey({ ...state, connectionPhase: shownPhase(appStore.get()) });
  const count = appliedRuleCount(state.native, key);
  const saveFailed = state.save.phase === 'error';
  const applyFailed = state.native?.failed === true || state.operation?.phase === 'unknown' || state.operation?.phase === 'failed';
  const onSwitch = (next: boolean) => {
    if (next && !canEnable) return;
    setProgramRoutingEnabled(next).catch((error: unknown) => showError(error));
  };
  return (
    <main class="screen program-routing">
      <h1 class="screen-title">{t(props.titleKey)}</h1>
      <section class="card pr-head">
        <p class="pr-status" role="status" data-status={key}>
          {t(key)}
          {count !== null && <span class="pr-count"> · {count}</span>}
        </p>
        {key === 'program.hotLimited' && (
          <p class="pr-note" data-field="hot-limited-hint">
            {t('program.hotLimitedHint')}
          </p>
        )}
        {state.loadError && (
          <p class="pr-note pr-error" data-state="load-error">
            {state.loadError}
          </p>
        )}
        <div class="pr-head-row">
          <label class="pr-switch-row" data-field="program-routing-switch">
            <input type="checkbox" checked={enabled} disabled={!draft || (!enabled && !canEnable)} onChange={(event) => onSwitch(event.currentTarget.checked)} />
            <span>{t('program.softwareMode')}</span>
          </label>
          {!canEnable && (
            <button type="button" class="link-button" onClick={() => route('/setting?from=program-routing')}>
              {t('program.openSettings')}
            </button>
          )}
          <label class="pr-switch-row">
            <span>{t('program.unmatched')}</span>
            <select class="pr-select" disabled={!draft} value={draft?.unmatchedAction ?? 'proxy'} onChange={(event) => setUnmatchedAction(event.currentTarget.value as 'proxy' | 'direct')}>
              <option value="proxy">{t('program.vpnAction')}</option>
              <option value="direct">{t('program.directAction')}</option>
            </select>
          </label>
        </div>
        {!canEnable && <p class="pr-note">{t('program.needTun')}</p>}
        <div class="pr-head-row">
          <button type="button" class="pr-button" onClick={() => reloadRules().catch((error: unknown) => showError(error))}>
            {t('program.reload')}
          </button>
          {state.loadError && (
            <button type="button" class="pr-button" onClick={() => void refreshProgramRouting()}>
              {t('common.retry')}
            </button>
          )}
          {saveFailed && (
            <button type="button" class="pr-button" disabled={state.retrying} onClick={() => void retrySaveFromScreen()}>
              {t('common.retry')}
            </button>
          )}
          {applyFailed && (
            <button type="button" class="pr-button" disabled={state.retrying} onClick={() => void retryApply()}>
              {t('program.retrySync')}
            </button>
          )}
        </div>
      </section>
      <div class="pr-tabs" role="tablist">
        {(['rules', 'connections'] as const).map((tab) => (
          <button type="button" role="tab" key={tab} class="pr-tab" aria-selected={state.view.tab === tab} onClick={() => updateView({ tab })}>
            {t(tab === 'rules' ? 'program.rules' : 'program.connections')}
          </button>
        ))}
      </div>
      {state.view.tab === 'rules' ? <RulesTab state={state} /> : <ConnectionsTab state={state} />}
      {state.editor && <RuleDialog dialog={state.editor} state={state} />}
    </main>
  );
}
