// The rule dialog and the rule list's actions. Every asynchronous answer
// checks that its dialog is still the one open (by generation), so a late
// list or inspection never lands in another dialog.
import type { ProgramCandidate, ProgramRule, ProgramRuleAction, ProgramRoutingSettings } from '../bridge/contract';
import { invoke } from '../bridge/ipc';
import { showError, showNotice } from '../flows/notices';
import { errorMessageOf, t } from '../i18n';
import { appStore } from '../store/appState';
import { refreshProgramRouting } from './load';
import {
  checkRuleList,
  folderOf,
  normalizeRule,
  RuleError,
  sameRule,
  type RuleDraft,
} from './rules';
import { cancelQueuedJobs, editDraft, hasUnsavedEdits, SAVE_RESULT_UNKNOWN } from './saveQueue';
import { editorStore, newUuid, updateSave, type EditorDialog, type SelectedProgram } from './state';

export const UNDO_MS = 8_000;
export const OBSERVATION_LIMITED = 'program_rules_observation_limited';

let generation = 0;
let undoTimer: ReturnType<typeof setTimeout> | null = null;

function blankDialog(): EditorDialog {
  return {
    generation: ++generation,
    kind: 'program',
    source: 'running',
    selected: [],
    executablePath: '',
    directory: '',
    processName: '',
    allExe: true,
    titleSource: 'automatic',
    title: '',
    action: appStore.get().proxyType === 'proxy' ? 'direct' : 'proxy',
    related: { candidates: [], limited: false, chosen: [], loading: false },
    inspection: null,
    search: '',
    error: null,
    ruleId: null,
    original: null,
  };
}

const openDialog = () => editorStore.get().editor;
const stillOpen = (gen: number) => openDialog()?.generation === gen;

export function updateDialog(change: Partial<EditorDialog>): void {
  editorStore.set((state) => (state.editor ? { editor: { ...state.editor, ...change } } : {}));
}

/** Opens the dialog for a new rule and lists the running programs. */
export function openNewRule(): void {
  editorStore.set({ editor: blankDialog() });
  void loadRunningPrograms();
}

/** Opens the dialog on an existing rule (kept as it was, to notice a change meanwhile). */
export function openEditRule(id: string): void {
  const rule = editorStore.get().save.draft?.rules.find((candidate) => candidate.id === id);
  if (!rule) return;
  const dialog = blankDialog();
  const folderRule = rule.matchKind === 'executableDirectory';
  const selected: SelectedProgram[] =
    rule.matchKind === 'processName'
      ? []
      : [{ executablePath: folderRule ? rule.primaryExePath ?? '' : rule.matchValue, directory: folderRule ? rule.matchValue : folderOf(rule.matchValue) }];
  editorStore.set({
    editor: {
      ...dialog,
      kind: rule.matchKind === 'processName' ? 'fuzzy' : 'program',
      source: 'manual',
      selected,
      executablePath: selected[0]?.executablePath ?? '',
      directory: selected[0]?.directory ?? '',
      processName: rule.matchKind === 'processName' ? rule.matchValue : '',
      allExe: folderRule,
      titleSource: rule.titleSource,
      title: rule.titleSource === 'custom' ? rule.displayName : '',
      action: rule.action,
      related: { candidates: [], limited: false, chosen: [...rule.relatedExecutables], loading: false },
      ruleId: rule.id,
      original: structuredClone(rule),
    },
  });
}

export function closeDialog(): void {
  editorStore.set({ editor: null });
}

/** The running programs (refreshable); "limited" when the list may be incomplete. */
export async function loadRunningPrograms(): Promise<void> {
  const gen = openDialog()?.generation;
  editorStore.set({ candidatesLoading: true });
  try {
    const list = await invoke('list_running_programs');
    const candidates = Array.isArray(list?.candidates) ? list.candidates.filter(isCandidate) : [];
    editorStore.set({ candidates, candidatesLimited: list?.limited === true });
  } catch (error) {
    if (gen !== undefined && stillOpen(gen)) updateDialog({ error: errorMessageOf(error) || 'program_rules_list_failed' });
  } finally {
    editorStore.set({ candidatesLoading: false });
  }
}

function isCandidate(value: unknown): value is ProgramCandidate {
  if (value === null || typeof value !== 'object') return false;
  const record = value as Record<string, unknown>;
  return (
    typeof record.executablePath === 'string' &&
    typeof record.name === 'string' &&
    (record.directory === undefined || typeof record.directory === 'string')
  );
}

