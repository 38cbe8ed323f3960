// The export's two CSV texts and the folder name they are saved under.
import type { WordRow } from "../dictionary_rules";
import { plainKey } from "../dictionary_rules";
import type { Pair } from "./import_rules";

const CONTROLS = /[\u0000-\u0008\u000B\u000C\u000E-\u001F]/g;
const NEEDS_QUOTES = /["\r\n,]|^[\s\u0085]|[\s\u0085]$/;

export function csvField(text: string): string {
  return NEEDS_QUOTES.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

// A spreadsheet runs a cell that begins with one of these as a formula.
const FORMULA_START = /^[=+\-@\t\r]/;

// Whether a cell needs the leading ' that a spreadsheet shows as text: it begins
// like a formula, or it is a ' before such a cell (so reading strips one ' only).
function needsGuard(text: string): boolean {
  let at = 0;
  while (text[at] === "'") at++;
  return FORMULA_START.test(text.slice(at));
}

export function guardedCell(text: string): string {
  return needsGuard(text) ? `'${text}` : text;
}

// The import's reverse of guardedCell.
export function unguardedCell(text: string): string {
  return text.startsWith("'") && needsGuard(text.slice(1)) ? text.slice(1) : text;
}

// A byte-order mark, then every line ended by CR LF, the last included.
export function csvText(header: readonly string[], rows: readonly (readonly string[])[]): string {
  const line = (row: readonly string[]) => row.map((cell) => csvField(guardedCell(cell))).join(",") + "\r\n";
  return "\uFEFF" + [header, ...rows].map(line).join("");
}

export function dictionaryCsv(words: readonly string[], pairs: readonly Pair[]): string {
  const clean = (text: string) => text.replace(CONTROLS, "");
  const ws = words.map(clean);
  const ps = pairs.map(([heard, written]) => [clean(heard), clean(written)] as const);
  const isWord = new Set(ws);
  const order: string[] = [];
  const seen = new Set<string>();
  for (const written of [...ws, ...ps.map((p) => p[1])]) {
    if (seen.has(written)) continue;
    seen.add(written);
    order.push(written);
  }
  const rows: string[][] = [];
  for (const written of order) {
    if (isWord.has(written)) rows.push([written, ""]);
    for (const [heard, to] of ps) if (to === written) rows.push([written, heard]);
  }
  return csvText(["word", "heard_as"], rows);
}

export function snippetsCsv(snippets: readonly { trigger: string; expansion: string; label: string }[]): string {
  return csvText(
    ["phrase", "text", "label"],
    snippets.map((s) => [s.trigger, s.expansion, s.label]),
  );
}

// The live words and pairs plus the turned-off words of the list and their forms.
export function mergeTurnedOff(words: readonly string[], pairs: readonly Pair[], list: readonly WordRow[]) {
  const outWords = [...words];
  const outPairs = [...pairs];
  const wordKeys = new Set(outWords.map(plainKey));
  const heardKeys = new Set(outPairs.map((p) => plainKey(p[0])));
  for (const word of list) {
    if (!word.off) continue;
    if (!wordKeys.has(plainKey(word.text))) {
      wordKeys.add(plainKey(word.text));
      outWords.push(word.text);
    }
    for (const form of word.forms) {
      if (heardKeys.has(plainKey(form.text))) continue;
      heardKeys.add(plainKey(form.text));
      outPairs.push([form.text, word.text]);
    }
  }
  return { words: outWords, pairs: outPairs };
}

// A reply of get_user_replacements: the pairs of two texts, both not blank.
export function usablePairs(value: readonly unknown[]): Pair[] {
  const out: Pair[] = [];
  for (const item of value) {
    if (!Array.isArray(item) || item.length !== 2) continue;
    const [heard, written] = item as unknown[];
    if (typeof heard !== "string" || typeof written !== "string" || !heard.trim() || !written.trim()) continue;
    out.push([heard, written]);
  }
  return out;
}

const two = (n: number) => String(n).padStart(2, "0");

export function exportName(now: Date): string {
  return `brindor_export_${now.getFullYear()}_${two(now.getMonth() + 1)}_${two(now.getDate())}`;
}
