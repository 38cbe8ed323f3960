// What the Dictionary tab accepts from the system, the keys it compares
// texts by, and the orders of its word list.
import type { SortKey } from "../../../components/SortMenu";

export interface FormRow {
  id: string;
  text: string;
  written: string;
  source: string;
}

export interface WordRow {
  id: string;
  text: string;
  forms: FormRow[];
  off: boolean;
  addedAt: number | null;
  latestAdd: number | null;
  rank: number | null;
  hasTakes: boolean;
}

export interface DictList {
  readOnly: boolean;
  words: WordRow[];
  movedAt: number | null;
}

export type AddOutcome =
  | { outcome: "added" | "turnedOn"; word: WordRow }
  | { outcome: "exists" | "isForm"; id: string }
  | { outcome: "formTaken"; wordId: string; formId: string };

export type SaveOutcome =
  | { outcome: "saved"; word: WordRow }
  | { outcome: "unchanged" }
  | { outcome: "wordExists" | "isForm"; id: string }
  | { outcome: "formTaken"; formText: string; wordId: string };

type Loose = Record<string, unknown>;

const isRecord = (value: unknown): value is Loose => typeof value === "object" && value !== null && !Array.isArray(value);
const finite = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);
const isText = (value: unknown): value is string => typeof value === "string";

export function parseFormRow(value: unknown): FormRow | null {
  if (!isRecord(value) || !isText(value.id) || !isText(value.text) || !isText(value.written)) return null;
  return { id: value.id, text: value.text, written: value.written, source: isText(value.source) ? value.source : "typed" };
}

export function parseWordRow(value: unknown): WordRow | null {
  if (!isRecord(value) || !isText(value.id) || !isText(value.text) || value.text.trim() === "") return null;
  const forms = Array.isArray(value.forms) ? value.forms.map(parseFormRow).filter((f): f is FormRow => f !== null) : [];
  const addedAt = finite(value.addedAt);
  return {
    id: value.id,
    text: value.text,
    forms,
    off: value.off === true,
    addedAt,
    latestAdd: finite(value.latestAdd) ?? addedAt,
    rank: finite(value.rank),
    hasTakes: value.hasTakes === true,
  };
}

export function parseDictList(value: unknown): DictList | null {
  if (!isRecord(value) || !Array.isArray(value.words)) return null;
  return {
    readOnly: value.readOnly === true,
    words: value.words.map(parseWordRow).filter((w): w is WordRow => w !== null),
    movedAt: finite(value.movedAt),
  };
}

// The reply of dict_add_word (formTaken refused) or dict_add_correction.
export function parseAddOutcome(value: unknown, correction: boolean): AddOutcome | null {
  if (!isRecord(value)) return null;
  switch (value.outcome) {
    case "added":
    case "turnedOn": {
      const word = parseWordRow(value.word);
      return word ? { outcome: value.outcome, word } : null;
    }
    case "exists":
    case "isForm":
      return isText(value.id) ? { outcome: value.outcome, id: value.id } : null;
    case "formTaken":
      return correction && isText(value.wordId) && isText(value.formId)
        ? { outcome: "formTaken", wordId: value.wordId, formId: value.formId }
        : null;
    default:
      return null;
  }
}

export function parseSaveOutcome(value: unknown): SaveOutcome | null {
  if (!isRecord(value)) return null;
  switch (value.outcome) {
    case "saved": {
      const word = parseWordRow(value.word);
      return word ? { outcome: "saved", word } : null;
    }
    case "unchanged":
      return { outcome: "unchanged" };
    case "wordExists":
    case "isForm":
      return isText(value.id) ? { outcome: value.outcome, id: value.id } : null;
    case "formTaken":
      return isText(value.formText) && isText(value.wordId)
        ? { outcome: "formTaken", formText: value.formText, wordId: value.wordId }
        : null;
    default:
      return null;
  }
}

export function parseWordRows(value: unknown): WordRow[] {
  return Array.isArray(value) ? value.map(parseWordRow).filter((w): w is WordRow => w !== null) : [];
}

// ---- keys

// Unicode White_Space.
const SPACE = "\\u0009-\\u000D\\u0020\\u0085\\u00A0\\u1680\\u2000-\\u200A\\u2028\\u2029\\u202F\\u205F\\u3000";
const EDGE_SPACE = new RegExp(`^[${SPACE}]+|[${SPACE}]+$`, "g");
const CONTROLS = /[\u0000-\u0008\u000B\u000C\u000E-\u001F]/g;

// Trims Unicode White_Space (U+0085 included) from both ends.
export function trimWhite(text: string): string {
  return text.replace(EDGE_SPACE, "");
}

export function entryKey(text: string): string {
  return text.replace(EDGE_SPACE, "").toLowerCase();
}

export function importKey(text: string): string {
  return text.replace(CONTROLS, "").replace(EDGE_SPACE, "").toLowerCase();
}

export function suggestionKey(text: string): string {
  return text.trim().replace(/\s+/g, " ").toLowerCase();
}

export function plainKey(text: string): string {
  return text.trim().toLowerCase();
}

// ---- lookup and search

export interface LookupEntry {
  wordId: string;
  off: boolean;
  kind: "word" | "form";
}

export function buildLookup(words: readonly WordRow[]): Map<string, LookupEntry> {
  const map = new Map<string, LookupEntry>();
  for (const word of words) {
    for (const form of word.forms) {
      const key = entryKey(form.text);
      if (!map.has(key)) map.set(key, { wordId: word.id, off: word.off, kind: "form" });
    }
  }
  for (const word of words) {
    const key = entryKey(word.text);
    if (map.get(key)?.kind !== "word") map.set(key, { wordId: word.id, off: word.off, kind: "word" });
  }
  return map;
}

