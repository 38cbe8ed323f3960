import { describe, expect, it } from "vitest";

import { homeFigures, normaliseName, pickGreetingForm, greetingWords, formatWpm } from "../src/views/manage/dictation/greeting";
import {
  DAY_S,
  MAX_TIMER_MS,
  allRows,
  dayHeading,
  daysLeft,
  entryRows,
  holdRecord,
  keptAudioUrl,
  lengthLabel,
  nextLabelChange,
  reasonText,
  refusalNote,
  reloadDelayMs,
  searchRows,
  type Lists,
} from "../src/views/manage/dictation/history_rules";
import { countSuggestions } from "../src/views/manage/dictation/suggestion_count";

const NOW = 1_800_000_000;

describe("days left", () => {
  it.each([
    [2.4, "2 days left", NOW + 2.4 * DAY_S - 1.5 * DAY_S + 1],
    [1.6, "2 days left", NOW + 1.6 * DAY_S - 1.5 * DAY_S + 1],
    [1.4, "1 day left", NOW + 1.4 * DAY_S - DAY_S + 1],
    [0.5, "Less than a day left", NOW + 0.5 * DAY_S],
  ])("%s days away reads %s and next changes when the label would", (days, label, change) => {
    const expiry = NOW + days * DAY_S;
    expect(daysLeft(expiry, NOW)).toBe(label);
    expect(nextLabelChange(expiry, NOW)).toBeCloseTo(change, 6);
    // Just after the change the label differs.
    expect(daysLeft(expiry, change)).not.toBe(label);
  });

  it("is empty once expired and its change is now", () => {
    expect(daysLeft(NOW, NOW)).toBeNull();
    expect(nextLabelChange(NOW - 5, NOW)).toBe(NOW);
  });

  it("holds the reload delay within a timer's range", () => {
    const far = [{ type: "notext", expiry: NOW + 900 * DAY_S } as never];
    expect(reloadDelayMs(far, NOW, NOW * 1000, false)).toBe(DAY_S * 500 + 1000);
    // A clock that reads far behind the last reload's time.
    expect(reloadDelayMs(far, NOW, (NOW - 100 * DAY_S) * 1000, false)).toBe(MAX_TIMER_MS);
    expect(reloadDelayMs(far, NOW, NOW * 1000, true)).toBeNull();
    const past = [{ type: "notext", expiry: NOW - 10 } as never];
    expect(reloadDelayMs(past, NOW, NOW * 1000 + 5000, false)).toBe(0);
  });
});

describe("labels", () => {
  it.each([
    [0, "0 s"],
    [-4, "0 s"],
    [4_600, "5 s"],
    [61_000, "1 min 1 s"],
    [3_725_000, "1 h 2 min"],
  ])("length %s ms reads %s", (ms, text) => expect(lengthLabel(ms)).toBe(text));

  it.each([
    ["local_slow", "Took too long (long clip)"],
    ["", "Saved before retry"],
    ["whatever", "Saved after a transcription problem"],
  ])("error code %j reads %s", (code, text) => expect(reasonText(code)).toBe(text));

  it.each([
    ["This recording was deleted.", "This recording is no longer available."],
    ["Brindor is busy with this recording; try again in a moment.", "Dictation is in progress. Try again when it ends."],
    ["disk on fire", "Something went wrong. Try again in a moment."],
    [{ code: "failed" }, "Something went wrong. Try again in a moment."],
  ])("refusal %j notes %s", (error, note) => expect(refusalNote(error)).toBe(note));

  it("escapes the kept-audio id", () => {
    expect(keptAudioUrl("mirror", "a b/c")).toBe("brindor-audio://localhost/mirror/a%20b%2Fc.wav");
  });
});

