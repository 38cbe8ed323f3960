// Lengths, clock positions, counts, speakers and the default title, as every
// meeting view writes them.
import { sourceKindLabel } from "./meeting_texts";

const MINUTE_MS = 60_000;
const HOUR_MS = 60 * MINUTE_MS;

function wholeMs(ms: number): number {
  return Number.isFinite(ms) && ms > 0 ? ms : 0;
}

export function formatLength(ms: number): string {
  const total = wholeMs(ms);
  if (total < MINUTE_MS) return "Under a minute";
  if (total < HOUR_MS) return `${Math.floor(total / MINUTE_MS)} min`;
  const hours = Math.floor(total / HOUR_MS);
  const minutes = Math.floor((total % HOUR_MS) / MINUTE_MS);
  return minutes === 0 ? `${hours} h` : `${hours} h ${minutes} min`;
}

const two = (n: number) => String(n).padStart(2, "0");

export function formatClock(ms: number): string {
  const seconds = Math.floor(wholeMs(ms) / 1000);
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = seconds % 60;
  return h === 0 ? `${two(m)}:${two(s)}` : `${h}:${two(m)}:${two(s)}`;
}

export function bookmarkCount(n: number): string {
  if (n <= 0) return "No bookmarks";
  return n === 1 ? "1 bookmark" : `${n.toLocaleString("en-US")} bookmarks`;
}

// The speakers of a final transcript.
export function speakersText(kind: string, count: number): string {
  if (!(count > 0)) return "";
  if (kind === "video_call" && count === 2) return ["You", "Others"].join(" and ");
  if (count === 1) return "One speaker";
  return `${count.toLocaleString("en-US")} speakers`;
}

export interface TranscriptSpeaker {
  id?: string;
  name?: string | null;
  index?: number | null;
  stream?: string | null;
  kind?: string | null;
}

export function speakerName(speaker: TranscriptSpeaker | null | undefined): string {
  if (!speaker) return "";
  if (speaker.name) return speaker.name;
  if (speaker.kind === "separated") return `Speaker ${speaker.index ?? 1}`;
  if (speaker.stream === "input") return "You";
  if (speaker.stream === "output") return "Others";
  return "";
}

// The label, a comma and the month and day in US English; the label alone
// for a date that does not parse.
export function defaultTitle(kind: string, date: Date | string | number): string {
  const label = sourceKindLabel(kind);
  const when = date instanceof Date ? date : new Date(date);
  if (Number.isNaN(when.getTime())) return label;
  const day = new Intl.DateTimeFormat("en-US", { month: "long", day: "numeric" }).format(when);
  return `${label}, ${day}`;
}
