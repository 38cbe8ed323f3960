// The list's pure rules: day groups, row texts, delete outcomes, the menu's place.
import type { CodedError } from "../../../../frame/commands";
import { bookmarkCount, formatLength, speakersText } from "../shared/formats";
import {
  ENDED_REASON_TEXTS,
  meetingErrorText,
  RECORDING_STATE_TEXTS,
  textOf,
  TRANSCRIPT_STATE_TEXTS,
  type RecordingSummary,
} from "../shared/meeting_texts";

export interface DayGroup {
  key: string;
  heading: string;
  rows: RecordingSummary[];
}

function parsed(text: string): Date | null {
  const when = new Date(text);
  return Number.isNaN(when.getTime()) ? null : when;
}

function dayKey(when: Date): string {
  return `${when.getFullYear()}-${when.getMonth() + 1}-${when.getDate()}`;
}

function dayHeading(when: Date, now: Date, locale: string | undefined): string {
  if (dayKey(when) === dayKey(now)) return "Today";
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (dayKey(when) === dayKey(yesterday)) return "Yesterday";
  return when.toLocaleDateString(locale, { weekday: "long", month: "long", day: "numeric" });
}

// Groups by the local day of creation, in the order days first appear;
// rows whose time does not parse share one group without a heading.
export function groupByDay(rows: readonly RecordingSummary[], now: Date, locale?: string): DayGroup[] {
  const groups = new Map<string, DayGroup>();
  for (const row of rows) {
    const when = parsed(row.created_at);
    const key = when ? dayKey(when) : "";
    let group = groups.get(key);
    if (!group) {
      group = { key, heading: when ? dayHeading(when, now, locale) : "", rows: [] };
      groups.set(key, group);
    }
    group.rows.push(row);
  }
  return [...groups.values()];
}

const two = (n: number) => String(n).padStart(2, "0");

export function rowTime(createdAt: string): string {
  const when = parsed(createdAt);
  return when ? `${two(when.getHours())}:${two(when.getMinutes())}` : "";
}

export function metaLine(row: RecordingSummary): string {
  if (row.state === "recording") return RECORDING_STATE_TEXTS.recording;
  const transcript =
    row.transcript_state === "final"
      ? speakersText(row.source_kind, row.counts?.speakers ?? 0)
      : textOf(TRANSCRIPT_STATE_TEXTS, row.transcript_state);
  return [
    formatLength(row.duration_ms),
    textOf(RECORDING_STATE_TEXTS, row.state),
    textOf(ENDED_REASON_TEXTS, row.ended_reason),
    transcript,
    bookmarkCount(row.counts?.bookmarks ?? 0),
  ]
    .filter((part) => part !== "")
    .join(" · ");
}

export const DELETE_BUSY = "Wait for this recording to finish, then delete it";
export const DELETE_FAILED = "Brindor could not move this recording to Recently deleted";

// What a failed delete says (not_found is handled as a removal).
export function deleteFailureText(error: CodedError): string {
  if (error.code === "busy") return DELETE_BUSY;
  if (error.code === "failed") return DELETE_FAILED;
  return meetingErrorText(error);
}

export const NO_SAMPLES = "This build carries no sample recordings";

export function samplesLoadedText(count: number): string {
  if (count <= 0) return NO_SAMPLES;
  return count === 1 ? "1 sample recording loaded" : `${count.toLocaleString("en-US")} sample recordings loaded`;
}

// The row that takes the focus when `id` leaves: the next, else the
// previous, else none (the Record button).
export function focusAfterRemoval(ids: readonly string[], id: string): string | null {
  const at = ids.indexOf(id);
  if (at < 0) return null;
  return ids[at + 1] ?? ids[at - 1] ?? null;
}

export const MENU_MARGIN = 8;

// Keeps a menu of the given size at least the margin inside the window.
export function placeMenu(
  at: { x: number; y: number },
  size: { width: number; height: number },
  view: { width: number; height: number },
  margin = MENU_MARGIN,
): { x: number; y: number } {
  const fit = (p: number, extent: number, room: number) =>
    Math.max(margin, Math.min(p, room - margin - extent));
  return { x: fit(at.x, size.width, view.width), y: fit(at.y, size.height, view.height) };
}
