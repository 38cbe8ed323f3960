// The figures of the four top cards, from the statistics and the dictations.
import { dayNumber, daysInMonth, keyOfParts, previousMonth, type DayKey } from "./calendar";
import type { Dictation } from "./dictations";

export interface DayRow {
  date: DayKey;
  words: number;
  dictations: number;
  speaking_ms: number;
}

export interface HomeStats {
  lifetime_words: number | null;
  lifetime_dictations: number | null;
  lifetime_speaking_ms: number | null;
  current_streak_days: number | null;
  longest_streak_days: number | null;
  wpm_7d: number | null;
  wpm_lifetime: number | null;
  per_day: DayRow[];
}

const finiteOrNull = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

export function parseStats(reply: unknown): HomeStats | null {
  if (typeof reply !== "object" || reply === null) return null;
  const r = reply as Record<string, unknown>;
  const rows = Array.isArray(r.per_day) ? r.per_day : [];
  return {
    lifetime_words: finiteOrNull(r.lifetime_words),
    lifetime_dictations: finiteOrNull(r.lifetime_dictations),
    lifetime_speaking_ms: finiteOrNull(r.lifetime_speaking_ms),
    current_streak_days: finiteOrNull(r.current_streak_days),
    longest_streak_days: finiteOrNull(r.longest_streak_days),
    wpm_7d: finiteOrNull(r.wpm_7d),
    wpm_lifetime: finiteOrNull(r.wpm_lifetime),
    per_day: rows
      .filter((row): row is Record<string, unknown> => typeof row === "object" && row !== null && typeof row.date === "string")
      .map((row) => ({
        date: row.date as string,
        words: finiteOrNull(row.words) ?? 0,
        dictations: finiteOrNull(row.dictations) ?? 0,
        speaking_ms: finiteOrNull(row.speaking_ms) ?? 0,
      })),
  };
}

export function formatCount(n: number): string {
  if (!Number.isFinite(n)) return "0";
  const whole = Math.round(n);
  const digits = String(Math.abs(whole)).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
  return whole < 0 ? `-${digits}` : digits;
}

const dropZeroTenth = (tenths: number) => (tenths % 10 === 0 ? String(tenths / 10) : (tenths / 10).toFixed(1));

// 1,234,567 is "1.2M"; below a million the plain count.
export function formatMillions(n: number): string {
  if (!Number.isFinite(n) || n < 1_000_000) return formatCount(n);
  return `${dropZeroTenth(Math.floor(n / 100_000))}M`;
}

export function formatThousands(n: number): string {
  if (n < 1000) return formatCount(n);
  return `${dropZeroTenth(Math.floor(n / 100))}K`;
}

// --- speed

const MAX_SPEED_TAKES = 100;
const LONGEST_SPEED_MS = 400_000;

export function speedValue(dictations: readonly Dictation[] | null, stats: HomeStats): number {
  if (dictations && dictations.length > 0) {
    let words = 0;
    let ms = 0;
    let taken = 0;
    for (const d of dictations) {
      if (taken === MAX_SPEED_TAKES) break;
      if (d.words <= 0 || d.durationMs === null || d.durationMs <= 0 || d.durationMs >= LONGEST_SPEED_MS) continue;
      words += d.words;
      ms += d.durationMs;
      taken += 1;
    }
    return ms > 0 ? Math.round(words / (ms / 60_000)) : 0;
  }
  const fallback = stats.wpm_7d ?? stats.wpm_lifetime ?? 0;
  return fallback > 0 ? Math.round(fallback) : 0;
}

const TYPING_MEAN = 51.56;
const TYPING_SD = 20.2;
const SIGMA = Math.sqrt(Math.log(1 + (TYPING_SD / TYPING_MEAN) ** 2));
const MU = Math.log(TYPING_MEAN) - (SIGMA * SIGMA) / 2;

// Abramowitz and Stegun 7.1.26.
function erf(x: number): number {
  const sign = x < 0 ? -1 : 1;
  const a = Math.abs(x);
  const t = 1 / (1 + 0.3275911 * a);
  const poly = t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429))));
  return sign * (1 - poly * Math.exp(-a * a));
}

// The share of typists slower than `wpm`.
export function typingShare(wpm: number): number {
  if (!(wpm > 0)) return 0;
  return 0.5 * (1 + erf((Math.log(wpm) - MU) / SIGMA / Math.SQRT2));
}

