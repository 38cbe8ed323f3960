// A transcript's correction marks, the word difference between two of its
// versions and the text of a feedback note. Offsets are UTF-16 code units.
import type { Correction } from "./history_rules";

export type MarkStyle = "fix" | "snippet" | "biased";

export interface Mark {
  style: MarkStyle;
  text: string;
  tip: string;
  label: string;
}

export type Piece = { mark: null; text: string } | { mark: Mark; text: string };

const STYLES: Record<string, MarkStyle> = {
  replacement: "fix",
  casing: "fix",
  sound: "fix",
  snippet: "snippet",
  biased: "biased",
};

const SNIPPET_TIP_POINTS = 120;

export function cutPoints(text: string, limit: number): string {
  const points = [...text];
  return points.length <= limit ? text : points.slice(0, limit - 1).join("") + "…";
}

const whole = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v) && v >= 0;

function markOf(style: MarkStyle, c: Correction, marked: string): Mark {
  if (style === "fix") return { style, text: marked, tip: `${c.from as string} → ${marked}`, label: `${marked}, Dictionary` };
  if (style === "snippet")
    return { style, text: marked, tip: `“${c.term as string}” → ${cutPoints(marked, SNIPPET_TIP_POINTS)}`, label: `${marked}, Snippet` };
  return { style, text: marked, tip: "Recognized with your dictionary", label: `${marked}, Dictionary` };
}

export function markPieces(text: string, corrections: readonly Correction[] | undefined): Piece[] {
  const kept: { start: number; end: number; mark: Mark }[] = [];
  for (const c of corrections ?? []) {
    const style = typeof c.kind === "string" && Object.hasOwn(STYLES, c.kind) ? STYLES[c.kind] : null;
    if (!style || typeof c.term !== "string" || !whole(c.start) || !whole(c.end)) continue;
    if (c.start >= c.end || c.end > text.length) continue;
    const marked = text.slice(c.start, c.end);
    if (c.to !== undefined && c.to !== marked) continue;
    if (style === "fix" && typeof c.from !== "string") continue;
    kept.push({ start: c.start, end: c.end, mark: markOf(style, c, marked) });
  }
  kept.sort((a, b) => a.start - b.start);
  const overlapping = new Set<number>();
  for (let i = 0; i < kept.length; i++) {
    for (let j = i + 1; j < kept.length && kept[j].start < kept[i].end; j++) {
      overlapping.add(i);
      overlapping.add(j);
    }
  }
  const pieces: Piece[] = [];
  let at = 0;
  kept.forEach((k, i) => {
    if (overlapping.has(i)) return;
    if (k.start > at) pieces.push({ mark: null, text: text.slice(at, k.start) });
    pieces.push({ mark: k.mark, text: k.mark.text });
    at = k.end;
  });
  if (at < text.length || pieces.length === 0) pieces.push({ mark: null, text: text.slice(at) });
  return pieces;
}

// Word difference.
export type DiffPart = { kind: "same" | "del" | "ins"; text: string };

export const TOKEN_PRODUCT_CAP = 2_000_000;
const PENDING_PRODUCT_CAP = 250_000;

interface Token {
  lead: string;
  core: string;
  trail: string;
  blanks: string;
  whole: string;
}

const LETTER_OR_DIGIT = /[\p{L}\p{N}]/u;

function token(run: string, blanks: string): Token {
  const points = [...run];
  let first = points.findIndex((p) => LETTER_OR_DIGIT.test(p));
  if (first < 0) return { lead: "", core: run, trail: "", blanks, whole: run + blanks };
  let last = points.length - 1;
  while (!LETTER_OR_DIGIT.test(points[last])) last--;
  return {
    lead: points.slice(0, first).join(""),
    core: points.slice(first, last + 1).join(""),
    trail: points.slice(last + 1).join(""),
    blanks,
    whole: run + blanks,
  };
}

export function tokenize(text: string): Token[] {
  const tokens: Token[] = [];
  const re = /(\S+)(\s*)/gu;
  const lead = /^\s+/u.exec(text);
  const out: Token[] = [];
  if (lead) out.push({ lead: "", core: "", trail: "", blanks: lead[0], whole: lead[0] });
  for (const m of text.matchAll(re)) tokens.push(token(m[1], m[2]));
  return [...out, ...tokens];
}

// The table of common-run lengths from the end: lcs[i][j] over a[i..], b[j..].
function lcsTable<T>(a: readonly T[], b: readonly T[], same: (x: T, y: T) => boolean): Uint32Array[] {
  const rows: Uint32Array[] = [];
  for (let i = 0; i <= a.length; i++) rows.push(new Uint32Array(b.length + 1));
  for (let i = a.length - 1; i >= 0; i--) {
    const row = rows[i];
    const below = rows[i + 1];
    for (let j = b.length - 1; j >= 0; j--) {
      row[j] = same(a[i], b[j]) ? below[j + 1] + 1 : Math.max(below[j], row[j + 1]);
    }
  }
  return rows;
}

class Parts {
  readonly list: DiffPart[] = [];
  push(kind: DiffPart["kind"], text: string) {
    if (text === "") return;
    const last = this.list[this.list.length - 1];
    if (last && last.kind === kind) last.text += text;
    else this.list.push({ kind, text });
  }
}

function charDiff(a: string, b: string, out: Parts) {
  const x = [...a];
  const y = [...b];
  const table = lcsTable(x, y, (p, q) => p === q);
  let i = 0;
  let j = 0;
  while (i < x.length || j < y.length) {
    if (i < x.length && j < y.length && x[i] === y[j]) {
      out.push("same", x[i]);
      i++;
      j++;
    } else if (i < x.length && (j >= y.length || table[i + 1][j] >= table[i][j + 1])) {
      out.push("del", x[i++]);
    } else {
      out.push("ins", y[j++]);
    }
  }
}

