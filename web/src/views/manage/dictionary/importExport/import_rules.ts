// What the import reads from the other applications, what it proposes and
// how its counts read.
import { codePointLength, phraseKey, phraseWords } from "../../snippets/snippet_rules";
import { importKey, trimWhite, type WordRow } from "../dictionary_rules";

export type ImportApp = "wispr" | "superwhisper";
export type Pair = readonly [heard: string, written: string];

export interface ImportSnippet {
  trigger: string;
  expansion: string;
}

export interface ImportRows {
  words: string[];
  pairs: Pair[];
  snippets: ImportSnippet[];
}

export interface ImportCounts {
  words: number;
  pairs: number;
  snippets: number;
  already: number;
  heldBack: number;
}

export interface WisprRow {
  phrase: string;
  replacement: string | null;
  isSnippet: boolean;
}

export type WisprFound = { status: "notFound" } | { status: "unreadable" } | { status: "ok"; rows: WisprRow[] };

export interface Detection {
  superwhisper: boolean;
  wispr: WisprFound;
}

type Loose = Record<string, unknown>;
const isRecord = (value: unknown): value is Loose => typeof value === "object" && value !== null && !Array.isArray(value);
const count = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : null);

export const EMPTY_ROWS: ImportRows = { words: [], pairs: [], snippets: [] };

export function parseImportCounts(value: unknown): ImportCounts | null {
  if (!isRecord(value)) return null;
  const words = count(value.words);
  const pairs = count(value.pairs);
  const snippets = count(value.snippets);
  if (words === null || pairs === null || snippets === null) return null;
  return { words, pairs, snippets, already: count(value.already) ?? 0, heldBack: count(value.heldBack) ?? 0 };
}

export const countsTotal = (c: { words: number; pairs: number; snippets: number }) => c.words + c.pairs + c.snippets;

export function parseDetection(value: unknown): Detection {
  if (!isRecord(value)) return { superwhisper: false, wispr: { status: "unreadable" } };
  return { superwhisper: value.superwhisper === true, wispr: parseWispr(value.wispr) };
}

function parseWispr(value: unknown): WisprFound {
  if (!isRecord(value)) return { status: "unreadable" };
  if (value.status === "notFound") return { status: "notFound" };
  if (value.status !== "ok" || !Array.isArray(value.rows)) return { status: "unreadable" };
  const rows: WisprRow[] = [];
  for (const row of value.rows) {
    if (!isRecord(row) || typeof row.phrase !== "string") continue;
    rows.push({
      phrase: row.phrase,
      replacement: typeof row.replacement === "string" ? row.replacement : null,
      isSnippet: row.isSnippet === true,
    });
  }
  return { status: "ok", rows };
}

// A trigger of 1 to 12 words and at most 80 characters; a text of 1 to 1,000,000.
export function withinSnippetLimits(trigger: string, expansion: string): boolean {
  const words = phraseWords(trigger).length;
  const triggerLength = codePointLength(trigger);
  const textLength = codePointLength(expansion);
  return words >= 1 && words <= 12 && triggerLength <= 80 && textLength >= 1 && textLength <= 1_000_000;
}

export function convertWisprRows(rows: readonly WisprRow[]): ImportRows {
  const out: ImportRows = { words: [], pairs: [], snippets: [] };
  for (const row of rows) {
    const phrase = trimWhite(row.phrase);
    if (!phrase) continue;
    if (row.isSnippet) {
      const expansion = row.replacement ?? "";
      if (withinSnippetLimits(phrase, expansion)) out.snippets.push({ trigger: phrase, expansion });
      continue;
    }
    const replacement = trimWhite(row.replacement ?? "");
    if (replacement && replacement !== phrase) out.pairs.push([phrase, replacement]);
    else out.words.push(phrase);
  }
  return out;
}

export type SettingsRead = { kind: "ok"; words: string[]; pairs: Pair[] } | { kind: "unreadable" } | { kind: "empty" };

