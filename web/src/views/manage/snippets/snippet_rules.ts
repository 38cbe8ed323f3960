// What the Snippets tab accepts from the system, when two phrases are the
// same, and the orders of its list.
import type { SortKey } from "../../../components/SortMenu";
import { textCollator } from "../dictionary/dictionary_rules";

export interface SnippetRow {
  id: string;
  trigger: string;
  expansion: string;
  label: string;
  addedAt: number | null;
  rank: number | null;
}

export interface SnippetList {
  readOnly: boolean;
  snippets: SnippetRow[];
}

export type SnippetSave = { outcome: "saved"; snippet: SnippetRow } | { outcome: "unchanged" };

type Loose = Record<string, unknown>;
const isRecord = (value: unknown): value is Loose => typeof value === "object" && value !== null && !Array.isArray(value);
const finite = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);

export function parseSnippetRow(value: unknown): SnippetRow | null {
  if (!isRecord(value) || typeof value.id !== "string" || typeof value.trigger !== "string" || value.trigger.trim() === "") return null;
  if (typeof value.expansion !== "string") return null;
  return {
    id: value.id,
    trigger: value.trigger,
    expansion: value.expansion,
    label: typeof value.label === "string" ? value.label : "",
    addedAt: finite(value.addedAt),
    rank: finite(value.rank),
  };
}

export function parseSnippetRows(value: unknown): SnippetRow[] {
  return Array.isArray(value) ? value.map(parseSnippetRow).filter((s): s is SnippetRow => s !== null) : [];
}

export function parseSnippetList(value: unknown): SnippetList | null {
  if (!isRecord(value) || !Array.isArray(value.snippets)) return null;
  return { readOnly: value.readOnly === true, snippets: parseSnippetRows(value.snippets) };
}

// "added" and "saved" with a valid row count as saved; "duplicate" and anything else as a failure.
export function parseSnippetSave(value: unknown): SnippetSave | null {
  if (!isRecord(value)) return null;
  if (value.outcome === "unchanged") return { outcome: "unchanged" };
  if (value.outcome !== "added" && value.outcome !== "saved") return null;
  const snippet = parseSnippetRow(value.snippet);
  return snippet ? { outcome: "saved", snippet } : null;
}

export function phraseKey(phrase: string): string {
  return phrase
    .toLowerCase()
    .replace(/[^\p{L}\p{N}\s]/gu, " ")
    .split(/\s+/u)
    .filter(Boolean)
    .join(" ");
}

// Runs of letters, digits, underscores and combining marks; an apostrophe,
// hyphen, full stop or at sign between two runs joins them into one word.
const WORD = /[\p{L}\p{N}_\u0300-\u036F]+(?:['’\-.@][\p{L}\p{N}_\u0300-\u036F]+)*/gu;

export function phraseWords(phrase: string): string[] {
  return phrase.match(WORD) ?? [];
}

export function hasWords(phrase: string): boolean {
  return phraseWords(phrase).length > 0;
}

export function codePointLength(text: string): number {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

export const LONG_TEXT = 10_000;
export const SHOWN_TEXT = 300;

// A changed text (any text, for a new snippet) above the long-text size.
export function isLong(expansion: string, stored: string | null): boolean {
  return expansion !== stored && codePointLength(expansion) > LONG_TEXT;
}

export function shownText(expansion: string): string {
  if (codePointLength(expansion) <= SHOWN_TEXT) return expansion;
  return `${Array.from(expansion).slice(0, SHOWN_TEXT).join("")}…`;
}

export function isDuplicate(phrase: string, snippets: readonly SnippetRow[], editedId: string | null): boolean {
  const key = phraseKey(phrase);
  return key !== "" && snippets.some((s) => s.id !== editedId && phraseKey(s.trigger) === key);
}

export function filterSnippets(snippets: readonly SnippetRow[], query: string): SnippetRow[] {
  const needle = query.trim().toLowerCase();
  if (!needle) return [...snippets];
  return snippets.filter((s) => [s.trigger, s.expansion, s.label].some((t) => t.toLowerCase().includes(needle)));
}

function newestFirst(a: SnippetRow, b: SnippetRow): number {
  if (a.addedAt !== null && b.addedAt !== null && a.addedAt !== b.addedAt) return b.addedAt - a.addedAt;
  return (a.rank ?? 0) - (b.rank ?? 0);
}

export function sortSnippets(snippets: readonly SnippetRow[], sort: SortKey): SnippetRow[] {
  const out = [...snippets];
  if (sort === "newest") out.sort(newestFirst);
  else if (sort === "oldest") out.sort((a, b) => newestFirst(b, a));
  else {
    const collator = textCollator();
    out.sort((a, b) => collator.compare(a.trigger, b.trigger) || newestFirst(a, b));
  }
  return out;
}

export const STARTER_SNIPPETS: readonly { trigger: string; expansion: string }[] = [
  {
    trigger: "explain like I'm in kindergarten",
    expansion:
      "Explain this as if I were in kindergarten. Use everyday words and short sentences. Start with one comparison from daily life, then build on it one idea at a time. No jargon. If a technical word cannot be avoided, say what it means in plain words the first time you use it. Keep it under 200 words, and end with the one thing I should remember.",
  },
  {
    trigger: "reply politely declining",
    expansion:
      "Thank you for thinking of me. I am not able to take this on right now, but I appreciate the invitation and hope it goes well.",
  },
];
