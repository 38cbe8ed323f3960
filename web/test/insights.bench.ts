// All six Insights cards from 2,000 history entries and two years of days.
import { bench, describe } from "vitest";

import { dayNumber, keyOfDay } from "../src/views/manage/insights/calendar";
import { fixCounts, lastMonthChip, parseStats, speedValue, timeSaved, wordsChip, firstWordDay } from "../src/views/manage/insights/card_rules";
import { groupDictations } from "../src/views/manage/insights/dictations";
import { cellTooltip, dictationsByDay, mapView, streakDays, usedRows, wordsByDay } from "../src/views/manage/insights/map_rules";

const today = "2026-03-11";
const todayDay = dayNumber(today) as number;
const apps = ["firefox", "code", "slack", "gnome-terminal-server", "org.example.tool", "libreoffice-writer"];
const entries = Array.from({ length: 2000 }, (_, i) => ({
  ts: 1_773_230_400 - i * 3600,
  session_id: i % 5 === 0 ? `long${i - (i % 10)}-s${i % 10}` : `take${i}`,
  text: "a few words said into the microphone today",
  duration_ms: 4000 + (i % 7) * 500,
  target_app_bundle_id: apps[i % apps.length],
  target_app_name: `App ${i % apps.length}`,
  corrections: i % 3 === 0 ? [{ kind: "filler" }, { kind: "dictionary" }] : [],
}));
const reply = {
  lifetime_words: 900_000,
  lifetime_dictations: 20_000,
  lifetime_speaking_ms: 200_000_000,
  current_streak_days: 40,
  longest_streak_days: 90,
  wpm_7d: 120,
  wpm_lifetime: 110,
  per_day: Array.from({ length: 730 }, (_, i) => ({ date: keyOfDay(todayDay - i), words: (i * 37) % 900, dictations: 3, speaking_ms: 60_000 })),
};

describe("insights", () => {
  bench("six cards", () => {
    const stats = parseStats(reply)!;
    const dictations = groupDictations(entries);
    speedValue(dictations, stats);
    fixCounts(dictations);
    timeSaved(stats);
    lastMonthChip(stats, today);
    wordsChip(stats, today);
    const words = wordsByDay(stats.per_day);
    streakDays(words, todayDay, stats.current_streak_days);
    const view = mapView(20, firstWordDay(stats.per_day), todayDay, 0);
    const byDay = dictationsByDay(dictations);
    for (const sunday of view.columns) for (let d = 0; d < 7; d++) cellTooltip(sunday + d, words.get(sunday + d) ?? 0, byDay);
    usedRows(dictations, todayDay, 0, "apps");
    usedRows(dictations, todayDay, 0, "categories");
  });
});
