// What the vocabulary learner proposes, how its proposals group, and which
// groups the review shows.
import { plainKey, suggestionKey, type WordRow } from "../dictionary_rules";

export type RowKind = "term" | "replacement" | "casing";

export interface Suggestion {
  meant: string;
  heard: string;
  key: string;
  why?: string;
  evidenceTs?: number[];
  from?: string;
  context?: string;
  sourceModel?: string;
  kind?: string;
  rowKind?: RowKind;
}

export interface SuggestionDoc {
  candidates: Suggestion[];
  summary: unknown;
  model: unknown;
  generatedAt: unknown;
}

export interface SuggestionGroup {
  key: string;
  term: string;
  heards: string[];
  members: Suggestion[];
}

type Loose = Record<string, unknown>;
const isRecord = (value: unknown): value is Loose => typeof value === "object" && value !== null && !Array.isArray(value);
const trimmed = (value: unknown): string => (typeof value === "string" ? value.trim() : "");

export const PAIR_SEPARATOR = "\u001F";
export const SHOWN_GROUPS = 10;
export const SUGGESTION_TEXT = 48;

export const pairKey = (heard: string, meant: string) => `${suggestionKey(heard)}${PAIR_SEPARATOR}${suggestionKey(meant)}`;

export function parseSuggestion(value: unknown): Suggestion | null {
  if (!isRecord(value)) return null;
  const meant = trimmed(value.meant) || trimmed(value.term);
  if (!meant) return null;
  const heard = trimmed(value.heard) || trimmed(value.from) || trimmed(value.misheard) || meant;
  const out: Suggestion = { meant, heard, key: pairKey(heard, meant) };
  if (typeof value.why === "string" && value.why) out.why = value.why;
  if (Array.isArray(value.evidence_ts)) {
    const ts = value.evidence_ts.filter((t): t is number => typeof t === "number" && Number.isFinite(t));
    if (ts.length > 0) out.evidenceTs = ts;
  }
  const from = trimmed(value.from) || trimmed(value.misheard) || (heard !== meant ? heard : "");
  if (from) out.from = from;
  const context = trimmed(value.context) || trimmed(value.phrase);
  if (context) out.context = context;
  if (typeof value.source_model === "string" && value.source_model) out.sourceModel = value.source_model;
  if (typeof value.kind === "string" && value.kind) out.kind = value.kind;
  if (value.row_kind === "term" || value.row_kind === "replacement" || value.row_kind === "casing") out.rowKind = value.row_kind;
  return out;
}

export function parseSuggestionDoc(value: unknown): SuggestionDoc | null {
  if (!isRecord(value)) return null;
  const seen = new Set<string>();
  const candidates: Suggestion[] = [];
  for (const member of Array.isArray(value.candidates) ? value.candidates : []) {
    const s = parseSuggestion(member);
    if (!s || seen.has(s.key)) continue;
    seen.add(s.key);
    candidates.push(s);
  }
  return { candidates, summary: value.summary, model: value.model, generatedAt: value.generated_at };
}

export const groupTermKey = (s: Suggestion) => s.meant.trim().toLowerCase();

export function groupSuggestions(suggestions: readonly Suggestion[]): SuggestionGroup[] {
  const byTerm = new Map<string, Suggestion[]>();
  for (const s of suggestions) {
    const key = groupTermKey(s);
    const members = byTerm.get(key);
    if (members) members.push(s);
    else byTerm.set(key, [s]);
  }
  return [...byTerm.values()].map((members) => {
    const first = members[0];
    const single = members.length === 1;
    const heards: string[] = [];
    const seen = new Set<string>();
    for (const m of members) {
      if (m.rowKind === "term") continue;
      const differs = single ? m.heard !== first.meant : suggestionKey(m.heard) !== suggestionKey(first.meant);
      if (!differs || seen.has(suggestionKey(m.heard))) continue;
      seen.add(suggestionKey(m.heard));
      heards.push(m.heard);
    }
    return { key: first.key, term: first.meant, heards, members };
  });
}

// The page storage of earlier versions: pair keys and dismissed terms.
export interface StoredDismissed {
  keys: ReadonlySet<string>;
  terms: ReadonlySet<string>;
  heards: ReadonlySet<string>;
}

export function readDismissed(raw: string | null): StoredDismissed {
  const keys = new Set<string>();
  const terms = new Set<string>();
  const heards = new Set<string>();
  let value: unknown = [];
  try {
    value = raw ? JSON.parse(raw) : [];
  } catch {
    value = [];
  }
  for (const item of Array.isArray(value) ? value : []) {
    if (typeof item !== "string") continue;
    const at = item.indexOf(PAIR_SEPARATOR);
    if (at >= 0) {
      keys.add(item);
      heards.add(suggestionKey(item.slice(0, at)));
    } else {
      terms.add(plainKey(item));
    }
  }
  return { keys, terms, heards };
}

export interface VisibleInputs {
  dismissed: StoredDismissed;
  words: readonly WordRow[];
  pending: ReadonlySet<string>;
  search: string;
}

// Every group the review could show, before the search and the cap.
export function reviewGroups(doc: SuggestionDoc | null, inputs: Omit<VisibleInputs, "search">): SuggestionGroup[] {
  if (!doc) return [];
  const wordTexts = new Set(inputs.words.map((w) => plainKey(w.text)));
  const heardForms = new Set(inputs.words.flatMap((w) => w.forms.map((f) => suggestionKey(f.text))));
  const kept = doc.candidates.filter(
    (s) =>
      !inputs.dismissed.keys.has(s.key) &&
      !inputs.dismissed.terms.has(plainKey(s.meant)) &&
      !wordTexts.has(plainKey(s.meant)) &&
      !heardForms.has(suggestionKey(s.heard)) &&
      !inputs.dismissed.heards.has(suggestionKey(s.heard)) &&
      !inputs.pending.has(s.key),
  );
  return groupSuggestions(kept);
}

export function matchesSearch(group: SuggestionGroup, search: string): boolean {
  const needle = search.trim().toLowerCase();
  if (!needle) return true;
  return group.term.toLowerCase().includes(needle) || group.heards.some((h) => h.toLowerCase().includes(needle));
}

export function visibleGroups(doc: SuggestionDoc | null, inputs: VisibleInputs): SuggestionGroup[] {
  return reviewGroups(doc, inputs)
    .filter((g) => matchesSearch(g, inputs.search))
    .slice(0, SHOWN_GROUPS);
}

export function cutText(text: string, max = SUGGESTION_TEXT): string {
  const points = [...text];
  return points.length <= max ? text : `${points.slice(0, max - 1).join("")}…`;
}

// What the buttons of a row name.
export function groupName(group: SuggestionGroup): string {
  if (group.members.length !== 1) return group.term;
  const only = group.members[0];
  if (only.rowKind === "term" || only.heard === only.meant) return group.term;
  return `${only.heard} to ${group.term}`;
}

export interface Item {
  heard: string;
  meant: string;
}

export function parseSkipped(reply: unknown): Item[] {
  if (!isRecord(reply) || !Array.isArray(reply.skipped)) return [];
  return reply.skipped.filter(
    (i): i is Item => isRecord(i) && typeof i.heard === "string" && typeof i.meant === "string",
  );
}

export function notAddedText(skipped: readonly Item[]): string {
  const list = skipped.map((i) => (i.heard === i.meant ? i.meant : `${i.heard} to ${i.meant}`)).join(", ");
  const tail = skipped.length === 1 ? "Another suggestion for the same words was added." : "Other suggestions for the same words were added.";
  return `Not added: ${list}. ${tail}`;
}