function affix(a: string, b: string, out: Parts) {
  if (a === b) out.push("same", a);
  else {
    out.push("del", a);
    out.push("ins", b);
  }
}

function tokenPair(a: Token, b: Token, out: Parts) {
  affix(a.lead, b.lead, out);
  if (a.core === b.core) out.push("same", a.core);
  else charDiff(a.core, b.core, out);
  affix(a.trail, b.trail, out);
  out.push("same", b.blanks);
}

function editDistanceAtMost2(a: string[], b: string[]): boolean {
  if (Math.abs(a.length - b.length) > 2) return false;
  let prev = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const cur = [i];
    let best = i;
    for (let j = 1; j <= b.length; j++) {
      cur[j] = Math.min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
      best = Math.min(best, cur[j]);
    }
    if (best > 2) return false;
    prev = cur;
  }
  return prev[b.length] <= 2;
}

export function similarCores(a: string, b: string): boolean {
  if (a === b) return true;
  const la = a.toLowerCase();
  const lb = b.toLowerCase();
  if (la === lb) return true;
  const [short, long] = [...la].length <= [...lb].length ? [[...la], [...lb]] : [[...lb], [...la]];
  if (long.slice(0, short.length).join("") === short.join("") && long.length - short.length <= 2) return true;
  return short.length >= 4 && editDistanceAtMost2(short, long);
}

function flush(removed: Token[], added: Token[], out: Parts) {
  const plain = () => {
    for (const t of removed) out.push("del", t.whole);
    for (const t of added) out.push("ins", t.whole);
  };
  if (removed.length === 0 || added.length === 0 || removed.length * added.length > PENDING_PRODUCT_CAP) return plain();
  const table = lcsTable(removed, added, (x, y) => similarCores(x.core, y.core));
  if (table[0][0] === 0) return plain();
  let i = 0;
  let j = 0;
  while (i < removed.length || j < added.length) {
    if (i < removed.length && j < added.length && similarCores(removed[i].core, added[j].core) && table[i][j] === table[i + 1][j + 1] + 1) {
      tokenPair(removed[i++], added[j++], out);
    } else if (i < removed.length && (j >= added.length || table[i + 1][j] >= table[i][j + 1])) {
      out.push("del", removed[i++].whole);
    } else {
      out.push("ins", added[j++].whole);
    }
  }
}

export function wordDiff(before: string, after: string): DiffPart[] {
  const a = tokenize(before);
  const b = tokenize(after);
  if (a.length * b.length > TOKEN_PRODUCT_CAP) return before === "" ? [] : [{ kind: "del", text: before }];
  const table = lcsTable(a, b, (x, y) => x.core === y.core);
  const out = new Parts();
  let removed: Token[] = [];
  let added: Token[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length || j < b.length) {
    if (i < a.length && j < b.length && a[i].core === b[j].core) {
      flush(removed, added, out);
      removed = [];
      added = [];
      tokenPair(a[i++], b[j++], out);
    } else if (i < a.length && (j >= b.length || table[i + 1][j] >= table[i][j + 1])) {
      removed.push(a[i++]);
    } else {
      added.push(b[j++]);
    }
  }
  flush(removed, added, out);
  return out.list;
}

// Feedback.
export const NOTE_LIMIT_BYTES = 20_480;
const CUT_MARKER = "[transcript cut to fit the 20 KB limit]";
const SAFE_WORD = /^(?!\/)[A-Za-z0-9._:/-]{1,64}$/;
const CODE = /^[0-9A-HJKMNP-TV-Z]{4}-[0-9A-HJKMNP-TV-Z]{4}$/;

const utf8 = new TextEncoder();
const bytes = (text: string) => utf8.encode(text).length;

export function feedbackFooter(backend: unknown, modelKey: unknown): string {
  let footer = "Sent from History.";
  if (typeof backend === "string" && SAFE_WORD.test(backend)) footer += ` Engine: ${backend}.`;
  if (typeof modelKey === "string" && SAFE_WORD.test(modelKey)) footer += ` Model: ${modelKey}.`;
  return footer;
}

// The longest prefix within `budget` bytes, never ending inside a surrogate pair.
function prefixWithin(text: string, budget: number): string {
  let used = 0;
  let end = 0;
  for (const point of text) {
    const size = bytes(point);
    if (used + size > budget) break;
    used += size;
    end += point.length;
  }
  return text.slice(0, end);
}

export function feedbackText(note: string, transcript: string | null, footer: string): string {
  const n = note.trim();
  if (transcript === null) return `${n}\n\n${footer}`;
  const t = transcript.trim();
  const full = `${n}\n\nTranscript:\n${t}\n\n${footer}`;
  if (bytes(full) <= NOTE_LIMIT_BYTES) return full;
  const head = `${n}\n\nTranscript:\n\n${CUT_MARKER}\n\n${footer}`;
  const budget = NOTE_LIMIT_BYTES - bytes(head) - 1;
  if (budget <= 0) return full;
  const cut = prefixWithin(t, budget).replace(/\s+$/u, "");
  return `${n}\n\nTranscript:\n${cut}\n${CUT_MARKER}\n\n${footer}`;
}

export type FeedbackOutcome = { kind: "sent"; code: string } | { kind: "saved" } | { kind: "failed" };

export function feedbackOutcome(reply: unknown): FeedbackOutcome {
  if (typeof reply !== "object" || reply === null) return { kind: "failed" };
  const r = reply as { saved?: unknown; code?: unknown };
  if (r.saved === true) return { kind: "saved" };
  if (typeof r.code === "string" && CODE.test(r.code)) return { kind: "sent", code: r.code };
  return { kind: "failed" };
}