/** Ticks or unticks a running program. */
export function toggleCandidate(candidate: ProgramCandidate): void {
  const dialog = openDialog();
  if (!dialog) return;
  const key = candidate.executablePath.toLowerCase();
  const has = dialog.selected.some((item) => item.executablePath.toLowerCase() === key);
  const selected = has
    ? dialog.selected.filter((item) => item.executablePath.toLowerCase() !== key)
    : [...dialog.selected, { executablePath: candidate.executablePath, directory: candidate.directory || folderOf(candidate.executablePath) }];
  updateDialog({ selected, related: { ...dialog.related, candidates: [], chosen: [] }, error: null });
  if (selected.length === 1) void loadRelated();
}

/** The native file or folder dialog, then the inspection of what was chosen. */
export async function chooseManualPath(directory: boolean): Promise<void> {
  const dialog = openDialog();
  if (!dialog) return;
  const gen = dialog.generation;
  try {
    const chosen = await invoke('choose_program_path', {
      directory,
      title: t(directory ? 'program.chooseDir' : 'program.chooseFile'),
      initialDirectory: dialog.directory || null,
    });
    if (!stillOpen(gen) || typeof chosen !== 'string' || chosen.length === 0) return;
    await inspectPath(chosen, gen);
  } catch (error) {
    if (stillOpen(gen)) updateDialog({ error: errorMessageOf(error) });
  }
}

/** Fills folder and executable from `inspect_program_path`. */
export async function inspectPath(path: string, gen = openDialog()?.generation ?? -1): Promise<void> {
  const inspection = await invoke('inspect_program_path', { path });
  if (!stillOpen(gen) || inspection === null || typeof inspection !== 'object') return;
  const executables = Array.isArray(inspection.executables) ? inspection.executables.filter((item): item is string => typeof item === 'string') : [];
  const executablePath = typeof inspection.executablePath === 'string' ? inspection.executablePath : executables[0] ?? '';
  const directory = typeof inspection.directory === 'string' ? inspection.directory : folderOf(executablePath);
  updateDialog({
    source: 'manual',
    inspection: { ...inspection, executables },
    executablePath,
    directory,
    selected: executablePath || directory ? [{ executablePath, directory }] : [],
    related: { candidates: [], limited: false, chosen: [], loading: false },
    error: null,
  });
  if (executablePath) void loadRelated();
}

/** Picks the primary executable of an inspected folder. */
export function pickPrimary(executablePath: string): void {
  const dialog = openDialog();
  if (!dialog) return;
  updateDialog({ executablePath, selected: [{ executablePath, directory: dialog.directory || folderOf(executablePath) }] });
}

/** Related running programs of the one selected target. */
export async function loadRelated(): Promise<void> {
  const dialog = openDialog();
  if (!dialog) return;
  const targets = dialogTargets(dialog);
  if (targets.length !== 1) return;
  const gen = dialog.generation;
  updateDialog({ related: { ...dialog.related, loading: true } });
  try {
    const selectedPaths = targets.map((target) => target.executablePath).filter((path) => path.length > 0);
    const list = await invoke('list_related_programs', { selectedPaths });
    if (!stillOpen(gen)) return;
    const candidates = Array.isArray(list?.candidates) ? list.candidates.filter(isCandidate) : [];
    const current = openDialog();
    updateDialog({ related: { candidates, limited: list?.limited === true, chosen: current?.related.chosen ?? [], loading: false } });
  } catch (error) {
    if (!stillOpen(gen)) return;
    const current = openDialog();
    updateDialog({ related: { ...(current?.related ?? dialog.related), loading: false }, error: errorMessageOf(error) });
  }
}

/** True when a related program lies inside a folder the dialog already covers. */
export function relatedCovered(dialog: EditorDialog, path: string): boolean {
  if (!dialog.allExe) return false;
  const lowerPath = path.toLowerCase();
  return dialogTargets(dialog).some((target) => {
    const folder = target.directory.toLowerCase().replace(/\\+$/, '');
    return folder.length > 0 && lowerPath.startsWith(`${folder}\\`);
  });
}

