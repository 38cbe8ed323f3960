import { describe, expect, it } from "vitest";

import {
  findMatches,
  fitSplit,
  headline,
  heldToLength,
  meetingAudioAddress,
  menuPlace,
  noteLine,
  nowWord,
  percentDone,
  playedStream,
  playingRow,
  refitKey,
  rowEstimate,
  rowBasis,
  rowHeights,
  rowKey,
  rowOffsets,
  rowWindow,
  scrollCorrection,
  sortedBookmarks,
  staleBookmarks,
  storedSplit,
  wordMenuChoices,
  type Bookmark,
  type Segment,
  type Transcript,
} from "../src/views/manage/meetings/page/page_rules";

// Words 400 ms apart, each 300 ms long, from the segment's start.
function seg(id: string, startMs: number, text: string, over: Partial<Segment> = {}): Segment {
  const words = text.split(" ").map((t, i) => ({ t, s: startMs + i * 400, e: startMs + i * 400 + 300 }));
  return {
    id,
    stream: "output",
    speaker: "spk_output",
    start_ms: startMs,
    end_ms: startMs + words.length * 400,
    text,
    words,
    hidden: null,
    ...over,
  };
}

function bm(id: string, startMs: number, endMs: number, over: Partial<Bookmark> = {}): Bookmark {
  return { id, at_ms: startMs, start_ms: startMs, end_ms: endMs, text: "", text_revision: 1, note: null, ...over };
}

const transcript = (segments: Segment[], revision = 1): Transcript => ({
  recording_id: "rec_a",
  revision,
  speakers: [],
  segments,
});

describe("the played stream", () => {
  it.each([
    [[], null],
    [[{ id: "input", file: null }, { id: "output", file: null }], null],
    [[{ id: "input", file: "input.m4a" }, { id: "output", file: null }], "input"],
    [[{ id: "input", file: null }, { id: "output", file: "output.m4a" }], "output"],
    [[{ id: "input", file: "input.m4a" }, { id: "output", file: "output.m4a" }], "mix"],
  ])("%j plays %s", (streams, expected) => {
    expect(playedStream(streams)).toBe(expected);
  });

  it("escapes the recording id in the kept-audio address", () => {
    expect(meetingAudioAddress("rec a/b", "mix")).toBe("brindor-audio://localhost/recordings/rec%20a%2Fb/mix.m4a");
  });
});

describe("positions", () => {
  it.each([
    [-5_000, 60_000, 0],
    [70_000, 60_000, 60_000],
    [30_000, 60_000, 30_000],
    [5, 0, 1],
  ])("%d in a recording of %d ms is held to %d", (ms, length, expected) => {
    expect(heldToLength(ms, length)).toBe(expected);
  });

  it.each([
    [0, 0, null],
    [500, 1_000, 50],
    [999, 1_000, 99],
    [1_500, 1_000, 100],
  ])("done %d of %d reads %s per cent", (done, total, expected) => {
    expect(percentDone(done, total)).toBe(expected);
  });
});

