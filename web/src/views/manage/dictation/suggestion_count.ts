// The developer count of vocabulary suggestions waiting for review.
import { readStored } from "../../../frame/storage";

const DISMISSED_KEY = "brindor.vocabDismissed";
const SEP = "\u001F";

export function suggestionKey(text: string): string {
  return text.trim().replace(/\s+/gu, " ").toLowerCase();
}

const trimmedText = (v: unknown) => (typeof v === "string" ? v.trim() : "");

function readDismissed(): Set<string> {
  try {
    const list: unknown = JSON.parse(readStored(DISMISSED_KEY) ?? "[]");
    return new Set(Array.isArray(list) ? list.filter((v): v is string => typeof v === "string") : []);
  } catch {
    return new Set();
  }
}

export function countSuggestions(doc: unknown, userVocab: unknown, dismissed: Set<string> = readDismissed()): number {
  if (typeof doc !== "object" || doc === null) return 0;
  const candidates = (doc as { candidates?: unknown }).candidates;
  if (!Array.isArray(candidates)) return 0;
  const words = new Set(
    (Array.isArray(userVocab) ? userVocab : [])
      .map((w) => (typeof w === "string" ? w : typeof w === "object" && w !== null ? (w as { text?: unknown }).text : ""))
      .map((w) => trimmedText(w).toLowerCase()),
  );
  const seen = new Set<string>();
  const groups = new Set<string>();
  for (const c of candidates) {
    if (typeof c !== "object" || c === null) continue;
    const r = c as Record<string, unknown>;
    const meant = trimmedText(r.meant) || trimmedText(r.term);
    if (!meant) continue;
    const heard = trimmedText(r.heard) || trimmedText(r.from) || trimmedText(r.misheard) || meant;
    const key = `${suggestionKey(heard)}${SEP}${suggestionKey(meant)}`;
    if (seen.has(key)) continue;
    seen.add(key);
    const term = meant.toLowerCase();
    if (dismissed.has(key) || dismissed.has(term)) continue;
    if (suggestionKey(heard) === suggestionKey(meant) && words.has(term)) continue;
    groups.add(term);
  }
  return groups.size;
}