export function toggleRelated(path: string): void {
  const dialog = openDialog();
  if (!dialog || relatedCovered(dialog, path)) return;
  const key = path.toLowerCase();
  const has = dialog.related.chosen.some((item) => item.toLowerCase() === key);
  const chosen = has ? dialog.related.chosen.filter((item) => item.toLowerCase() !== key) : [...dialog.related.chosen, path];
  updateDialog({ related: { ...dialog.related, chosen } });
}

/** The targets of a program dialog: the ticked programs, else the typed path. */
export function dialogTargets(dialog: EditorDialog): SelectedProgram[] {
  if (dialog.source === 'running') return dialog.selected;
  if (dialog.selected.length > 0) return dialog.selected;
  const executablePath = dialog.executablePath.trim();
  const directory = dialog.directory.trim();
  if (!executablePath && !directory) return [];
  return [{ executablePath, directory }];
}

/** The rules a dialog makes, normalised and checked (still without the list's checks). */
export function buildRules(dialog: EditorDialog): ProgramRule[] {
  const base = (change: Partial<RuleDraft> & Pick<RuleDraft, 'matchKind' | 'matchValue'>): RuleDraft => ({
    id: dialog.ruleId ?? newUuid(),
    enabled: dialog.original?.enabled ?? true,
    primaryExePath: null,
    relatedExecutables: [],
    titleSource: dialog.titleSource,
    title: dialog.title,
    action: dialog.action,
    ...change,
  });
  if (dialog.kind === 'fuzzy') {
    return [normalizeRule(base({ matchKind: 'processName', matchValue: dialog.processName }))];
  }
  const targets = dialogTargets(dialog);
  if (targets.length === 0) throw new RuleError('program_rules_invalid_selection');
  let drafts: RuleDraft[];
  if (dialog.allExe) {
    const byFolder = new Map<string, SelectedProgram>();
    for (const target of targets) {
      const folder = target.directory || folderOf(target.executablePath);
      if (!folder) throw new RuleError('program_rules_invalid_selection');
      const key = folder.toLowerCase();
      if (!byFolder.has(key)) byFolder.set(key, { ...target, directory: folder });
    }
    drafts = [...byFolder.values()].map((target) =>
      base({ matchKind: 'executableDirectory', matchValue: target.directory, primaryExePath: target.executablePath || null }),
    );
  } else {
    drafts = targets.map((target) => {
      if (!target.executablePath) throw new RuleError('program_rules_invalid_selection');
      return base({ matchKind: 'executablePath', matchValue: target.executablePath, primaryExePath: target.executablePath });
    });
  }
  const customTitle = dialog.titleSource === 'custom' && dialog.title.trim() !== '';
  if (drafts.length > 1 && (customTitle || dialog.related.chosen.length > 0)) throw new RuleError('program_rules_invalid_batch_title_or_helpers');
  if (dialog.ruleId !== null && drafts.length !== 1) throw new RuleError('program_rules_invalid_selection');
  if (drafts.length > 1) drafts = drafts.map((draft) => ({ ...draft, id: newUuid() }));
  else if (drafts[0]) drafts[0] = { ...drafts[0], relatedExecutables: dialog.related.chosen };
  return drafts.map(normalizeRule);
}

/** The draft's rules once the dialog's rules are in: an edit in place, new rules at the end. */
export function rulesWithDialog(settings: ProgramRoutingSettings, dialog: EditorDialog, built: ProgramRule[]): ProgramRule[] {
  let rules: ProgramRule[];
  if (dialog.ruleId !== null) {
    const at = settings.rules.findIndex((rule) => rule.id === dialog.ruleId);
    const current = settings.rules[at];
    if (!current || !dialog.original || !sameRule(current, dialog.original)) throw new RuleError('program_rules_context_changed');
    rules = [...settings.rules];
    rules.splice(at, 1, ...built);
  } else {
    rules = [...settings.rules, ...built];
  }
  checkRuleList(rules);
  return rules;
}

/** Saves the dialog: its rules into the draft (an edit), then closes. False with the dialog's error set. */
export function submitDialog(): boolean {
  const dialog = openDialog();
  const draft = editorStore.get().save.draft;
  if (!dialog || !draft) return false;
  try {
    const built = buildRules(dialog);
    const rules = rulesWithDialog(draft, dialog, built);
    editDraft((settings) => ({ ...settings, rules }));
    closeDialog();
    dropUndoOfTheSameName(built);
    return true;
  } catch (error) {
    updateDialog({ error: errorMessageOf(error) });
    return false;
  }
}

