// The rows of Recently deleted: what each store's list gives, the names and
// details, and the day count of a deletion in local time.
import { formatLength } from "../../manage/meetings/shared/formats";
import { sourceKindLabel } from "../../manage/meetings/shared/meeting_texts";

export type TrashKind = "recordings" | "history" | "words" | "corrections" | "snippets";

export const KIND_LABELS: Record<TrashKind, string> = {
  recordings: "Meetings",
  history: "History",
  words: "Words",
  corrections: "Corrections",
  snippets: "Snippets",
};

export function kindsFor(dev: boolean): TrashKind[] {
  return dev ? ["recordings", "history", "words", "corrections", "snippets"] : ["history", "words", "corrections", "snippets"];
}

export interface TrashRow {
  kind: TrashKind;
  id: string;
  name: string;
  detail: string;
}

type Loose = Record<string, unknown>;
const isRecord = (value: unknown): value is Loose => typeof value === "object" && value !== null && !Array.isArray(value);
const finite = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);
const text = (value: unknown): string => (typeof value === "string" ? value : "");

// Whole local calendar days between two instants (a daylight-saving day still counts as one).
export function calendarDaysBetween(then: Date, now: Date): number {
  const day = (d: Date) => Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / 86_400_000;
  return Math.round(day(now) - day(then));
}

export function deletedText(deletedAtMs: number | null, now: Date): string {
  if (deletedAtMs === null) return "Deleted today";
  const days = Math.max(0, calendarDaysBetween(new Date(deletedAtMs), now));
  if (days === 0) return "Deleted today";
  if (days === 1) return "Deleted yesterday";
  return `Deleted ${days} days ago`;
}

export function durationText(seconds: number): string {
  return formatLength(seconds * 1000);
}


// Milliseconds from a number (seconds below 1e11, else milliseconds) or a date text.
export function instantOf(value: unknown): number | null {
  const n = finite(value);
  if (n !== null) return n < 1e11 ? n * 1000 : n;
  if (typeof value === "string" && value.trim()) {
    const t = Date.parse(value);
    return Number.isFinite(t) ? t : null;
  }
  return null;
}

const deletedOf = (row: Loose) =>
  instantOf(row.deleted_at_ms ?? row.deleted_at ?? row.deletedAt ?? row.removed_at ?? row.removedAt ?? row.trashed_at ?? row.trashedAt);

export function correctionName(text: string, forms: readonly string[]): string {
  return forms.length === 0 ? text : `${forms.join(", ")} → ${text}`;
}

export function meetingRows(reply: unknown, now: Date): TrashRow[] | null {
  const list = isRecord(reply) && "ok" in reply ? reply.ok : reply;
  const items = Array.isArray(list) ? list : isRecord(list) && Array.isArray(list.recordings) ? list.recordings : null;
  if (!items) return null;
  return items.filter(isRecord).flatMap((r) => {
    const id = text(r.id);
    if (!id) return [];
    const parts = [durationText((finite(r.duration_ms) ?? 0) / 1000)];
    const source = sourceKindLabel(text(r.source_kind));
    if (source) parts.push(source);
    parts.push(deletedText(deletedOf(r), now));
    return [{ kind: "recordings" as const, id, name: text(r.title) || id, detail: parts.join(" · ") }];
  });
}

export function historyRows(reply: unknown, now: Date): TrashRow[] | null {
  const items = Array.isArray(reply) ? reply : isRecord(reply) && Array.isArray(reply.entries) ? reply.entries : null;
  if (!items) return null;
  return items.filter(isRecord).flatMap((e) => {
    const id = text(e.id);
    if (!id) return [];
    const name = text(e.text).replace(/\s+/g, " ").trim() || "Dictation";
    return [{ kind: "history" as const, id, name, detail: `Dictation · ${deletedText(deletedOf(e), now)}` }];
  });
}

export function dictionaryRows(reply: unknown, now: Date): { words: TrashRow[]; corrections: TrashRow[]; snippets: TrashRow[] } | null {
  if (!isRecord(reply) || !Array.isArray(reply.words) || !Array.isArray(reply.snippets)) return null;
  const words: TrashRow[] = [];
  const corrections: TrashRow[] = [];
  for (const w of reply.words.filter(isRecord)) {
    const id = text(w.id);
    if (!id) continue;
    const forms = Array.isArray(w.forms) ? w.forms.map((f) => (isRecord(f) ? text(f.text) : text(f))).filter(Boolean) : [];
    const deleted = deletedText(deletedOf(w), now);
    if (w.correction === true) corrections.push({ kind: "corrections", id, name: correctionName(text(w.text), forms), detail: `Correction · ${deleted}` });
    else words.push({ kind: "words", id, name: text(w.text), detail: `Word · ${deleted}` });
  }
  const snippets = reply.snippets.filter(isRecord).flatMap((s) => {
    const id = text(s.id);
    if (!id) return [];
    return [{ kind: "snippets" as const, id, name: text(s.trigger), detail: `Snippet · ${deletedText(deletedOf(s), now)}` }];
  });
  return { words, corrections, snippets };
}

// The typed check of History's "Delete All".
export const deleteTyped = (typed: string) => typed.trim().toLowerCase() === "delete";

export const TRASH_TEXTS = {
  recoverAll: "Recover All",
  deleteAll: "Delete All",
  keep: "Items here are removed after 30 days",
  tabs: "What was deleted",
  nothing: "Nothing here",
  restore: "Restore",
  restoreLabel: "Restore {name}",
  purge: "Delete forever",
  purgeLabel: "Delete {name} forever",
  askOne: "Delete this forever?",
  askAll: "Delete all of these forever?",
  yes: "Yes",
  no: "No",
  typeHint: 'Type "delete"',
  readFailed: "Brindor could not read Recently deleted",
  sameName: "One with the same name is already there, so this stays here",
  restoreFailed: "Brindor could not restore this",
  purgeFailed: "Brindor could not delete this forever",
  purgeSomeFailed: "Brindor could not delete some of these forever",
  recoverSomeFailed: "Brindor could not recover some of these",
  someSameName: "Some have the same name as one already there, so they stay here",
} as const;
