// History entries joined into dictations: one per recording, however many
// segments it was written as.
import { localKeyOfSeconds, type DayKey } from "./calendar";

export interface Correction {
  kind: string;
}

export interface Dictation {
  ts: number;
  day: DayKey;
  words: number;
  bundleId: string | null;
  appName: string | null;
  corrections: Correction[];
  durationMs: number | null;
}

type Entry = Record<string, unknown>;
interface Member {
  position: number;
  entry: Entry;
}

const LAST = Number.POSITIVE_INFINITY;
const SEGMENT_SESSION = /^(.+)-s(\d+)$/;

const text = (value: unknown): string | null => (typeof value === "string" && value.trim() !== "" ? value : null);
const num = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);

export function entryWords(entry: Entry): number {
  const count = num(entry.word_count);
  if (count !== null && count >= 0) return Math.floor(count);
  const body = typeof entry.text === "string" ? entry.text.trim() : "";
  return body === "" ? 0 : body.split(/\s+/u).length;
}

function place(groups: Map<string, Member[]>, id: string, position: number, entry: Entry) {
  const members = groups.get(id) ?? [];
  const same = members.findIndex((m) => m.position === position);
  if (same < 0) members.push({ position, entry });
  else if ((entry.ts as number) > (members[same].entry.ts as number)) members[same] = { position, entry };
  groups.set(id, members);
}

function joinPosition(members: readonly Member[]): number {
  const counts = members.map((m) => num(m.entry.segment_count) ?? 0);
  const most = Math.max(0, ...counts);
  return most > 0 ? most : LAST;
}

function toDictation(members: readonly Member[]): Dictation {
  const ordered = [...members].sort((a, b) => a.position - b.position);
  const entries = ordered.map((m) => m.entry);
  const ts = Math.min(...entries.map((e) => e.ts as number));
  const withApp = [...entries].reverse().find((e) => text(e.target_app_bundle_id) || text(e.target_app_name));
  const durations = entries.map((e) => num(e.duration_ms)).filter((d): d is number => d !== null && d > 0);
  return {
    ts,
    day: localKeyOfSeconds(ts),
    words: entries.reduce((sum, e) => sum + entryWords(e), 0),
    bundleId: withApp ? text(withApp.target_app_bundle_id) : null,
    appName: withApp ? text(withApp.target_app_name) : null,
    corrections: entries.flatMap((e) =>
      Array.isArray(e.corrections) ? e.corrections.filter((c): c is Correction => typeof c === "object" && c !== null) : [],
    ),
    durationMs: durations.length ? durations.reduce((a, b) => a + b, 0) : null,
  };
}

// Newest first. Entries without a finite `ts` are left out.
export function groupDictations(raw: readonly unknown[]): Dictation[] {
  const entries = raw.filter((e): e is Entry => typeof e === "object" && e !== null && num((e as Entry).ts) !== null);
  const groups = new Map<string, Member[]>();
  const rest: Entry[] = [];
  for (const entry of entries) {
    const recording = text(entry.recording_id);
    const session = typeof entry.session_id === "string" ? entry.session_id : null;
    const segment = session ? SEGMENT_SESSION.exec(session) : null;
    if (recording) place(groups, recording, num(entry.segment_index) ?? LAST, entry);
    else if (segment) place(groups, segment[1], Number(segment[2]), entry);
    else rest.push(entry);
  }
  const singles: Entry[] = [];
  for (const entry of rest) {
    const session = typeof entry.session_id === "string" ? entry.session_id : null;
    const group = session !== null ? groups.get(session) : undefined;
    if (group) place(groups, session as string, joinPosition(group), entry);
    else singles.push(entry);
  }
  const dictations = [...groups.values()].map(toDictation);
  for (const entry of singles) dictations.push(toDictation([{ position: 0, entry }]));
  return dictations.sort((a, b) => b.ts - a.ts);
}