export function speedLabel(wpm: number): string | null {
  if (!(wpm > 0)) return null;
  const left = (1 - typingShare(wpm)) * 100;
  const tenth = Math.round(left * 10) / 10;
  if (tenth < 1) return `Top ${Math.max(0.1, tenth).toFixed(1)}%`;
  return `Top ${Math.min(99, Math.round(left))}%`;
}

// --- fixes

export function fixCounts(dictations: readonly Dictation[] | null): { total: number; words: number; dictionary: number } {
  let words = 0;
  let dictionary = 0;
  for (const d of dictations ?? []) {
    for (const c of d.corrections) {
      if (c.kind === "filler") words += 1;
      else dictionary += 1;
    }
  }
  return { total: words + dictionary, words, dictionary };
}

// --- time saved

const BASELINE_WPM = 40;

function savedMs(words: number, speakingMs: number): number {
  return Math.max(0, (words / BASELINE_WPM) * 60_000 - speakingMs);
}

export function timeSaved(stats: HomeStats): { value: string; label: string; info: string } {
  const words = stats.lifetime_words ?? 0;
  const saved = words < 1 ? 0 : savedMs(words, stats.lifetime_speaking_ms ?? 0);
  const minutes = saved / 60_000;
  if (minutes < 60) return { value: formatCount(minutes), label: "Total minutes saved", info: "About minutes saved" };
  return { value: formatCount(minutes / 60), label: "Total hours saved", info: "About hours saved" };
}

function monthRows(rows: readonly DayRow[], year: number, month: number, upToDay = 31): DayRow[] {
  const prefix = `${keyOfParts(year, month, 1).slice(0, 8)}`;
  return rows.filter((r) => r.date.startsWith(prefix) && Number(r.date.slice(8)) <= upToDay);
}

function todayParts(today: DayKey) {
  return { year: Number(today.slice(0, 4)), month: Number(today.slice(5, 7)), day: Number(today.slice(8, 10)) };
}

export function lastMonthChip(stats: HomeStats, today: DayKey): string | null {
  if ((stats.lifetime_words ?? 0) < 1) return null;
  const t = todayParts(today);
  const prev = previousMonth(t.year, t.month);
  const rows = monthRows(stats.per_day, prev.year, prev.month);
  const words = rows.reduce((s, r) => s + r.words, 0);
  if (words <= 0) return null;
  const minutes = savedMs(words, rows.reduce((s, r) => s + r.speaking_ms, 0)) / 60_000;
  if (Math.round(minutes) === 0) return null;
  if (minutes < 60) return `${formatCount(minutes)} min saved last month`;
  const hours = Math.round(minutes / 60);
  return `${formatCount(hours)} ${hours === 1 ? "hour" : "hours"} saved last month`;
}

// --- words month over month

export interface WordsChip {
  direction: "up" | "down" | "flat";
  arrow: string;
  text: string;
  tooltip: string;
}

export function firstWordDay(rows: readonly DayRow[]): number | null {
  let first: number | null = null;
  for (const r of rows) {
    const day = r.words > 0 ? dayNumber(r.date) : null;
    if (day !== null && (first === null || day < first)) first = day;
  }
  return first;
}

export function wordsChip(stats: HomeStats, today: DayKey): WordsChip | null {
  const t = todayParts(today);
  const prev = previousMonth(t.year, t.month);
  const first = firstWordDay(stats.per_day);
  const prevStart = dayNumber(keyOfParts(prev.year, prev.month, 1));
  if (first === null || prevStart === null || first > prevStart) return null;
  const upTo = Math.min(t.day, daysInMonth(prev.year, prev.month));
  const current = monthRows(stats.per_day, t.year, t.month, t.day).reduce((s, r) => s + r.words, 0);
  const previous = monthRows(stats.per_day, prev.year, prev.month, upTo).reduce((s, r) => s + r.words, 0);
  if (previous === 0) return null;
  const percent = Math.round(((current - previous) * 100) / previous);
  const direction = percent > 0 ? "up" : percent < 0 ? "down" : "flat";
  return {
    direction,
    arrow: { up: "↑", down: "↓", flat: "→" }[direction],
    text: `${formatThousands(Math.abs(percent))}% this month`,
    tooltip: `${formatCount(current)} words compared to ${formatCount(previous)} words this time last month`,
  };
}
