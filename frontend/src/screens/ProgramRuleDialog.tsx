// The rule dialog: a process name, or programs picked from the running ones
// or chosen by hand, with the related helper programs of one target.
import { Fragment } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import type { ProgramRuleAction } from '../bridge/contract';
import { errorText } from '../i18n';
import { useTexts } from '../i18n/useTexts';
import {
  chooseManualPath,
  closeDialog,
  dialogTargets,
  loadRunningPrograms,
  OBSERVATION_LIMITED,
  RULE_ACTION_LABEL as ACTION_LABEL,
  pickPrimary,
  relatedCovered,
  submitDialog,
  toggleCandidate,
  toggleRelated,
  updateDialog,
  type EditorDialog,
  type EditorState,
} from '../programRouting';
import { MAX_TITLE } from '../programRouting/rules';
import { appStore } from '../store/appState';
import { trapFocus } from './focusTrap';

const ACTIONS: ProgramRuleAction[] = ['proxy', 'direct', 'reject'];

// The dialog's own checks say which entry is wrong and why.
const DIALOG_ERRORS: Readonly<Record<string, string>> = {
  program_rules_invalid_selection: 'program.invalidSelection',
  program_rules_invalid_filename: 'program.invalidFilename',
  program_rules_invalid_path: 'program.invalidPath',
  program_rules_invalid_title: 'program.invalidTitle',
  program_rules_invalid_batch_title_or_helpers: 'program.invalidBatch',
};

/** The text of a failure shown in the dialog. */
export function dialogErrorText(error: string, t: (key: string, values?: Record<string, unknown>) => string): string {
  const key = DIALOG_ERRORS[error];
  return key ? t(key, { count: MAX_TITLE }) : errorText(error, appStore.get().language);
}

