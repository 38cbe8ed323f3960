import { spawnSync } from "node:child_process";
import { describe, expect, it } from "vitest";

import type { WordRow } from "../src/views/manage/dictionary/dictionary_rules";
import {
  convertWisprRows,
  countsText,
  leftOutKey,
  parseDetection,
  parseImportCounts,
  parseSuperwhisperSettings,
  planOf,
  proposeRows,
} from "../src/views/manage/dictionary/importExport/import_rules";
import {
  dictionaryCsv,
  exportName,
  guardedCell,
  mergeTurnedOff,
  snippetsCsv,
  unguardedCell,
} from "../src/views/manage/dictionary/importExport/csv";

function word(id: string, text: string, over: Partial<WordRow> = {}): WordRow {
  return { id, text, forms: [], off: false, addedAt: 1, latestAdd: 1, rank: 0, hasTakes: false, ...over };
}

describe("the Superwhisper settings", () => {
  it.each([
    ["a leading byte-order mark", '\uFEFF{"vocabulary":["Kubectl"]}', { kind: "ok", words: ["Kubectl"], pairs: [] }],
    [
      "a self-replacement is a word",
      '{"replacements":[{"original":" Acme ","with":"Acme"},{"original":"ackme","with":"Acme"}]}',
      { kind: "ok", words: ["Acme"], pairs: [["ackme", "Acme"]] },
    ],
    [
      "members that are not text",
      '{"vocabulary":[1,null,"  ","ok"],"replacements":[{"original":3,"with":"x"},"y",{"original":"a"}]}',
      { kind: "ok", words: ["ok"], pairs: [] },
    ],
    ["no words", '{"vocabulary":[],"replacements":[]}', { kind: "empty" }],
    ["not JSON", "vocabulary: x", { kind: "unreadable" }],
    ["JSON that is no object", "[1]", { kind: "unreadable" }],
  ])("%s", (_, text, want) => {
    expect(parseSuperwhisperSettings(text)).toEqual(want);
  });
});

describe("the Wispr Flow rows", () => {
  const twelve = Array.from({ length: 12 }, (_, i) => `w${i}`).join(" ");
  it.each([
    ["a 12-word snippet is kept", { phrase: twelve, replacement: "x", isSnippet: true }, { snippets: 1 }],
    ["a 13-word snippet is dropped", { phrase: `${twelve} w12`, replacement: "x", isSnippet: true }, { snippets: 0 }],
    ["an 80-character snippet is kept", { phrase: "a".repeat(80), replacement: "x", isSnippet: true }, { snippets: 1 }],
    ["an 81-character snippet is dropped", { phrase: "a".repeat(81), replacement: "x", isSnippet: true }, { snippets: 0 }],
    ["a snippet without text is dropped", { phrase: "sig", replacement: null, isSnippet: true }, { snippets: 0 }],
    ["a replacement makes a pair", { phrase: " paree\u0085", replacement: " Paris ", isSnippet: false }, { pairs: 1 }],
    ["the same replacement makes a word", { phrase: "Paris", replacement: "Paris", isSnippet: false }, { words: 1 }],
    ["a blank phrase is skipped", { phrase: " \u0085 ", replacement: "x", isSnippet: false }, {}],
  ])("%s", (_, row, want) => {
    const got = convertWisprRows([row]);
    expect({ words: got.words.length, pairs: got.pairs.length, snippets: got.snippets.length }).toEqual({
      words: 0,
      pairs: 0,
      snippets: 0,
      ...want,
    });
  });

  it("reads the detection loosely", () => {
    expect(parseDetection("x")).toEqual({ superwhisper: false, wispr: { status: "unreadable" } });
    expect(parseDetection({ superwhisper: 1, wispr: { status: "notFound" } })).toEqual({
      superwhisper: false,
      wispr: { status: "notFound" },
    });
    expect(
      parseDetection({ superwhisper: true, wispr: { status: "ok", rows: [{ phrase: 2 }, { phrase: "a", replacement: 5, isSnippet: "yes" }] } }),
    ).toEqual({ superwhisper: true, wispr: { status: "ok", rows: [{ phrase: "a", replacement: null, isSnippet: false }] } });
  });
});

describe("the review's proposed rows", () => {
  const list = [
    word("1", "Paris", { forms: [{ id: "f", text: "paree", written: "Paris", source: "typed" }] }),
    word("2", "Kubernetes", { off: true }),
  ];

  it("leaves out what exists, a turned-off word included, and repeats", () => {
    const got = proposeRows(
      {
        words: ["kubernetes", "Helm", "helm ", "PARIS"],
        pairs: [
          ["Paree", "Paris"],
          ["ackme", "Acme"],
          ["Ackme", "ACME"],
        ],
        snippets: [
          { trigger: " my sig ", expansion: "Best" },
          { trigger: "My, sig", expansion: "Other" },
        ],
      },
      list,
      [],
    );
    expect(got).toEqual({ words: ["Helm"], pairs: [["ackme", "Acme"]], snippets: [{ trigger: "my sig", expansion: "Best" }] });
  });

  it("leaves out rows by kind and key", () => {
    const proposed = { words: ["Helm"], pairs: [["ackme", "Acme"] as const], snippets: [] };
    const plan = planOf(proposed, new Set([leftOutKey.pair(["  ACKME", "x"])]));
    expect(plan).toEqual({ words: ["Helm"], pairs: [], snippets: [] });
  });

  it.each([
    [{ words: 1, pairs: 0, snippets: 0 }, "1 word"],
    [{ words: 2, pairs: 1, snippets: 0 }, "2 words and 1 correction"],
    [{ words: 1200, pairs: 2, snippets: 1 }, "1,200 words, 2 corrections and 1 snippet"],
    [{ words: 0, pairs: 0, snippets: 3 }, "3 snippets"],
  ])("counts %o as %s", (counts, want) => {
    expect(countsText(counts)).toBe(want);
  });

  it("takes counts only when the three are numbers of at least 0", () => {
    expect(parseImportCounts({ words: 1, pairs: 0, snippets: 2 })).toEqual({ words: 1, pairs: 0, snippets: 2, already: 0, heldBack: 0 });
    expect(parseImportCounts({ words: -1, pairs: 0, snippets: 0 })).toBeNull();
    expect(parseImportCounts({ words: 1, pairs: 0 })).toBeNull();
  });
});