// The other application's settings file: its vocabulary and its replacements.
export function parseSuperwhisperSettings(text: string): SettingsRead {
  const body = text.startsWith("\uFEFF") ? text.slice(1) : text;
  let value: unknown;
  try {
    value = JSON.parse(body);
  } catch {
    return { kind: "unreadable" };
  }
  if (!isRecord(value)) return { kind: "unreadable" };
  const words: string[] = [];
  const pairs: Pair[] = [];
  if (Array.isArray(value.vocabulary)) {
    for (const member of value.vocabulary) {
      if (typeof member !== "string") continue;
      const word = trimWhite(member);
      if (word) words.push(word);
    }
  }
  if (Array.isArray(value.replacements)) {
    for (const member of value.replacements) {
      if (!isRecord(member)) continue;
      const original = typeof member.original === "string" ? trimWhite(member.original) : "";
      const written = typeof member.with === "string" ? trimWhite(member.with) : "";
      if (!original || !written) continue;
      if (original === written) words.push(original);
      else pairs.push([original, written]);
    }
  }
  if (words.length === 0 && pairs.length === 0) return { kind: "empty" };
  return { kind: "ok", words, pairs };
}

// ---- the review

// The rows the import would add, given what the dictionary and the snippets hold.
export function proposeRows(source: ImportRows, words: readonly WordRow[], existingSnippets: readonly ImportSnippet[]): ImportRows {
  const wordKeys = new Set(words.map((w) => importKey(w.text)));
  const heardKeys = new Set(words.flatMap((w) => w.forms.map((f) => importKey(f.text))));
  const snippetKeys = new Set(existingSnippets.map((s) => phraseKey(s.trigger)));
  const out: ImportRows = { words: [], pairs: [], snippets: [] };
  for (const word of source.words) {
    const key = importKey(word);
    if (!key || wordKeys.has(key)) continue;
    wordKeys.add(key);
    out.words.push(word);
  }
  for (const pair of source.pairs) {
    const heard = importKey(pair[0]);
    if (!heard || !importKey(pair[1]) || heardKeys.has(heard)) continue;
    heardKeys.add(heard);
    out.pairs.push(pair);
  }
  for (const snippet of source.snippets) {
    const trigger = trimWhite(snippet.trigger);
    if (!withinSnippetLimits(trigger, snippet.expansion)) continue;
    const key = phraseKey(trigger);
    if (!key || snippetKeys.has(key)) continue;
    snippetKeys.add(key);
    out.snippets.push({ trigger, expansion: snippet.expansion });
  }
  return out;
}

export type RowKind = "words" | "pairs" | "snippets";

export const leftOutKey = {
  word: (word: string) => `word:${trimWhite(word).toLowerCase()}`,
  pair: (pair: Pair) => `correction:${trimWhite(pair[0]).toLowerCase()}`,
  snippet: (snippet: ImportSnippet) => `snippet:${trimWhite(snippet.trigger).toLowerCase()}`,
};

export function planOf(proposed: ImportRows, leftOut: ReadonlySet<string>): ImportRows {
  return {
    words: proposed.words.filter((w) => !leftOut.has(leftOutKey.word(w))),
    pairs: proposed.pairs.filter((p) => !leftOut.has(leftOutKey.pair(p))),
    snippets: proposed.snippets.filter((s) => !leftOut.has(leftOutKey.snippet(s))),
  };
}

// The argument of dict_import.
export function rowsArgument(rows: ImportRows) {
  return {
    words: rows.words,
    pairs: rows.pairs.map((p) => [p[0], p[1]]),
    snippets: rows.snippets.map((s) => ({ trigger: s.trigger, expansion: s.expansion })),
  };
}

export const formatCount = (n: number) => Math.round(n).toLocaleString("en-US");

const plural = (n: number, one: string, many: string) => (n === 1 ? `1 ${one}` : `${formatCount(n)} ${many}`);

export function countsText(c: { words: number; pairs: number; snippets: number }): string {
  const parts: string[] = [];
  if (c.words > 0) parts.push(plural(c.words, "word", "words"));
  if (c.pairs > 0) parts.push(plural(c.pairs, "correction", "corrections"));
  if (c.snippets > 0) parts.push(plural(c.snippets, "snippet", "snippets"));
  if (parts.length === 3) return `${parts[0]}, ${parts[1]} and ${parts[2]}`;
  return parts.join(" and ");
}

export function rowCounts(rows: ImportRows) {
  return { words: rows.words.length, pairs: rows.pairs.length, snippets: rows.snippets.length };
}