export function RuleDialog({ dialog, state }: { dialog: EditorDialog; state: EditorState }) {
  const t = useTexts();
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    return trapFocus(element, closeDialog);
  }, [dialog.generation]);
  const needle = dialog.search.trim().toLowerCase();
  const candidates = state.candidates.filter(
    (candidate) => !needle || candidate.name.toLowerCase().includes(needle) || candidate.executablePath.toLowerCase().includes(needle),
  );
  const selected = new Set(dialog.selected.map((item) => item.executablePath.toLowerCase()));
  const targets = dialogTargets(dialog);
  const language = appStore.get().language;
  const title = dialog.ruleId ? t('program.edit') : t('type.requestRules.add');
  return (
    <div class="pr-backdrop" data-scene="rule-dialog">
      <div class="pr-dialog" role="dialog" aria-modal="true" aria-label={title} ref={box}>
        <h2>{title}</h2>
        <div class="pr-choices" role="group">
          {(['program', 'fuzzy'] as const).map((kind) => (
            <button type="button" key={kind} class="pr-button" aria-pressed={dialog.kind === kind} onClick={() => updateDialog({ kind, error: null })}>
              {t(kind === 'program' ? 'program.programMatch' : 'program.fuzzyMatch')}
            </button>
          ))}
        </div>
        {/* Each field keeps an element of its own: when the kind changes, no
            field takes over another's element and its attributes (the name
            field's length limit once made the process name untypable). */}
        {dialog.kind === 'fuzzy' ? (
          <label class="pr-field" key="process-name">
            <span>{t('program.fuzzyMatch')}</span>
            <input type="text" name="processName" value={dialog.processName} placeholder="app.exe" onInput={(event) => updateDialog({ processName: event.currentTarget.value })} />
          </label>
        ) : (
          <Fragment key="program">
            <div class="pr-choices" role="group">
              {(['running', 'manual'] as const).map((source) => (
                <button type="button" key={source} class="pr-button" aria-pressed={dialog.source === source} onClick={() => updateDialog({ source, error: null })}>
                  {t(source === 'running' ? 'program.running' : 'program.manual')}
                </button>
              ))}
            </div>
            {dialog.source === 'running' ? (
              <div class="pr-running" key="running">
                <div class="pr-toolbar">
                  <input type="search" name="search" class="pr-search" placeholder={t('program.search')} aria-label={t('program.search')} value={dialog.search} onInput={(event) => updateDialog({ search: event.currentTarget.value })} />
                  <button type="button" class="pr-button" disabled={state.candidatesLoading} onClick={() => void loadRunningPrograms()}>
                    {t('program.refresh')}
                  </button>
                </div>
                {state.candidatesLimited && <p class="pr-note">{t('program.limited')}</p>}
                {candidates.length === 0 && !dialog.error && (
                  <p class="pr-empty" data-state="no-programs" role="status">
                    {t(state.candidatesLoading ? 'common.loading' : state.candidates.length === 0 ? 'program.noRunningPrograms' : 'program.noMatchingPrograms')}
                  </p>
                )}
                <ul class="pr-candidates">
                  {candidates.map((candidate) => (
                    <li key={candidate.id || candidate.executablePath}>
                      <label>
                        <input type="checkbox" checked={selected.has(candidate.executablePath.toLowerCase())} onChange={() => toggleCandidate(candidate)} />
                        <span class="pr-rule-text">
                          <span class="pr-rule-name">{candidate.name}</span>
                          <bdi class="pr-rule-value">{candidate.executablePath}</bdi>
                        </span>
                        {typeof candidate.instances === 'number' && <span class="pr-rule-value">{t('program.instances', { count: candidate.instances })}</span>}
                      </label>
                    </li>
                  ))}
                </ul>
              </div>
            ) : (
              <div class="pr-manual" key="manual">
                <div class="pr-toolbar">
                  <button type="button" class="pr-button" onClick={() => void chooseManualPath(false)}>
                    {t('program.chooseFile')}
                  </button>
                  <button type="button" class="pr-button" onClick={() => void chooseManualPath(true)}>
                    {t('program.chooseDir')}
                  </button>
                </div>
                <label class="pr-field">
                  <span>{t('program.file')}</span>
                  <input type="text" name="executablePath" value={dialog.executablePath} placeholder={'C:\\Program Files\\App\\app.exe'} onInput={(event) => updateDialog({ executablePath: event.currentTarget.value, selected: [] })} />
                </label>
                <label class="pr-field">
                  <span>{t('program.folder')}</span>
                  <input type="text" name="directory" value={dialog.directory} onInput={(event) => updateDialog({ directory: event.currentTarget.value, selected: [] })} />
                </label>
                {dialog.inspection && (
                  <div class="pr-inspection">
                    {dialog.inspection.availability === 'missing' && <p class="pr-note">{t('program.missing')}</p>}
                    {dialog.inspection.truncated && <p class="pr-note">{t('program.limited')}</p>}
                    {dialog.inspection.executables.length > 0 && (
                      <>
                        <p class="pr-label">{t('program.folderPreview')}</p>
                        <ul class="pr-candidates">
                          {dialog.inspection.executables.map((path) => (
                            <li key={path}>
                              <label>
                                <input type="radio" name="primary" checked={path.toLowerCase() === dialog.executablePath.toLowerCase()} onChange={() => pickPrimary(path)} />
                                <bdi class="pr-rule-value">{path}</bdi>
                              </label>
                            </li>
                          ))}
                        </ul>
                      </>
                    )}
                  </div>
                )}
              </div>
            )}
            <label class="pr-check">
              <input type="checkbox" checked={dialog.allExe} onChange={(event) => updateDialog({ allExe: event.currentTarget.checked })} />
              <span>{t('program.allExe')}</span>
            </label>
            {targets.length === 1 && (
              <div class="pr-related">
                <p class="pr-label">{t('program.related')}</p>
                <p class="settings-hint">{t('program.relatedHint')}</p>
                {dialog.related.limited && <p class="pr-note">{errorText(OBSERVATION_LIMITED, language, 'program.limited')}</p>}
                <ul class="pr-candidates">
                  {dialog.related.candidates.map((candidate) => {
                    const covered = relatedCovered(dialog, candidate.executablePath);
                    return (
                      <li key={candidate.executablePath}>
                        <label>
                          <input
                            type="checkbox"
                            disabled={covered}
                            checked={covered || dialog.related.chosen.some((path) => path.toLowerCase() === candidate.executablePath.toLowerCase())}
                            onChange={() => toggleRelated(candidate.executablePath)}
                          />
                          <bdi class="pr-rule-value">{candidate.executablePath}</bdi>
                        </label>
                      </li>
                    );
                  })}
                </ul>
              </div>
            )}
          </Fragment>
        )}
        <label class="pr-field" key="title">
          <span>{t('program.name')}</span>
          <input
            type="text"
            name="title"
            maxLength={MAX_TITLE}
            value={dialog.title}
            placeholder={t('program.defaultTitle')}
            onInput={(event) => {
              const title = event.currentTarget.value;
              updateDialog({ title, titleSource: title.trim() ? 'custom' : 'automatic' });
            }}
          />
        </label>
        <label class="pr-field" key="action">
          <span>{t('program.actualExit')}</span>
          <select class="pr-select" name="action" value={dialog.action} onChange={(event) => updateDialog({ action: event.currentTarget.value as ProgramRuleAction })}>
            {ACTIONS.map((action) => (
              <option key={action} value={action}>
                {t(ACTION_LABEL[action])}
              </option>
            ))}
          </select>
        </label>
        {dialog.error && (
          <p class="pr-note pr-error" role="alert">
            {dialogErrorText(dialog.error, t)}
          </p>
        )}
        <div class="pr-dialog-buttons">
          <button type="button" class="pr-button" onClick={closeDialog}>
            {t('common.cancel')}
          </button>
          <button type="button" class="pr-button pr-primary" onClick={() => submitDialog()}>
            {t('type.requestRules.save')}
          </button>
        </div>
      </div>
    </div>
  );
}
