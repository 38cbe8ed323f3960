import { afterEach, describe, expect, it } from "vitest";

import { dayNumber } from "../src/views/manage/insights/calendar";
import { categoryOf } from "../src/views/manage/insights/categories";
import {
  fixCounts,
  formatMillions,
  lastMonthChip,
  parseStats,
  speedLabel,
  speedValue,
  typingShare,
  wordsChip,
  type HomeStats,
} from "../src/views/manage/insights/card_rules";
import { groupDictations, type Dictation } from "../src/views/manage/insights/dictations";
import {
  cellTooltip,
  dictationsByDay,
  earliestWeekBack,
  mapColumns,
  mapView,
  monthLabel,
  recordUnknownApps,
  streakDays,
  usedRows,
  weekLabel,
  wordsByDay,
} from "../src/views/manage/insights/map_rules";

const stats = (over: Partial<HomeStats> = {}): HomeStats => ({
  ...(parseStats({ lifetime_words: 0, lifetime_dictations: 0, per_day: [] }) as HomeStats),
  ...over,
});

const dictation = (over: Partial<Dictation> = {}): Dictation => ({
  ts: 0,
  day: "2026-03-10",
  words: 10,
  bundleId: null,
  appName: null,
  corrections: [],
  durationMs: 6000,
  ...over,
});

const day = (key: string) => dayNumber(key) as number;

describe("speed", () => {
  it("uses only the newest 100 qualifying dictations and leaves 400,000 ms out", () => {
    // Newest 100 speak at 60 wpm; the 50 older at 600; a 400 s take would skew it.
    const fast = Array.from({ length: 50 }, (_, i) => dictation({ ts: i, words: 100, durationMs: 10_000 }));
    const newest = Array.from({ length: 100 }, (_, i) => dictation({ ts: 1000 + i, words: 10, durationMs: 10_000 }));
    const long = dictation({ ts: 5000, words: 1, durationMs: 400_000 });
    const list = [long, ...newest.reverse(), ...fast.reverse()];
    expect(speedValue(list, stats())).toBe(60);
  });

  it("falls back to the weekly, then the lifetime figure without dictations", () => {
    expect(speedValue([], stats({ wpm_7d: 88.6, wpm_lifetime: 50 }))).toBe(89);
    expect(speedValue(null, stats({ wpm_lifetime: 50.4 }))).toBe(50);
    expect(speedValue(null, stats({ wpm_7d: -3 }))).toBe(0);
  });

  it.each([
    [40, "Top 69%"],
    [120, "Top 0.8%"],
    [20, "Top 99%"],
    [10, "Top 99%"],
    [200, "Top 0.1%"],
    [0, null],
  ])("labels %d wpm %s", (wpm, label) => {
    expect(speedLabel(wpm)).toBe(label);
  });

  // statistics.NormalDist(mu, sigma).cdf(log(v)) for the typing distribution.
  it.each([
    [40, 0.3145887676584924],
    [51, 0.5635747707953657],
    [75, 0.8811274360387705],
    [90, 0.9518568464287545],
    [150, 0.9987149356809961],
  ])("the share for %d agrees with the normal distribution", (wpm, share) => {
    expect(Math.abs(typingShare(wpm) - share)).toBeLessThan(1e-5);
  });
});

describe("counts", () => {
  it.each([
    [1_234_567, "1.2M"],
    [999_999, "999,999"],
    [2_000_000, "2M"],
    [1_999_999, "1.9M"],
  ])("writes %d as %s", (n, text) => {
    expect(formatMillions(n)).toBe(text);
  });

  it("counts fillers as words corrected and the rest as dictionary fixes", () => {
    const list = [dictation({ corrections: [{ kind: "filler" }, { kind: "dictionary" }] }), dictation({ corrections: [{ kind: "snippet" }] })];
    expect(fixCounts(list)).toEqual({ total: 3, words: 1, dictionary: 2 });
  });
});