describe("bookmarks", () => {
  it("orders by start, then by the press", () => {
    const list = [bm("c", 5_000, 6_000), bm("b", 1_000, 2_000, { at_ms: 1_500 }), bm("a", 1_000, 2_000, { at_ms: 1_200 })];
    expect(sortedBookmarks(list).map((b) => b.id)).toEqual(["a", "b", "c"]);
  });

  it("takes the first 14 words of visible segments inside the span", () => {
    const words = Array.from({ length: 20 }, (_, i) => `w${i}`).join(" ");
    const rows = [seg("s1", 0, words), seg("s2", 0, "hidden echo", { hidden: { by: "echo" } })];
    const visible = rows.filter((row) => row.hidden === null);
    // The span covers words 1..17 (w1 starts at 400, w17 ends at 7,100).
    expect(headline(bm("b", 400, 7_000), visible)).toBe(Array.from({ length: 14 }, (_, i) => `w${i + 1}`).join(" "));
  });

  it.each([
    ["an empty span", bm("b", 3_000, 3_000, { text: "  the  bookmark text " }), "the bookmark text"],
    ["no words in the span", bm("b", 90_000, 95_000, { text: "kept" }), ""],
  ])("with %s reads %j", (_name, bookmark, expected) => {
    expect(headline(bookmark, [seg("s1", 0, "one two three")])).toBe(expected);
  });

  it("falls back to the bookmark's text without a transcript", () => {
    expect(headline(bm("b", 0, 5_000, { text: "said at the time" }), null)).toBe("said at the time");
  });

  it("reads the note's own text, else the visible microphone segments under it", () => {
    const rows = [
      seg("mic1", 1_000, "remember the budget", { stream: "input" }),
      seg("mic2", 2_500, "echo of the call", { stream: "input", hidden: { by: "echo" } }),
      seg("out1", 1_000, "the other side", { stream: "output" }),
      seg("mic3", 9_000, "later words", { stream: "input" }),
    ];
    const noted = bm("b", 0, 1_000, { note: { start_ms: 1_200, end_ms: 4_000, raw: null } });
    expect(noteLine(noted, transcript(rows))).toBe("remember the budget");
    expect(noteLine({ ...noted, note: { start_ms: 1_200, end_ms: 4_000, raw: "typed note" } }, transcript(rows))).toBe("typed note");
    expect(noteLine({ ...noted, note: { start_ms: 1_200, end_ms: 4_000, raw: "   " } }, null)).toBe("");
  });

  it("refits once per recording, revision and stale set", () => {
    const list = [bm("a", 0, 1, { text_revision: 1 }), bm("b", 0, 1, { text_revision: 2 }), bm("c", 0, 1, { text_revision: 0 })];
    const t2 = transcript([], 2);
    expect(staleBookmarks(list, t2).map((b) => b.id)).toEqual(["a", "c"]);
    expect(staleBookmarks(list, null).map((b) => b.id)).toEqual(["a", "b"]);
    const key = refitKey("rec_a", t2, staleBookmarks(list, t2));
    expect(refitKey("rec_a", t2, staleBookmarks([...list].reverse(), t2))).toBe(key);
    expect(refitKey("rec_a", transcript([], 3), staleBookmarks(list, t2))).not.toBe(key);
    expect(refitKey("rec_a", t2, staleBookmarks(list.slice(1), t2))).not.toBe(key);
    expect(refitKey("rec_b", t2, staleBookmarks(list, t2))).not.toBe(key);
  });

  it.each([
    ["nothing selected", null, { t: "w", s: 100, e: 400 }, { starts: false, ends: false }],
    ["a word inside the bookmark", bm("b", 1_000, 3_000), { t: "w", s: 2_000, e: 2_300 }, { starts: true, ends: true }],
    ["a word after the bookmark's end", bm("b", 1_000, 3_000), { t: "w", s: 3_000, e: 3_300 }, { starts: false, ends: true }],
    ["a word before the bookmark's start", bm("b", 1_000, 3_000), { t: "w", s: 500, e: 1_000 }, { starts: true, ends: false }],
  ])("the word menu with %s", (_name, selected, word, expected) => {
    expect(wordMenuChoices(selected, word)).toEqual(expected);
  });

  it.each([
    ["under the word", { left: 100, top: 100, width: 40, height: 20 }, { left: 100, top: 124 }],
    ["kept 8 px inside on the right", { left: 950, top: 100, width: 40, height: 20 }, { left: 1_000 - 8 - 200, top: 124 }],
    ["above the word at the bottom", { left: 100, top: 700, width: 40, height: 20 }, { left: 100, top: 700 - 4 - 120 }],
  ])("the word menu opens %s", (_name, word, expected) => {
    expect(menuPlace(word, { width: 200, height: 120 }, { width: 1_000, height: 800 })).toEqual(expected);
  });
});

describe("search matches", () => {
  const rows = [seg("s1", 0, "Ship it on Friday then ship"), seg("s2", 10_000, "nothing here"), seg("s3", 20_000, "we SHIP")];

  it("finds every occurrence, left to right, across words", () => {
    expect(findMatches(rows, "  ship ")).toEqual([
      { row: 0, firstWord: 0, lastWord: 0, startMs: 0, endMs: 300 },
      { row: 0, firstWord: 5, lastWord: 5, startMs: 2_000, endMs: 2_300 },
      { row: 2, firstWord: 1, lastWord: 1, startMs: 20_400, endMs: 20_700 },
    ]);
    expect(findMatches(rows, "on fri")).toEqual([{ row: 0, firstWord: 2, lastWord: 3, startMs: 800, endMs: 1_500 }]);
    expect(findMatches(rows, "g he")).toEqual([{ row: 1, firstWord: 0, lastWord: 1, startMs: 10_000, endMs: 10_700 }]);
  });

  it.each([
    ["a blank query", "   ", 0],
    ["overlapping occurrences", "aa", 2],
  ])("%s", (_name, query, count) => {
    expect(findMatches([seg("s", 0, "aaaa a")], query)).toHaveLength(count);
  });
});

