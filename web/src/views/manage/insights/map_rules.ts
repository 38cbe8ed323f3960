// The streak card's heat map and the Most Used card's weeks.
import { CATEGORY_LABELS, categoryOf, knownCategory } from "./categories";
import { dayNumber, longDate, monthShort, partsOfDay, sundayOf, todayKey, type DayKey } from "./calendar";
import { formatCount, type DayRow } from "./card_rules";
import type { Dictation } from "./dictations";

const CELL = 22;
const GAP = 3;
const ROW_LABELS_WIDTH = 90;

export function mapColumns(width: number | null): number {
  if (width === null) return 10;
  return Math.max(1, Math.floor((width - ROW_LABELS_WIDTH + GAP) / (CELL + GAP)));
}

export function streakTitle(current: number | null): string {
  const days = Math.floor(current ?? 0);
  return days > 0 ? `${formatCount(days)} Day Streak` : "No Current Streak";
}

export function longestText(longest: number | null): string | null {
  const days = Math.floor(longest ?? 0);
  return days > 0 ? `Longest Streak | ${formatCount(days)} ${days === 1 ? "day" : "days"}` : null;
}

export function wordsByDay(rows: readonly DayRow[]): Map<number, number> {
  const map = new Map<number, number>();
  for (const r of rows) {
    const day = dayNumber(r.date);
    if (day !== null) map.set(day, (map.get(day) ?? 0) + r.words);
  }
  return map;
}

// The days of the current streak to mark; none below two days.
export function streakDays(words: ReadonlyMap<number, number>, today: number, current: number | null): Set<number> {
  const length = Math.floor(current ?? 0);
  const marked = new Set<number>();
  if (length < 2) return marked;
  const end = (words.get(today) ?? 0) > 0 ? today : (words.get(today - 1) ?? 0) > 0 ? today - 1 : null;
  if (end === null) return marked;
  for (let i = 0; i < length; i++) marked.add(end - i);
  return marked;
}

export function cellLevel(words: number): 0 | 1 | 2 | 3 | 4 {
  if (words <= 0) return 0;
  if (words < 250) return 1;
  if (words < 500) return 2;
  if (words < 750) return 3;
  return 4;
}

export interface MapView {
  // Sundays of the columns, oldest first.
  columns: number[];
  pages: number;
}

export function mapView(columns: number, first: number | null, today: number, page: number): MapView {
  const currentSunday = sundayOf(today);
  if (first === null) {
    return { columns: Array.from({ length: columns }, (_, i) => currentSunday - 7 * (columns - 1 - i)), pages: 1 };
  }
  const firstSunday = sundayOf(first);
  const weeks = Math.max(1, (currentSunday - firstSunday) / 7 + 1);
  const k = Math.min(columns, weeks);
  const pages = Math.max(1, Math.ceil(weeks / columns));
  const p = Math.min(Math.max(0, page), pages - 1);
  const start = Math.max(firstSunday, currentSunday - 7 * (k * p + k - 1));
  return { columns: Array.from({ length: k }, (_, i) => start + 7 * i), pages };
}

export function monthLabel(sunday: number, index: number): string {
  for (let i = 0; i < 7; i++) {
    const p = partsOfDay(sunday + i);
    if (p.date === 1) return monthShort(p.month);
  }
  return index === 0 ? monthShort(partsOfDay(sunday).month) : "";
}

const plural = (n: number, one: string, many: string) => `${formatCount(n)} ${n === 1 ? one : many}`;

function appKey(d: Dictation): string | null {
  if (d.bundleId) return d.bundleId.toLowerCase();
  if (d.appName) return `name:${d.appName.toLowerCase()}`;
  return null;
}

// Each day's dictations, oldest first, so a map's tooltips need one pass.
export function dictationsByDay(dictations: readonly Dictation[]): Map<DayKey, Dictation[]> {
  const days = new Map<DayKey, Dictation[]>();
  for (let i = dictations.length - 1; i >= 0; i--) {
    const d = dictations[i];
    const list = days.get(d.day);
    if (list) list.push(d);
    else days.set(d.day, [d]);
  }
  return days;
}

// `days` from dictationsByDay.
export function cellTooltip(day: number, words: number, days: ReadonlyMap<DayKey, readonly Dictation[]>): string {
  let line = `${longDate(day)} · ${plural(words, "word", "words")}`;
  const apps = new Map<string, { words: number; name: string }>();
  for (const d of days.get(dayKeyOf(day)) ?? []) {
    const id = appKey(d);
    if (d.words <= 0 || id === null) continue;
    const seen = apps.get(id);
    apps.set(id, { words: (seen?.words ?? 0) + d.words, name: d.appName ?? d.bundleId ?? "" });
  }
  if (apps.size === 0) return line;
  line += ` · ${plural(apps.size, "app", "apps")}`;
  let best: { words: number; name: string } | null = null;
  for (const app of apps.values()) if (!best || app.words > best.words) best = app;
  if (best) line += `, most in ${best.name}`;
  return line;
}

