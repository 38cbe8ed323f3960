// The history list's data: the seven replies, the rows drawn from them and
// the labels of each row. Pure; the list's component holds the state.
export const HISTORY_LIMIT = 500;
export const DAY_S = 86_400;
export const KEPT_DAYS = 30;
export const FOREVER_DAYS = 4_294_967_295;
export const MAX_TIMER_MS = 2_147_483_647;

export interface Correction {
  kind?: unknown;
  term?: unknown;
  from?: unknown;
  to?: unknown;
  start?: unknown;
  end?: unknown;
}

export interface HistoryEntry {
  ts: number;
  text: string;
  backend?: string;
  session_id?: string;
  corrections?: Correction[];
}

export interface ArchiveVersion {
  text: string;
  backend?: string;
  model_key?: string | null;
  latency_ms?: number;
  transcribed_at?: number;
}

export interface ArchiveClip {
  session_id: string;
  versions: ArchiveVersion[];
  ground_truth?: string | null;
  labeled_at?: number | null;
}

export interface PendingClip {
  session_id: string;
  captured_at: number;
  duration_ms: number;
  error_code: string;
  expires_at?: number | null;
}

export interface KeptRecording {
  recording_id: string;
  disposition?: string;
  started_at: number;
  duration_ms: number;
  expires_at?: number | null;
}

export interface EntryRow {
  type: "entry";
  key: string;
  time: number;
  entry: HistoryEntry;
  clip: ArchiveClip | null;
  text: string;
}

export type NoTextKind = "failed" | "interrupted" | "canceled";

export interface NoTextRow {
  type: "notext";
  key: string;
  time: number;
  source: "pending" | "mirror";
  id: string;
  kind: NoTextKind;
  durationMs: number;
  expiry: number | null;
  errorCode: string | null;
}

export type Row = EntryRow | NoTextRow;