describe("month chips", () => {
  const rows = (entries: [string, number][]) => entries.map(([date, words]) => ({ date, words, dictations: 1, speaking_ms: 0 }));

  it("compares March 1-31 with February 1-29 on March 31", () => {
    const s = stats({
      lifetime_words: 1,
      per_day: rows([["2028-02-01", 100], ["2028-02-29", 100], ["2028-03-01", 150], ["2028-03-31", 150], ["2028-04-01", 999]]),
    });
    expect(wordsChip(s, "2028-03-31")).toEqual({
      direction: "up",
      arrow: "↑",
      text: "50% this month",
      tooltip: "300 words compared to 200 words this time last month",
    });
  });

  it("compares only up to the same day, and writes thousands with K", () => {
    const s = stats({ per_day: rows([["2026-02-01", 10], ["2026-02-20", 500], ["2026-03-02", 1244]]) });
    expect(wordsChip(s, "2026-03-10")?.text).toBe("12.3K% this month");
  });

  it("shows no chip when the first words came after the previous month began", () => {
    const s = stats({ per_day: rows([["2026-02-02", 10], ["2026-03-02", 20]]) });
    expect(wordsChip(s, "2026-03-10")).toBeNull();
  });

  it.each([
    [40 * 30, 0, "30 min saved last month"],
    [40 * 90, 0, "2 hours saved last month"],
    [40 * 60, 0, "1 hour saved last month"],
    [40, 60_000, null],
  ])("saves %d words spoken in %d ms: %s", (words, speaking, chip) => {
    const s = stats({ lifetime_words: 5, per_day: [{ date: "2026-02-14", words, dictations: 1, speaking_ms: speaking }] });
    expect(lastMonthChip(s, "2026-03-03")).toBe(chip);
  });
});

describe("dictations", () => {
  it("joins the -s segments and the base session into one dictation", () => {
    const list = groupDictations([
      { ts: 100, session_id: "abc-s1", text: "one two", target_app_bundle_id: "first.app", duration_ms: 1000 },
      { ts: 110, session_id: "abc-s2", text: "three", segment_count: 3, duration_ms: 2000 },
      { ts: 120, session_id: "abc", word_count: 4.7, target_app_name: "Last", duration_ms: -5 },
      { ts: 130, session_id: "other", text: "  alone  here " },
      { ts: "bad", session_id: "x" },
    ]);
    expect(list.map((d) => [d.ts, d.words, d.bundleId, d.appName, d.durationMs])).toEqual([
      [130, 2, null, null, null],
      [100, 7, null, "Last", 3000],
    ]);
  });

  it("groups by recording and keeps the newer of two entries at one position", () => {
    const list = groupDictations([
      { ts: 10, recording_id: "r", segment_index: 0, text: "a b" },
      { ts: 12, recording_id: "r", segment_index: 0, text: "a b c" },
      { ts: 11, recording_id: "r", segment_index: 1, text: "d", corrections: [{ kind: "filler" }] },
    ]);
    expect(list).toHaveLength(1);
    expect(list[0]).toMatchObject({ ts: 11, words: 4, corrections: [{ kind: "filler" }] });
  });
});

describe("categories", () => {
  it.each([
    ["com.jetbrains.intellij", "code"],
    ["com.microsoft.VSCode.Insiders", "code"],
    ["COM.ADOBE.illustrator", "design"],
    ["Firefox", "browsers"],
    ["gnome-terminal-server", "terminals"],
    ["jetbrains-idea", "code"],
    ["libreoffice-calc", "spreadsheets"],
    ["no.such.app", "other"],
  ])("%s is %s", (id, key) => {
    expect(categoryOf(id)).toBe(key);
  });
});

describe("streak and heat map", () => {
  const words = (entries: [string, number][]) => wordsByDay(entries.map(([date, w]) => ({ date, words: w, dictations: 1, speaking_ms: 0 })));

  it("marks nothing for a streak of one", () => {
    expect(streakDays(words([["2026-03-10", 5]]), day("2026-03-10"), 1).size).toBe(0);
  });

  it("marks the five days ending yesterday when today has nothing yet", () => {
    const w = words([["2026-03-05", 1], ["2026-03-06", 1], ["2026-03-07", 1], ["2026-03-08", 1], ["2026-03-09", 1]]);
    const marked = [...streakDays(w, day("2026-03-10"), 5)].sort();
    expect(marked).toEqual(["2026-03-05", "2026-03-06", "2026-03-07", "2026-03-08", "2026-03-09"].map(day));
    expect(streakDays(w, day("2026-03-12"), 5).size).toBe(0);
  });

  it.each([
    [null, 10],
    [90, 1],
    [340, 10],
    [364, 11],
  ])("a map %s px wide has %d columns", (width, columns) => {
    expect(mapColumns(width)).toBe(columns);
  });

  it("pages back from the current week and stops at the first week with words", () => {
    const today = day("2026-03-11");
    const first = day("2026-01-05");
    const page0 = mapView(4, first, today, 0);
    expect(page0.pages).toBe(3);
    expect(page0.columns).toEqual(["2026-02-15", "2026-02-22", "2026-03-01", "2026-03-08"].map(day));
    expect(mapView(4, first, today, 2).columns[0]).toBe(day("2026-01-04"));
    expect(mapView(20, first, today, 0).columns).toHaveLength(10);
  });

  it.each([
    ["2026-03-29", 0, "Apr"],
    ["2026-02-15", 0, "Feb"],
    ["2026-02-15", 1, ""],
    ["2026-08-30", 3, "Sept"],
  ])("the column of %s (index %d) is labelled %j", (sunday, index, label) => {
    expect(monthLabel(day(sunday), index)).toBe(label);
  });

  it("names the day's applications and the one with the most words", () => {
    const list = [
      dictation({ day: "2026-03-10", words: 5, appName: "Mail", bundleId: "mail" }),
      dictation({ day: "2026-03-10", words: 10, appName: "Editor" }),
      dictation({ day: "2026-03-10", words: 4, appName: "Mail 2", bundleId: "MAIL" }),
      dictation({ day: "2026-03-09", words: 50, appName: "Elsewhere" }),
    ];
    expect(cellTooltip(day("2026-03-10"), 19, dictationsByDay(list))).toBe("Tuesday, March 10, 2026 · 19 words · 2 apps, most in Editor");
    expect(cellTooltip(day("2026-03-08"), 1, new Map())).toBe("Sunday, March 8, 2026 · 1 word");
  });
});

