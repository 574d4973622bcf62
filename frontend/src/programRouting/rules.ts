// The rules themselves, with no state: how a typed or chosen path and a
// process name are normalised and checked before anything is saved, how the
// dialog's choices become rules, and how the list is ordered, filtered and
// paged. The native side checks every rule again; its answer is final.
import type { ProgramMatchKind, ProgramRule, ProgramRuleAction, ProgramRoutingSettings } from '../bridge/contract';

export const MAX_RULES = 500;
export const MAX_TITLE = 120;
// Windows' longest path, in characters (the native side counts bytes).
export const MAX_PATH = 32_767;
export const PAGE_SIZES = [10, 20, 50] as const;

/** A failure with one of the "program_rules_" codes as its message. */
export class RuleError extends Error {
  constructor(readonly code: string) {
    super(code);
    this.name = 'RuleError';
  }
}

// Control characters: C0, DEL and C1.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
const PATH_FORBIDDEN = /[*?<>|"]/;
const NAME_FORBIDDEN = /[\\/:*?<>|"]/;

/** The name rule: a process file name of 5 to 255 characters ending in ".exe". */
export function normalizeProcessName(input: string): string {
  const name = input.trim();
  if (name.length < 5 || name.length > 255) throw new RuleError('program_rules_invalid_filename');
  if (!name.toLowerCase().endsWith('.exe')) throw new RuleError('program_rules_invalid_filename');
  if (CONTROL.test(name) || NAME_FORBIDDEN.test(name)) throw new RuleError('program_rules_invalid_filename');
  return name;
}

/**
 * The path rule: a drive path ("X:\...") or a UNC path ("\\server\share\..."),
 * with "/" as "\", the long-path prefixes removed, "." gone and ".." applied
 * without ever climbing above the drive or the server and share. `file`
 * asks for a file: a component beyond the root whose last one is a valid
 * process name.
 */
export function normalizeProgramPath(input: string, file: boolean): string {
  let path = input.trim().replace(/\//g, '\\');
  if (path.toUpperCase().startsWith('\\\\?\\UNC\\')) path = '\\\\' + path.slice(8);
  else if (path.startsWith('\\\\?\\')) path = path.slice(4);
  const invalid = () => new RuleError('program_rules_invalid_path');
  if (path.length === 0 || path.length > MAX_PATH || CONTROL.test(path) || PATH_FORBIDDEN.test(path)) throw invalid();

  let root: string;
  let rest: string[];
  let fixed: number;
  if (/^[A-Za-z]:\\/.test(path)) {
    root = path.slice(0, 3);
    rest = path.slice(3).split('\\');
    fixed = 0;
  } else if (path.startsWith('\\\\') && !path.startsWith('\\\\.\\')) {
    root = '\\\\';
    rest = path.slice(2).split('\\');
    fixed = 2; // server and share are never climbed over
  } else {
    throw invalid();
  }

  const parts: string[] = [];
  for (const part of rest) {
    if (part === '' || part === '.') {
      if (part === '' && parts.length < fixed) throw invalid(); // "\\\\server\\\\share"
      continue;
    }
    if (part === '..') {
      if (parts.length <= fixed) throw invalid();
      parts.pop();
      continue;
    }
    if (part.includes(':') || part.endsWith(' ') || part.endsWith('.')) throw invalid();
    parts.push(part);
  }
  if (parts.length < fixed) throw invalid();
  if (file) {
    if (parts.length <= fixed) throw invalid();
    try {
      normalizeProcessName(parts[parts.length - 1] ?? '');
    } catch {
      throw invalid();
    }
  }
  return root + parts.join('\\');
}

/** The last component of a Windows path. */
export function fileNameOf(path: string): string {
  const parts = path.split(/[\\/]/).filter((part) => part.length > 0);
  return parts[parts.length - 1] ?? path;
}

/** The folder of a Windows file path ("C:\\a\\b.exe" gives "C:\\a"). */
export function folderOf(path: string): string {
  const at = path.lastIndexOf('\\');
  if (at <= 0) return path;
  return at === 2 && path[1] === ':' ? path.slice(0, 3) : path.slice(0, at);
}

const lower = (text: string) => text.toLowerCase();

/** A title as saved: trimmed, 1 to 120 characters, no control characters. */
export function checkTitle(title: string): string {
  const trimmed = title.trim();
  if (trimmed.length === 0 || trimmed.length > MAX_TITLE || CONTROL.test(trimmed)) throw new RuleError('program_rules_invalid_title');
  return trimmed;
}

export interface RuleDraft {
  id: string;
  enabled: boolean;
  matchKind: ProgramMatchKind;
  matchValue: string;
  primaryExePath: string | null;
  relatedExecutables: readonly string[];
  titleSource: 'automatic' | 'custom';
  title: string;
  action: ProgramRuleAction;
}

/** One rule normalised and checked as it will be saved. */
export function normalizeRule(draft: RuleDraft): ProgramRule {
  const processRule = draft.matchKind === 'processName';
  const matchValue = processRule
    ? normalizeProcessName(draft.matchValue)
    : normalizeProgramPath(draft.matchValue, draft.matchKind === 'executablePath');
  const primaryExePath = processRule || draft.primaryExePath === null || draft.primaryExePath.trim() === ''
    ? null
    : normalizeProgramPath(draft.primaryExePath, true);
  const related: string[] = [];
  if (!processRule) {
    const seen = new Set<string>();
    for (const path of draft.relatedExecutables) {
      const normalized = normalizeProgramPath(path, true);
      if (seen.has(lower(normalized))) continue;
      seen.add(lower(normalized));
      related.push(normalized);
    }
  }
  const automatic = draft.titleSource === 'automatic' || draft.title.trim() === '';
  const displayName = automatic
    ? checkTitle(fileNameOf(draft.matchKind === 'executableDirectory' && primaryExePath ? primaryExePath : matchValue))
    : checkTitle(draft.title);
  return {
    id: draft.id,
    enabled: draft.enabled,
    displayName,
    titleSource: automatic ? 'automatic' : 'custom',
    primaryExePath,
    matchKind: draft.matchKind,
    matchValue,
    relatedExecutables: related,
    action: draft.action,
  };
}

const selectorOf = (rule: Pick<ProgramRule, 'matchKind' | 'matchValue'>) => `${rule.matchKind}\u0000${lower(rule.matchValue)}`;

/** Checks a whole rule list: no two rules of one kind and value (without case), at most 500. */
export function checkRuleList(rules: readonly ProgramRule[]): void {
  const seen = new Set<string>();
  for (const rule of rules) {
    const key = selectorOf(rule);
    if (seen.has(key)) throw new RuleError('program_rules_duplicate_selector');
    seen.add(key);
  }
  if (rules.length > MAX_RULES) throw new RuleError('program_rules_invalid_rule_count');
}

// ------------------------------------------------------------ the list

const KIND_ORDER: Record<ProgramMatchKind, number> = { executablePath: 0, executableDirectory: 1, processName: 2 };

/** Paths first, then folders (longer first), then process names; then by value without case, then by id. */
export function compareRules(a: ProgramRule, b: ProgramRule): number {
  const kind = KIND_ORDER[a.matchKind] - KIND_ORDER[b.matchKind];
  if (kind !== 0) return kind;
  if (a.matchKind === 'executableDirectory' && a.matchValue.length !== b.matchValue.length) return b.matchValue.length - a.matchValue.length;
  const av = lower(a.matchValue);
  const bv = lower(b.matchValue);
  if (av !== bv) return av < bv ? -1 : 1;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

export type TypeFilter = 'all' | 'program' | 'fuzzy';
export type ActionFilter = 'all' | ProgramRuleAction;

export interface ListView {
  search: string;
  typeFilter: TypeFilter;
  actionFilter: ActionFilter;
  page: number;
  pageSize: number;
}

export interface ListPage {
  rules: ProgramRule[];
  total: number;
  page: number;
  pageCount: number;
}

/** The rules one page of the list shows, the page clamped to what exists. */
export function listPage(rules: readonly ProgramRule[], view: ListView): ListPage {
  const needle = lower(view.search.trim());
  const matching = rules.filter((rule) => {
    if (view.typeFilter === 'program' && rule.matchKind === 'processName') return false;
    if (view.typeFilter === 'fuzzy' && rule.matchKind !== 'processName') return false;
    if (view.actionFilter !== 'all' && rule.action !== view.actionFilter) return false;
    if (!needle) return true;
    return (
      lower(rule.displayName).includes(needle) ||
      lower(rule.matchValue).includes(needle) ||
      rule.relatedExecutables.some((path) => lower(path).includes(needle))
    );
  });
  matching.sort(compareRules);
  const size = (PAGE_SIZES as readonly number[]).includes(view.pageSize) ? view.pageSize : PAGE_SIZES[0];
  const pageCount = Math.max(1, Math.ceil(matching.length / size));
  const page = Math.min(Math.max(1, Math.floor(view.page) || 1), pageCount);
  return { rules: matching.slice((page - 1) * size, page * size), total: matching.length, page, pageCount };
}

// ------------------------------------------------------------ reading

const MATCH_KINDS: readonly string[] = ['executablePath', 'executableDirectory', 'processName'];
const ACTIONS: readonly string[] = ['proxy', 'direct', 'reject'];

function isRule(value: unknown): value is ProgramRule {
  if (value === null || typeof value !== 'object') return false;
  const rule = value as Record<string, unknown>;
  return (
    typeof rule.id === 'string' &&
    typeof rule.enabled === 'boolean' &&
    typeof rule.displayName === 'string' &&
    (rule.titleSource === 'automatic' || rule.titleSource === 'custom') &&
    (rule.primaryExePath === null || typeof rule.primaryExePath === 'string') &&
    MATCH_KINDS.includes(rule.matchKind as string) &&
    typeof rule.matchValue === 'string' &&
    Array.isArray(rule.relatedExecutables) &&
    rule.relatedExecutables.every((path) => typeof path === 'string') &&
    ACTIONS.includes(rule.action as string)
  );
}

/** True for a saved snapshot the editor can hold: a revision and well-formed settings. */
export function isSnapshot(value: unknown): value is { revision: number; settings: ProgramRoutingSettings } {
  if (value === null || typeof value !== 'object') return false;
  const snapshot = value as Record<string, unknown>;
  const settings = snapshot.settings as Record<string, unknown> | null | undefined;
  return (
    typeof snapshot.revision === 'number' &&
    Number.isSafeInteger(snapshot.revision) &&
    snapshot.revision >= 0 &&
    settings !== null &&
    typeof settings === 'object' &&
    typeof settings.enabled === 'boolean' &&
    (settings.unmatchedAction === 'proxy' || settings.unmatchedAction === 'direct') &&
    Array.isArray(settings.rules) &&
    settings.rules.every(isRule)
  );
}

// ------------------------------------------------------------ comparing

/** JSON with object keys sorted, so that two settings compare by content. */
export function canonicalJson(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(canonicalJson).join(',')}]`;
  if (value !== null && typeof value === 'object') {
    const record = value as Record<string, unknown>;
    return `{${Object.keys(record)
      .filter((key) => record[key] !== undefined)
      .sort()
      .map((key) => `${JSON.stringify(key)}:${canonicalJson(record[key])}`)
      .join(',')}}`;
  }
  return JSON.stringify(value) ?? 'null';
}

export function sameSettings(a: ProgramRoutingSettings | null, b: ProgramRoutingSettings | null): boolean {
  if (a === null || b === null) return a === b;
  return canonicalJson(a) === canonicalJson(b);
}

export function sameRule(a: ProgramRule, b: ProgramRule): boolean {
  return canonicalJson(a) === canonicalJson(b);
}