// Rows stay the same objects between keystrokes, so their derived texts are kept.
interface Derived {
  // The lower-cased text and forms, each ended by a NUL, so one search covers all.
  lower: string;
  plain: string[];
}
const derivedTexts = new WeakMap<WordRow, Derived>();

function derived(word: WordRow): Derived {
  let d = derivedTexts.get(word);
  if (!d) {
    const texts = [word.text, ...word.forms.map((f) => f.text)];
    d = { lower: texts.map((t) => `${t.toLowerCase()}\u0000`).join(""), plain: texts.map(plainKey) };
    derivedTexts.set(word, d);
  }
  return d;
}

// The list itself stays the same between keystrokes too.
const listTexts = new WeakMap<readonly WordRow[], string[]>();

function loweredTexts(words: readonly WordRow[]): string[] {
  let lowered = listTexts.get(words);
  if (!lowered) {
    lowered = words.map((w) => derived(w).lower);
    listTexts.set(words, lowered);
  }
  return lowered;
}

export function searchWords(words: readonly WordRow[], search: string): WordRow[] {
  const needle = search.trim().toLowerCase();
  if (!needle) return [...words];
  // A needle holding the separator could match across two texts.
  if (needle.includes("\u0000")) {
    return words.filter((w) => [w.text, ...w.forms.map((f) => f.text)].some((t) => t.toLowerCase().includes(needle)));
  }
  const lowered = loweredTexts(words);
  const found: WordRow[] = [];
  for (let i = 0; i < words.length; i++) if (lowered[i].includes(needle)) found.push(words[i]);
  return found;
}

// ---- orders

export interface OrderContext {
  movedAt: number | null;
  // Entries "w:" + a word's plain key or "p:" + a form's plain key, oldest first.
  addOrder: readonly string[];
}

interface Placed {
  word: WordRow;
  klass: 0 | 1 | 2;
  when: number;
  position: number;
}

function place(word: WordRow, ctx: OrderContext, positions: ReadonlyMap<string, number>): Placed {
  const when = word.latestAdd ?? word.addedAt ?? 0;
  if (ctx.movedAt !== null && word.latestAdd !== null && word.latestAdd > ctx.movedAt) return { word, klass: 0, when, position: -1 };
  let position = -1;
  if (positions.size > 0) {
    const [text, ...forms] = derived(word).plain;
    position = positions.get(`w:${text}`) ?? -1;
    for (const form of forms) position = Math.max(position, positions.get(`p:${form}`) ?? -1);
  }
  if (position >= 0) return { word, klass: 1, when, position };
  return { word, klass: word.addedAt !== null ? 0 : 2, when, position: -1 };
}

function newestFirst(a: Placed, b: Placed): number {
  if (a.klass !== b.klass) return a.klass - b.klass;
  if (a.klass === 0 && a.when !== b.when) return b.when - a.when;
  if (a.klass === 1 && a.position !== b.position) return b.position - a.position;
  return (b.word.rank ?? 0) - (a.word.rank ?? 0);
}

const collators = new Map<string, Intl.Collator>();
export function textCollator(locale?: string): Intl.Collator {
  const name = locale ?? "";
  let collator = collators.get(name);
  if (!collator) {
    collator = new Intl.Collator(locale, { sensitivity: "base" });
    collators.set(name, collator);
  }
  return collator;
}

export function sortWords(words: readonly WordRow[], sort: SortKey, ctx: OrderContext): WordRow[] {
  const positions = new Map<string, number>();
  ctx.addOrder.forEach((entry, index) => positions.set(entry, index));
  const placed = words.map((w) => place(w, ctx, positions));
  if (sort === "newest") placed.sort(newestFirst);
  else if (sort === "oldest") placed.sort((a, b) => newestFirst(b, a));
  else {
    const collator = textCollator();
    placed.sort((a, b) => collator.compare(a.word.text, b.word.text) || newestFirst(a, b));
  }
  return placed.map((p) => p.word);
}

// On-words whose key is accepted in this visit first, in its order.
export function acceptedFirst(words: readonly WordRow[], accepted: readonly string[]): WordRow[] {
  if (accepted.length === 0) return [...words];
  const rank = new Map(accepted.map((key, index) => [key, index] as const));
  const front = words.filter((w) => rank.has(entryKey(w.text))).sort((a, b) => rank.get(entryKey(a.text))! - rank.get(entryKey(b.text))!);
  return [...front, ...words.filter((w) => !rank.has(entryKey(w.text)))];
}

export function readAddOrder(raw: string | null): string[] {
  if (!raw) return [];
  try {
    const value: unknown = JSON.parse(raw);
    return Array.isArray(value) ? value.filter(isText) : [];
  } catch {
    return [];
  }
}

// ---- the edit panel's forms

export interface DraftForm {
  key: number;
  id: string | null;
  text: string;
  note?: string;
}

export interface CleanForm {
  id: string | null;
  text: string;
}

export function cleanForms(forms: readonly { id: string | null; text: string }[]): CleanForm[] {
  const seen = new Set<string>();
  const out: CleanForm[] = [];
  for (const form of forms) {
    const text = form.text.trim();
    if (!text) continue;
    const key = entryKey(text);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ id: form.id, text });
  }
  return out;
}

export function draftChanged(word: WordRow, text: string, clean: readonly CleanForm[]): boolean {
  if (text.trim() !== word.text) return true;
  if (clean.length !== word.forms.length) return true;
  return clean.some((form, i) => form.id !== word.forms[i].id || form.text !== word.forms[i].text);
}