describe("rows", () => {
  const lists = (over: Partial<Lists>): Lists => ({ history: [], pending: [], cancelled: [], failed: [], archive: [], ...over });
  const clip = (sid: string, texts: string[]) => ({ session_id: sid, versions: texts.map((text) => ({ text })) });

  it("gives entries sharing a session no clip, and counts duplicate keys from the last", () => {
    const rows = entryRows(
      [
        { ts: 5, text: "a", session_id: "s" },
        { ts: 5, text: "b", session_id: "s" },
        { ts: 3, text: "c", session_id: "t" },
      ],
      [clip("s", ["a"]), clip("t", ["c"])],
    );
    expect(rows.map((r) => r.key)).toEqual(["e-5-s-1", "e-5-s-0", "e-3-t-0"]);
    expect(rows.map((r) => r.clip?.session_id ?? null)).toEqual([null, null, "t"]);
  });

  it("shows a twice re-transcribed clip's newest text", () => {
    const [row] = entryRows([{ ts: 1, text: "one", session_id: "s" }], [clip("s", ["one", "two", "three", " "])]);
    expect(row.text).toBe("three");
  });

  it("drops expired no-text rows unless audio is kept forever, and the held row", () => {
    const l = lists({
      pending: [
        { session_id: "old", captured_at: 10, duration_ms: 1, error_code: "", expires_at: NOW - 1 },
        { session_id: "new", captured_at: 20, duration_ms: 1, error_code: "", expires_at: NOW + 9 },
      ],
      cancelled: [{ recording_id: "r", disposition: "crashed", started_at: 30, duration_ms: 1, expires_at: null }],
      history: [{ ts: 40, text: "Hello there" }],
    });
    const keys = (forever: boolean, heldKey: string | null) => allRows(l, { now: NOW, forever, heldKey }).map((r) => r.key);
    expect(keys(false, null)).toEqual(["e-40--0", "k-r", "p-new"]);
    expect(keys(true, "k-r")).toEqual(["e-40--0", "p-new", "p-old"]);
    const rows = allRows(l, { now: NOW, forever: false, heldKey: null });
    expect(rows[1]).toMatchObject({ kind: "interrupted", source: "mirror" });
    expect(searchRows(rows, "  THERE ").map((r) => r.key)).toEqual(["e-40--0"]);
  });

  it("holds by the row's kind", () => {
    const [owned] = entryRows([{ ts: 7, text: "x", session_id: "s" }], [clip("s", ["x"])]);
    expect(holdRecord(owned)).toEqual({ key: "e-7-s-0", historyTs: 7, archiveSession: "s" });
    const [bare] = entryRows([{ ts: 7, text: "x" }], []);
    expect(holdRecord(bare)).toEqual({ key: "e-7--0", historyTs: 7 });
    const [pending, kept] = allRows(
      lists({
        pending: [{ session_id: "p", captured_at: 2, duration_ms: 1, error_code: "" }],
        failed: [{ recording_id: "f", started_at: 1, duration_ms: 1 }],
      }),
      { now: NOW, forever: false, heldKey: null },
    );
    expect(holdRecord(pending)).toEqual({ key: "p-p", pendingSession: "p" });
    expect(holdRecord(kept)).toEqual({ key: "k-f", cancelledRecording: "f" });
  });
});

describe("greeting", () => {
  it("never repeats the stored form", () => {
    for (const r of [0, 0.3, 0.7, 0.999999, 1]) expect(pickGreetingForm(r, "hello")).not.toBe("hello");
    expect(pickGreetingForm(0.99, "bogus")).toBe("hello");
    expect(pickGreetingForm(0, null)).toBe("timeOfDay");
  });

  it.each([
    [11, "Good morning"],
    [12, "Good afternoon"],
    [18, "Good evening"],
  ])("at %s h the time of day says %s", (hour, words) => expect(greetingWords("timeOfDay", hour)).toBe(words));

  it.each([
    ["  Ada \u00A0\t Lovelace\u3000", "Ada Lovelace"],
    ["\u0007\u0085 \u0009", ""],
    ["Jo\u0000hn\u009F", "John"],
    ["x".repeat(39) + " yz", "x".repeat(39)],
    ["😀".repeat(45), "😀".repeat(40)],
  ])("normalises %j to %j", (input, output) => expect(normaliseName(input)).toBe(output));

  it("reads the figures", () => {
    expect(homeFigures({ per_day: [{ words: 10 }, { words: 5 }, { words: -3 }], wpm_lifetime: 87.6 })).toEqual({ words: 15, wpm: 87.6 });
    expect(formatWpm(87.6)).toBe("88");
    expect(homeFigures({ lifetime_words: 0, wpm_7d: 3 })).toEqual({ words: 0, wpm: 3 });
    expect(homeFigures({})).toEqual({ words: null, wpm: null });
  });

  it("counts suggestion groups, without the dismissed and the known", () => {
    const doc = {
      candidates: [
        { term: "Kubernetes", heard: "cooper netties" },
        { meant: "kubernetes", heard: "cube" },
        { term: "Zed" },
        { term: "Gone", heard: "gun" },
        { term: "Known" },
      ],
    };
    expect(countSuggestions(doc, ["known"], new Set(["gone"]))).toBe(2);
    expect(countSuggestions(null, [], new Set())).toBe(0);
  });
});

describe("day headings", () => {
  it.each([
    [new Date(2027, 2, 10, 8, 0), "Today"],
    [new Date(2027, 2, 9, 23, 59), "Yesterday"],
    [new Date(2027, 2, 9, 0, 1), "Yesterday"],
  ])("%s reads %s", (when, heading) => {
    expect(dayHeading(when.getTime() / 1000, new Date(2027, 2, 10, 9, 0).getTime())).toBe(heading);
  });

  it("reads an older day as its long date without the year", () => {
    const text = dayHeading(new Date(2027, 2, 1, 12, 0).getTime() / 1000, new Date(2027, 2, 10, 9, 0).getTime());
    expect(text).not.toMatch(/Today|Yesterday|2027/);
  });
});