export interface Lists {
  history: HistoryEntry[];
  pending: PendingClip[];
  cancelled: KeptRecording[];
  failed: KeptRecording[];
  archive: ArchiveClip[];
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;
const isText = (v: unknown): v is string => typeof v === "string";
const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function records(reply: unknown): Record<string, unknown>[] {
  return Array.isArray(reply) ? reply.filter(isRecord) : [];
}

export function readHistory(reply: unknown): HistoryEntry[] {
  return records(reply)
    .filter((r) => isNum(r.ts) && isText(r.text))
    .map((r) => r as unknown as HistoryEntry);
}

export function readPending(reply: unknown): PendingClip[] {
  return records(reply)
    .filter((r) => isText(r.session_id) && isNum(r.captured_at))
    .map((r) => ({ ...(r as unknown as PendingClip), error_code: isText(r.error_code) ? r.error_code : "" }));
}

export function readRecordings(reply: unknown): KeptRecording[] {
  return records(reply)
    .filter((r) => isText(r.recording_id) && isNum(r.started_at))
    .map((r) => r as unknown as KeptRecording);
}

export function readArchive(reply: unknown): ArchiveClip[] {
  return records(reply)
    .filter((r) => isText(r.session_id) && Array.isArray(r.versions))
    .map((r) => ({ ...(r as unknown as ArchiveClip), versions: records(r.versions) as unknown as ArchiveVersion[] }));
}

const blank = (text: unknown) => !isText(text) || text.trim() === "";

// The newest version with text, or -1.
export function currentVersionIndex(clip: ArchiveClip): number {
  for (let i = clip.versions.length - 1; i >= 0; i--) if (!blank(clip.versions[i].text)) return i;
  return -1;
}

export function isRetranscribed(clip: ArchiveClip | null): boolean {
  if (!clip || clip.versions.length <= 1) return false;
  return currentVersionIndex(clip) > 0;
}

export function entryRows(history: HistoryEntry[], archive: ArchiveClip[]): EntryRow[] {
  const sessions = new Map<string, number>();
  for (const e of history) if (e.session_id) sessions.set(e.session_id, (sessions.get(e.session_id) ?? 0) + 1);
  const clips = new Map(archive.map((c) => [c.session_id, c]));
  // Counted from the last of a run of equal time and session, upward toward the first.
  const seen = new Map<string, number>();
  const keys: string[] = new Array(history.length);
  for (let i = history.length - 1; i >= 0; i--) {
    const base = `e-${history[i].ts}-${history[i].session_id ?? ""}`;
    const n = seen.get(base) ?? 0;
    seen.set(base, n + 1);
    keys[i] = `${base}-${n}`;
  }
  return history.map((entry, i) => {
    const sid = entry.session_id;
    const clip = sid && sessions.get(sid) === 1 ? (clips.get(sid) ?? null) : null;
    const text = clip && isRetranscribed(clip) ? clip.versions[currentVersionIndex(clip)].text : entry.text;
    return { type: "entry", key: keys[i], time: entry.ts, entry, clip, text };
  });
}

const expiryOf = (v: unknown) => (isNum(v) ? v : null);

export function noTextRows(lists: Pick<Lists, "pending" | "cancelled" | "failed">): NoTextRow[] {
  const rows: NoTextRow[] = lists.pending.map((p) => ({
    type: "notext",
    key: `p-${p.session_id}`,
    time: p.captured_at,
    source: "pending",
    id: p.session_id,
    kind: "failed",
    durationMs: p.duration_ms,
    expiry: expiryOf(p.expires_at),
    errorCode: p.error_code,
  }));
  const kept = (r: KeptRecording, kind: NoTextKind): NoTextRow => ({
    type: "notext",
    key: `k-${r.recording_id}`,
    time: r.started_at,
    source: "mirror",
    id: r.recording_id,
    kind,
    durationMs: r.duration_ms,
    expiry: expiryOf(r.expires_at),
    errorCode: null,
  });
  for (const r of lists.cancelled) rows.push(kept(r, r.disposition === "crashed" ? "interrupted" : "canceled"));
  for (const r of lists.failed) rows.push(kept(r, "failed"));
  return rows;
}

export interface ShownOptions {
  now: number;
  forever: boolean;
  heldKey: string | null;
  search: string;
}

// Every row, newest first, before the search.
export function allRows(lists: Lists, options: Omit<ShownOptions, "search">): Row[] {
  const rows: Row[] = [...entryRows(lists.history, lists.archive)];
  for (const row of noTextRows(lists)) {
    if (!options.forever && row.expiry !== null && row.expiry <= options.now) continue;
    rows.push(row);
  }
  return rows.filter((row) => row.key !== options.heldKey).sort((a, b) => b.time - a.time);
}

export function searchRows(rows: Row[], search: string): Row[] {
  const query = search.trim().toLowerCase();
  if (query === "") return rows;
  return rows.filter((row) => row.type === "entry" && row.text.toLowerCase().includes(query));
}

export function daysLeft(expiry: number, now: number): string | null {
  const left = expiry - now;
  if (left <= 0) return null;
  if (left < DAY_S) return "Less than a day left";
  const n = Math.floor(left / DAY_S + 0.5);
  return n === 1 ? "1 day left" : `${n} days left`;
}

// The moment (seconds) the label of `expiry` next changes.
export function nextLabelChange(expiry: number, now: number): number {
  const left = expiry - now;
  if (left <= 0) return now;
  const n = Math.floor(left / DAY_S + 0.5);
  if (n >= 2) return expiry - (n - 0.5) * DAY_S + 1;
  if (left >= DAY_S) return expiry - DAY_S + 1;
  return expiry;
}

// Milliseconds until the earliest label change, or null when none is due.
export function reloadDelayMs(rows: Row[], now: number, nowMs: number, forever: boolean): number | null {
  if (forever) return null;
  let earliest: number | null = null;
  for (const row of rows) {
    if (row.type !== "notext" || row.expiry === null) continue;
    const at = nextLabelChange(row.expiry, now);
    if (earliest === null || at < earliest) earliest = at;
  }
  if (earliest === null) return null;
  return Math.min(Math.max(earliest * 1000 - nowMs, 0), MAX_TIMER_MS);
}

export function lengthLabel(durationMs: number): string {
  const total = durationMs > 0 ? Math.round(durationMs / 1000) : 0;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  if (h > 0) return `${h} h ${m} min`;
  if (m > 0) return `${m} min ${s} s`;
  return `${s} s`;
}

export const TITLES: Record<NoTextKind, string> = {
  canceled: "Transcript canceled",
  interrupted: "Recording interrupted",
  failed: "Transcription failed",
};

const REASONS: Record<string, string> = {
  transcribe_failed: "Transcribe failed",
  local_slow: "Took too long (long clip)",
  not_enough_memory: "Not enough memory to transcribe",
  memory_watchdog: "Stopped to protect this computer's memory",
  timeout: "Took too long on this computer",
  inference_not_ready: "Dictation was not running",
  model_downloading: "Saved while your dictation model was downloading",
  interrupted: "Interrupted before the previous send finished",
  "": "Saved before retry",
};

export function reasonText(code: string | null): string | null {
  if (code === null) return null;
  return Object.hasOwn(REASONS, code) ? REASONS[code] : "Saved after a transcription problem";
}

export function reasonLine(code: string | null): boolean {
  return code === "inference_not_ready" || code === "model_downloading";
}

const SAVING = "Brindor is still saving this recording. Try again in a moment.";
const GONE = "This recording is no longer available.";
const UNREADABLE = "This recording cannot be read.";
const BUSY = "Dictation is in progress. Try again when it ends.";
const NOT_DELETED = "Brindor could not delete this recording. Try again in a moment.";
const REFUSALS: Record<string, string> = {
  [SAVING]: SAVING,
  "This recording was deleted.": GONE,
  [GONE]: GONE,
  [UNREADABLE]: UNREADABLE,
  "Brindor is busy transcribing; try again in a moment.": BUSY,
  "Brindor is busy with this recording; try again in a moment.": BUSY,
  [NOT_DELETED]: NOT_DELETED,
};
export const OTHER_REFUSAL = "Something went wrong. Try again in a moment.";

export function refusalNote(error: unknown): string {
  const text = typeof error === "string" ? error : isRecord(error) && isText(error.message) ? error.message : "";
  return Object.hasOwn(REFUSALS, text) ? REFUSALS[text] : OTHER_REFUSAL;
}

export function holdRecord(row: Row): Record<string, unknown> {
  if (row.type === "entry") {
    const hold: Record<string, unknown> = { key: row.key, historyTs: row.entry.ts };
    if (row.clip) hold.archiveSession = row.clip.session_id;
    return hold;
  }
  return row.source === "pending" ? { key: row.key, pendingSession: row.id } : { key: row.key, cancelledRecording: row.id };
}

export function agedOut(row: EntryRow, nowS: number, forever: boolean): boolean {
  return !forever && !row.clip && !!row.entry.session_id && nowS - row.entry.ts > KEPT_DAYS * DAY_S;
}

// Failed clips ("pending"), kept takes ("mirror") and the history's clips ("archive").
export function keptAudioUrl(source: "pending" | "mirror" | "archive", id: string): string {
  return `brindor-audio://localhost/${source}/${encodeURIComponent(id)}.wav`;
}

// The local calendar day of a time (seconds), as a key.
export function dayKey(seconds: number): string {
  const d = new Date(seconds * 1000);
  return `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
}

export function dayHeading(seconds: number, nowMs: number): string {
  const day = dayKey(seconds);
  if (day === dayKey(nowMs / 1000)) return "Today";
  const yesterday = new Date(nowMs);
  yesterday.setDate(yesterday.getDate() - 1);
  if (day === dayKey(yesterday.getTime() / 1000)) return "Yesterday";
  return new Date(seconds * 1000).toLocaleDateString(undefined, { weekday: "long", month: "long", day: "numeric" });
}