describe("weeks", () => {
  const original = process.env.TZ;
  afterEach(() => {
    process.env.TZ = original;
  });

  it("keeps a week whole across a daylight-saving change", () => {
    process.env.TZ = "America/New_York";
    // Clocks go forward on Sunday, March 8, 2026.
    const at = (y: number, m: number, d: number, h: number) => new Date(y, m - 1, d, h).getTime() / 1000;
    const list = groupDictations([
      { ts: at(2026, 3, 7, 23), text: "saturday before" },
      { ts: at(2026, 3, 8, 0), text: "sunday midnight", target_app_bundle_id: "firefox" },
      { ts: at(2026, 3, 14, 23), text: "saturday night late", target_app_bundle_id: "slack" },
    ]);
    expect(list.map((d) => d.day)).toEqual(["2026-03-14", "2026-03-08", "2026-03-07"]);
    const today = day("2026-03-14");
    expect(usedRows(list, today, 0, "categories").map((r) => [r.label, r.share])).toEqual([
      ["Work", "60%"],
      ["Browser", "40%"],
    ]);
    expect(usedRows(list, today, 1, "apps").map((r) => [r.label, r.muted])).toEqual([["Other", true]]);
  });

  it.each([
    [0, "This Week"],
    [1, "Last Week"],
    [2, "Week of Feb 22"],
    [10, "Week of Dec 28, 2025"],
  ])("%d weeks back reads %s", (back, label) => {
    expect(weekLabel(back, day("2026-03-11"))).toBe(label);
  });

  it("reaches the oldest dictation's week, one further when capped", () => {
    const list = [dictation({ day: "2026-03-10" }), dictation({ day: "2026-02-26" })];
    expect(earliestWeekBack(list, day("2026-03-11"), false)).toBe(2);
    expect(earliestWeekBack(list, day("2026-03-11"), true)).toBe(3);
  });

  it("sorts rows by words then label and writes a tiny share as <1%", () => {
    const list = [
      dictation({ words: 300, appName: "Beta" }),
      dictation({ words: 300, appName: "Alpha" }),
      dictation({ words: 1, appName: "Gamma" }),
    ];
    expect(usedRows(list, day("2026-03-11"), 0, "apps").map((r) => [r.label, r.share, r.width])).toEqual([
      ["Alpha", "50%", 50],
      ["Beta", "50%", 50],
      ["Gamma", "<1%", 1],
    ]);
  });
});

describe("the unknown-apps record", () => {
  it("adds unknown identifiers once with their newest name and never rewrites one", () => {
    const now = new Date(2026, 2, 11);
    const list = [
      dictation({ ts: 3, bundleId: "new.tool", appName: "Tool 2" }),
      dictation({ ts: 2, bundleId: "firefox", appName: "Firefox" }),
      dictation({ ts: 1, bundleId: "new.tool", appName: "Tool" }),
      dictation({ ts: 0, bundleId: "kept.one", appName: "Renamed" }),
    ];
    const record = recordUnknownApps({ "kept.one": { name: "Kept", firstSeen: "2025-01-01" } }, list, now);
    expect(record).toEqual({
      "kept.one": { name: "Kept", firstSeen: "2025-01-01" },
      "new.tool": { name: "Tool 2", firstSeen: "2026-03-11" },
    });
  });

  it("holds at most 500 identifiers", () => {
    const list = Array.from({ length: 600 }, (_, i) => dictation({ ts: 600 - i, bundleId: `unknown.${600 - i}` }));
    const record = recordUnknownApps({}, list);
    expect(Object.keys(record)).toHaveLength(500);
    expect(record["unknown.1"]).toBeDefined();
    expect(record["unknown.600"]).toBeUndefined();
  });
});