function dayKeyOf(day: number): DayKey {
  const p = partsOfDay(day);
  return `${String(p.year).padStart(4, "0")}-${String(p.month).padStart(2, "0")}-${String(p.date).padStart(2, "0")}`;
}

export function mapText(firstInView: number, lastInView: number, activeDays: number): string {
  const range = `${longDate(firstInView)} to ${longDate(lastInView)}`;
  if (activeDays === 0) return `No dictation from ${range}.`;
  return `Dictation by day from ${range}: ${formatCount(activeDays)} active ${activeDays === 1 ? "day" : "days"}.`;
}

// --- Most Used

export type UsedMode = "apps" | "categories";

export function weekLabel(back: number, today: number): string {
  if (back === 0) return "This Week";
  if (back === 1) return "Last Week";
  const sunday = partsOfDay(sundayOf(today) - 7 * back);
  const year = sunday.year === partsOfDay(today).year ? "" : `, ${sunday.year}`;
  return `Week of ${monthShort(sunday.month)} ${sunday.date}${year}`;
}

export function earliestWeekBack(dictations: readonly Dictation[], today: number, capped: boolean): number {
  if (dictations.length === 0) return 0;
  const oldest = dayNumber(dictations[dictations.length - 1].day) ?? today;
  return Math.max(0, (sundayOf(today) - sundayOf(oldest)) / 7) + (capped ? 1 : 0);
}

export interface UsedRow {
  key: string;
  label: string;
  words: number;
  width: number;
  share: string;
  tooltip: string;
  muted: boolean;
}

export function usedRows(dictations: readonly Dictation[], today: number, back: number, mode: UsedMode): UsedRow[] {
  const start = sundayOf(today) - 7 * back;
  const groups = new Map<string, { label: string; words: number; muted: boolean }>();
  for (const d of dictations) {
    const day = dayNumber(d.day);
    if (d.words <= 0 || day === null || day < start || day > start + 6) continue;
    const id = appKey(d);
    let key: string;
    let label: string;
    let muted: boolean;
    if (mode === "categories") {
      const category = id === null ? "other" : categoryOf(d.bundleId ?? "");
      key = category;
      label = CATEGORY_LABELS[category];
      muted = category === "other";
    } else {
      key = id ?? "other";
      label = id === null ? "Other" : (d.appName ?? d.bundleId ?? "");
      muted = id === null;
    }
    // Newest first, so the first label seen is the newest dictation's.
    const seen = groups.get(key);
    groups.set(key, { label: seen?.label ?? label, words: (seen?.words ?? 0) + d.words, muted });
  }
  const total = [...groups.values()].reduce((s, g) => s + g.words, 0);
  return [...groups.entries()]
    .map(([key, g]) => {
      const share = g.words / total;
      const percent = Math.round(share * 100);
      return {
        key,
        label: g.label,
        words: g.words,
        width: Math.max(1, percent),
        share: percent === 0 && share > 0 ? "<1%" : `${percent}%`,
        tooltip: `${g.label}: ${plural(g.words, "word", "words")}`,
        muted: g.muted,
      };
    })
    .sort((a, b) => b.words - a.words || (a.label < b.label ? -1 : a.label > b.label ? 1 : 0));
}

// --- the record of identifiers no category knows

export const UNKNOWN_APPS_KEY = "brindor.insights.unknownApps";
const UNKNOWN_APPS_MAX = 500;

export type UnknownApps = Record<string, { name: string | null; firstSeen: DayKey }>;

// Adds unknown identifiers, oldest dictations first with the newest name
// each had; existing entries stay as they were.
export function recordUnknownApps(record: UnknownApps, dictations: readonly Dictation[], now: Date = new Date()): UnknownApps {
  const next: UnknownApps = { ...record };
  let size = Object.keys(next).length;
  const names = new Map<string, string | null>();
  for (const d of dictations) if (d.bundleId && !names.has(d.bundleId)) names.set(d.bundleId, d.appName);
  for (let i = dictations.length - 1; i >= 0 && size < UNKNOWN_APPS_MAX; i--) {
    const id = dictations[i].bundleId;
    if (!id || Object.hasOwn(next, id) || knownCategory(id) !== null) continue;
    next[id] = { name: names.get(id) ?? null, firstSeen: todayKey(now) };
    size += 1;
  }
  return next;
}
