// The editor's own store: the native state it holds, the save state with its
// queue of numbered saves, the dialog, the undo of a deletion, the exit prompt
// and the list's view. It lives for the page's life; one editor session id
// (a random UUID) marks every save of this page load.
import type {
  ProgramCandidate,
  ProgramConnections,
  ProgramPathInspection,
  ProgramRule,
  ProgramRuleAction,
  ProgramRoutingSettings,
  ProgramRoutingSnapshot,
  ProgramRoutingState,
} from '../bridge/contract';
import { createStore } from '../store/observable';
import type { ActionFilter, TypeFilter } from './rules';

export type SavePhase = 'idle' | 'saving' | 'confirming' | 'saved' | 'error' | 'conflict';

export interface SaveState {
  draft: ProgramRoutingSettings | null;
  snapshot: ProgramRoutingSnapshot | null;
  localRevision: number;
  acknowledgedRevision: number;
  phase: SavePhase;
  error: string | null;
  externalSnapshot: ProgramRoutingSnapshot | null;
  feedbackSequence: number;
}

/** A save job as the screen sees it (the queue keeps the rest). */
export interface SaveJobView {
  operationId: string;
  localRevision: number;
  pinned: boolean;
  attempts: number;
  status: 'queued' | 'active' | 'failed';
  error: string | null;
}

export interface Operation {
  phase: 'switching' | 'failed' | 'unknown';
  enabled: boolean;
  startedAt: number;
  /** The intent revision the operation started under. */
  intentRevision: number;
  error: string | null;
}

export interface SelectedProgram {
  executablePath: string;
  directory: string;
}

export interface EditorDialog {
  /** Counts dialogs, so that late answers for a closed one are dropped. */
  generation: number;
  kind: 'program' | 'fuzzy';
  source: 'running' | 'manual';
  selected: SelectedProgram[];
  executablePath: string;
  directory: string;
  processName: string;
  allExe: boolean;
  titleSource: 'automatic' | 'custom';
  title: string;
  action: ProgramRuleAction;
  related: { candidates: ProgramCandidate[]; limited: boolean; chosen: string[]; loading: boolean };
  inspection: ProgramPathInspection | null;
  search: string;
  error: string | null;
  /** For an edit: the rule's id and the rule as it was when the dialog opened. */
  ruleId: string | null;
  original: ProgramRule | null;
}

export interface ViewState {
  search: string;
  typeFilter: TypeFilter;
  actionFilter: ActionFilter;
  page: number;
  pageSize: number;
  tab: 'rules' | 'connections';
}

export interface ConnectionsState {
  data: ProgramConnections | null;
  error: string | null;
  loading: boolean;
}

export interface EditorState {
  native: ProgramRoutingState | null;
  loadError: string | null;
  operation: Operation | null;
  retrying: boolean;
  editor: EditorDialog | null;
  candidates: ProgramCandidate[];
  candidatesLimited: boolean;
  candidatesLoading: boolean;
  undo: { rule: ProgramRule; index: number; expires: number } | null;
  quitPrompt: boolean;
  quitRetrying: boolean;
  settingsTransitionPending: boolean;
  view: ViewState;
  save: SaveState;
  jobs: SaveJobView[];
  connections: ConnectionsState;
}

export function newUuid(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  // Only where the page has no secure context; ids are unique, not secret.
  const hex = Array.from({ length: 32 }, () => Math.floor(Math.random() * 16).toString(16));
  hex[12] = '4';
  hex[16] = ((parseInt(hex[16] ?? '0', 16) & 3) | 8).toString(16);
  const h = hex.join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export function initialEditorState(): EditorState {
  return {
    native: null,
    loadError: null,
    operation: null,
    retrying: false,
    editor: null,
    candidates: [],
    candidatesLimited: false,
    candidatesLoading: false,
    undo: null,
    quitPrompt: false,
    quitRetrying: false,
    settingsTransitionPending: false,
    view: { search: '', typeFilter: 'all', actionFilter: 'all', page: 1, pageSize: 10, tab: 'rules' },
    save: {
      draft: null,
      snapshot: null,
      localRevision: 0,
      acknowledgedRevision: 0,
      phase: 'idle',
      error: null,
      externalSnapshot: null,
      feedbackSequence: 0,
    },
    jobs: [],
    connections: { data: null, error: null, loading: false },
  };
}

export const editorStore = createStore<EditorState>(initialEditorState());

let sessionId = newUuid();

/** This page load's editor session id. */
export function editorSessionId(): string {
  return sessionId;
}

export function updateSave(change: Partial<SaveState>): void {
  editorStore.set((state) => ({ save: { ...state.save, ...change } }));
}

export function updateView(change: Partial<ViewState>): void {
  editorStore.set((state) => ({ view: { ...state.view, ...change } }));
}

// ------------------------------------------------------------ icon cache

export const ICON_CACHE_LIMIT = 128;
const icons = new Map<string, string | null>();

/** The cached icon of a path (by lower-case path), or undefined when not cached. */
export function cachedIcon(path: string): string | null | undefined {
  return icons.get(path.toLowerCase());
}

/** Keeps an icon; past 128 entries the oldest goes first. */
export function cacheIcon(path: string, icon: string | null): void {
  const key = path.toLowerCase();
  icons.delete(key);
  icons.set(key, icon);
  while (icons.size > ICON_CACHE_LIMIT) {
    const oldest = icons.keys().next();
    if (oldest.done) break;
    icons.delete(oldest.value);
  }
}

export function iconCacheSize(): number {
  return icons.size;
}

export function resetEditorStateForTests(): void {
  editorStore.set(initialEditorState());
  icons.clear();
  sessionId = newUuid();
}