describe("the transcript's rows", () => {
  const rows = [seg("a", 0, "one two"), seg("b", 5_000, "three four five"), seg("c", 9_000, "six")];

  it.each([
    [-1, -1],
    [0, 0],
    [4_999, 0],
    [5_000, 1],
    [60_000, 2],
  ])("at %d ms row %d plays", (position, expected) => {
    expect(playingRow(rows, position)).toBe(expected);
  });

  it.each([
    [5_000, 0],
    [5_799, 1],
    [5_800, 2],
    [6_100, 2],
    [6_300, -1],
    [4_000, -1],
  ])("at %d ms the now word is %d", (position, expected) => {
    expect(nowWord(rows[1], position)).toBe(expected);
  });

  it.each([
    ["", 34],
    ["x".repeat(72), 34],
    ["x".repeat(73), 56],
    ["x".repeat(200), 78],
  ])("a row of %j is estimated", (text, expected) => {
    expect(rowEstimate(text)).toBe(expected);
  });
});

describe("windowing", () => {
  const many = (n: number) => Array.from({ length: n }, (_, i) => seg(`s${i}`, i * 1_000, "x".repeat(10)));

  it("draws every row of 150 and windows 151", () => {
    expect(rowWindow(rowOffsets(rowHeights(rowBasis(many(150)), new Map())), 0, 800)).toEqual({ first: 0, end: 150, topSpacer: 0, bottomSpacer: 0 });
    const w = rowWindow(rowOffsets(rowHeights(rowBasis(many(151)), new Map())), 0, 800);
    // 34 px estimated rows: 0..1,500 px are rows 0..44.
    expect(w).toEqual({ first: 0, end: 45, topSpacer: 0, bottomSpacer: (151 - 45) * 34 });
  });

  it("takes measured heights over estimates for the offsets", () => {
    const rows = many(400);
    const measured = new Map([
      [rowKey(rows[0]), 1_000],
      [rowKey(rows[1]), 500],
    ]);
    const offsets = rowOffsets(rowHeights(rowBasis(rows), measured));
    // View 3,000..3,800; rows from 2,300 to 4,500 px. Row 2 starts at 1,500.
    const w = rowWindow(offsets, 3_000, 800);
    expect(w.first).toBe(2 + Math.floor((2_300 - 1_500) / 34));
    expect(w.topSpacer).toBe(offsets[w.first]);
    expect(offsets[w.first + 1]).toBeGreaterThan(2_300);
    expect(offsets[w.first]).toBeLessThanOrEqual(2_300);
    expect(offsets[w.end - 1]).toBeLessThan(4_500);
    expect(offsets[w.end]).toBeGreaterThanOrEqual(4_500);
    expect(w.topSpacer + w.bottomSpacer + (offsets[w.end] - offsets[w.first])).toBe(offsets[400]);
  });

  it("reads a missing view height as 800 px", () => {
    const offsets = rowOffsets(rowHeights(rowBasis(many(400)), new Map()));
    expect(rowWindow(offsets, 5_000, 0)).toEqual(rowWindow(offsets, 5_000, 800));
  });

  it("corrects the scroll by the change of rows above the view only", () => {
    const before = [100, 100, 100, 100];
    const changes = [
      { index: 0, before: 100, after: 120 },
      { index: 1, before: 100, after: 90 },
      { index: 3, before: 100, after: 300 },
    ];
    // The view starts at 250: rows 0 and 1 lie wholly above it; row 2 is cut.
    expect(scrollCorrection(changes, rowOffsets(before), 250)).toBe(10);
    expect(scrollCorrection(changes, rowOffsets(before), 200)).toBe(10);
    expect(scrollCorrection(changes, rowOffsets(before), 199)).toBe(20);
    expect(scrollCorrection(changes, rowOffsets(before), 0)).toBe(0);
  });
});

describe("the split", () => {
  it.each([
    ["the default in a wide window", 0.62, 2_000, 0.62],
    ["too small a share for the left pane", 0.35, 1_000, 0.4],
    ["too large a share for the right pane", 0.8, 1_000, 0.66],
    ["both limits missed: their middle", 0.62, 600, (400 / 600 + (1 - 340 / 600)) / 2],
    ["above 0.8", 0.95, 10_000, 0.8],
    ["below 0.35", 0.1, 10_000, 0.35],
  ])("%s", (_name, share, width, expected) => {
    expect(fitSplit(share, width)).toBeCloseTo(expected, 10);
  });

  it.each([
    [null, 0.62],
    ["0.5000", 0.5],
    ["1", 0.62],
    ["0", 0.62],
    ["x", 0.62],
  ])("stored %j reads %d", (text, expected) => {
    expect(storedSplit(text)).toBe(expected);
  });
});