// ------------------------------------------------------------ the list

function editRule(id: string, change: (rule: ProgramRule) => ProgramRule): void {
  editDraft((settings) => ({ ...settings, rules: settings.rules.map((rule) => (rule.id === id ? change(rule) : rule)) }));
}

export function setRuleAction(id: string, action: ProgramRuleAction): void {
  editRule(id, (rule) => ({ ...rule, action }));
}

export function setRuleEnabled(id: string, enabled: boolean): void {
  editRule(id, (rule) => ({ ...rule, enabled }));
}

export function setUnmatchedAction(unmatchedAction: 'proxy' | 'direct'): void {
  editDraft((settings) => ({ ...settings, unmatchedAction }));
}

async function confirm(titleKey: string, message: string): Promise<boolean> {
  try {
    return (await invoke('confirm_program_routing', { title: t(titleKey), message })) === true;
  } catch (error) {
    showError(error);
    return false;
  }
}

/** Deletes a rule after the native confirmation; it can be undone for 8,000 ms. */
export async function deleteRule(id: string): Promise<void> {
  const asked = editorStore.get().save.draft?.rules.find((rule) => rule.id === id);
  if (!asked) return;
  const snapshot = structuredClone(asked);
  if (!(await confirm('program.deleteTitle', t('program.deleteConfirm', { name: asked.displayName })))) return;
  const rules = editorStore.get().save.draft?.rules ?? [];
  const index = rules.findIndex((rule) => rule.id === id);
  const current = rules[index];
  if (!current || !sameRule(current, snapshot)) {
    showNotice(t('program.deleteChanged'));
    return;
  }
  editDraft((settings) => ({ ...settings, rules: settings.rules.filter((rule) => rule.id !== id) }));
  if (undoTimer !== null) clearTimeout(undoTimer);
  editorStore.set({ undo: { rule: current, index, expires: Date.now() + UNDO_MS } });
  undoTimer = setTimeout(() => {
    undoTimer = null;
    editorStore.set({ undo: null });
  }, UNDO_MS);
}

function endUndo(): void {
  if (undoTimer !== null) clearTimeout(undoTimer);
  undoTimer = null;
  editorStore.set({ undo: null });
}

const sameText = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

/**
 * A rule of the deleted one's name (or for the same program) added again:
 * the strip that offered the deleted one back goes, rather than show the
 * name twice.
 */
function dropUndoOfTheSameName(added: readonly ProgramRule[]): void {
  const deleted = editorStore.get().undo?.rule;
  if (!deleted) return;
  const again = added.some(
    (rule) =>
      sameText(rule.displayName, deleted.displayName) ||
      (rule.matchKind === deleted.matchKind && sameText(rule.matchValue, deleted.matchValue)),
  );
  if (again) endUndo();
}

/** Puts the deleted rule back at its old position (while the undo lasts). */
export function undoDelete(): void {
  const undo = editorStore.get().undo;
  endUndo();
  if (!undo || Date.now() >= undo.expires) return;
  try {
    editDraft((settings) => {
      const rules = [...settings.rules];
      rules.splice(Math.min(undo.index, rules.length), 0, undo.rule);
      checkRuleList(rules);
      return { ...settings, rules };
    });
  } catch (error) {
    showError(error);
  }
}

/**
 * Discards unsaved edits and takes the saved state again, after a
 * confirmation when edits or the dialog are open. Refused while a save runs.
 */
export async function reloadRules(): Promise<void> {
  const state = editorStore.get();
  if (state.jobs.some((job) => job.status === 'active')) throw new Error(SAVE_RESULT_UNKNOWN);
  if ((hasUnsavedEdits() || state.editor) && !(await confirm('program.reload', t('program.reloadConfirm')))) return;
  if (editorStore.get().jobs.some((job) => job.status === 'active')) throw new Error(SAVE_RESULT_UNKNOWN);
  cancelQueuedJobs();
  const native = await refreshProgramRouting();
  const snapshot = native?.snapshot ?? editorStore.get().save.snapshot;
  editorStore.set({ editor: null });
  if (!snapshot) return;
  updateSave({ snapshot, draft: snapshot.settings, phase: 'saved', error: null, externalSnapshot: null });
}

export function resetEditorFlowsForTests(): void {
  generation = 0;
  if (undoTimer !== null) clearTimeout(undoTimer);
  undoTimer = null;
}