// Python's csv module reads the text back; a machine without python3 cannot check.
function pythonRows(text: string): string[][] | null {
  const script = "import csv,io,json,sys\ndata=sys.stdin.buffer.read().decode('utf-8-sig')\nprint(json.dumps(list(csv.reader(io.StringIO(data, newline='')))))";
  const run = spawnSync("python3", ["-c", script], { input: text, encoding: "utf-8" });
  if (run.error || run.status !== 0) return null;
  return JSON.parse(run.stdout) as string[][];
}

describe("the CSV export", () => {
  it("writes the dictionary so Python reads back the same rows", () => {
    const text = dictionaryCsv(["Paris", ' x', 'say "hi"', "a,b"], [
      ["paree", "Paris"],
      ["line\r\nbreak", "Mx"],
      ["ctl\u0001", "Mx"],
    ]);
    expect(text.startsWith("\uFEFFword,heard_as\r\n")).toBe(true);
    expect(text.endsWith("\r\n")).toBe(true);
    expect(text).toContain('" x",\r\n');
    const rows = pythonRows(text);
    if (rows === null) return;
    expect(rows).toEqual([
      ["word", "heard_as"],
      ["Paris", ""],
      ["Paris", "paree"],
      [" x", ""],
      ['say "hi"', ""],
      ["a,b", ""],
      ["Mx", "line\r\nbreak"],
      ["Mx", "ctl"],
    ]);
  });

  it("writes the snippets in the order of their list", () => {
    const text = snippetsCsv([
      { trigger: "sig", expansion: "Best,\nAnn", label: "" },
      { trigger: "addr", expansion: "1 Road", label: "home " },
    ]);
    const rows = pythonRows(text);
    if (rows === null) return;
    expect(rows).toEqual([
      ["phrase", "text", "label"],
      ["sig", "Best,\nAnn", ""],
      ["addr", "1 Road", "home "],
    ]);
  });

  it("joins the turned-off words and their forms unless already there", () => {
    const off = word("3", "Paris", {
      off: true,
      forms: [
        { id: "a", text: "paree", written: "Paris", source: "typed" },
        { id: "b", text: "parry", written: "Paris", source: "typed" },
      ],
    });
    const merged = mergeTurnedOff(["paris"], [["Paree", "Paris"]], [off, word("4", "Helm", { off: true })]);
    expect(merged).toEqual({ words: ["paris", "Helm"], pairs: [["Paree", "Paris"], ["parry", "Paris"]] });
  });

  // A spreadsheet opening the file must show each of these as text, never run it.
  const FORMULA_CELLS: [text: string, written: string][] = [
    ['=HYPERLINK("http://x","y")', `'=HYPERLINK("http://x","y")`],
    ["+1+1", "'+1+1"],
    ["-2+3", "'-2+3"],
    ["@SUM(A1)", "'@SUM(A1)"],
    ["\tcmd", "'\tcmd"],
    ["\rcmd", "'\rcmd"],
    ["'=kept apostrophe", "''=kept apostrophe"],
    ["''-two", "'''-two"],
    ["'plain", "'plain"],
    ["'", "'"],
    ["a=b", "a=b"],
    ["e-mail", "e-mail"],
    [" =x", " =x"],
    ["", ""],
  ];

  it.each(FORMULA_CELLS)("writes %j as %j and reads it back", (text, written) => {
    expect(guardedCell(text)).toBe(written);
    expect(unguardedCell(written)).toBe(text);
  });

  it("guards formula cells in both files, and Python reads the guarded cells", () => {
    const texts = FORMULA_CELLS.map(([text]) => text).filter((t) => t.trim() !== "");
    const dictionary = dictionaryCsv(texts, texts.map((t) => [t, "Acme"] as const));
    const snippets = snippetsCsv(texts.map((t) => ({ trigger: t, expansion: t, label: t })));
    for (const text of [dictionary, snippets]) {
      for (const line of text.slice(1).split("\r\n")) expect(line).not.toMatch(/(^|,)"?[=+\-@\t]/);
    }
    const dictRows = pythonRows(dictionary);
    const snippetRows = pythonRows(snippets);
    if (dictRows === null || snippetRows === null) return;
    const guarded = texts.map(guardedCell);
    expect(dictRows.slice(1).filter((r) => r[1] === "").map((r) => r[0])).toEqual(guarded);
    expect(dictRows.filter((r) => r[0] === "Acme").map((r) => r[1])).toEqual(guarded);
    expect(snippetRows.slice(1)).toEqual(guarded.map((g) => [g, g, g]));
    expect(snippetRows.slice(1).map((r) => r.map(unguardedCell))).toEqual(texts.map((t) => [t, t, t]));
  });

  it.each([
    [new Date(2026, 0, 5), "brindor_export_2026_01_05"],
    [new Date(2026, 11, 25), "brindor_export_2026_12_25"],
  ])("names the folder for %s", (date, want) => {
    expect(exportName(date)).toBe(want);
  });
});
