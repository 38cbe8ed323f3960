import { describe, expect, it } from "vitest";

import {
  cleanForms,
  draftChanged,
  entryKey,
  importKey,
  parseAddOutcome,
  parseDictList,
  parseSaveOutcome,
  plainKey,
  searchWords,
  sortWords,
  suggestionKey,
  type WordRow,
} from "../src/views/manage/dictionary/dictionary_rules";

function word(id: string, over: Partial<WordRow> = {}): WordRow {
  return { id, text: id, forms: [], off: false, addedAt: null, latestAdd: null, rank: null, hasTakes: false, ...over };
}

describe("the key functions", () => {
  it.each([
    ["entryKey", entryKey, "\u0085Émile\u00A0", "émile"],
    ["entryKey", entryKey, "\u3000Foo\u2028", "foo"],
    ["entryKey", entryKey, "\uFEFFFoo", "\uFEFFfoo"],
    ["entryKey", entryKey, "\u0001Foo", "\u0001foo"],
    ["entryKey", entryKey, " A  B ", "a  b"],
    ["importKey", importKey, "\u0000Fo\u0007o\u000B", "foo"],
    ["importKey", importKey, "\u0085Foo\u00A0\u3000", "foo"],
    ["importKey", importKey, "a\tb", "a\tb"],
    ["importKey", importKey, "\u001Fa\u000Eb\u0008", "ab"],
    ["suggestionKey", suggestionKey, "  Big \t\u3000 Apple ", "big apple"],
    ["suggestionKey", suggestionKey, "\u00A0X\u00A0\u00A0Y", "x y"],
    ["suggestionKey", suggestionKey, "\u0085X", "\u0085x"],
    ["plainKey", plainKey, "  Hello World\u00A0", "hello world"],
    ["plainKey", plainKey, "\u0085Hi", "\u0085hi"],
  ])("%s(%j) is %j", (_name, fn, input, expected) => {
    expect(fn(input)).toBe(expected);
  });
});

describe("what the page accepts", () => {
  it("drops invalid rows and forms, reads flags only when exactly true", () => {
    const list = parseDictList({
      readOnly: "true",
      movedAt: Infinity,
      words: [
        { id: "a", text: "Alpha", forms: [{ id: "f", text: "alfa", written: "Alpha" }, { id: 3 }], off: 1, addedAt: 5, rank: 2 },
        { id: "b", text: "   " },
        { id: 7, text: "x" },
      ],
    });
    expect(list).toEqual({
      readOnly: false,
      movedAt: null,
      words: [
        {
          id: "a",
          text: "Alpha",
          forms: [{ id: "f", text: "alfa", written: "Alpha", source: "typed" }],
          off: false,
          addedAt: 5,
          latestAdd: 5,
          rank: 2,
          hasTakes: false,
        },
      ],
    });
    expect(parseDictList({ readOnly: true })).toBeNull();
  });

  it.each([
    [{ outcome: "added", word: { id: "a", text: "A" } }, false, "added"],
    [{ outcome: "added", word: { id: "a", text: " " } }, false, null],
    [{ outcome: "isForm", id: "a" }, false, "isForm"],
    [{ outcome: "formTaken", wordId: "a", formId: "f" }, false, null],
    [{ outcome: "formTaken", wordId: "a", formId: "f" }, true, "formTaken"],
    [{ outcome: "nope" }, true, null],
    ["added", true, null],
  ])("add reply %j (correction %s) reads as %s", (reply, correction, outcome) => {
    expect(parseAddOutcome(reply, correction)?.outcome ?? null).toBe(outcome);
  });

  it.each([
    [{ outcome: "saved", word: { id: "a", text: "A" } }, "saved"],
    [{ outcome: "saved" }, null],
    [{ outcome: "unchanged" }, "unchanged"],
    [{ outcome: "wordExists", id: "b" }, "wordExists"],
    [{ outcome: "formTaken", formText: "x", wordId: "b" }, "formTaken"],
    [{ outcome: "formTaken", wordId: "b" }, null],
  ])("save reply %j reads as %s", (reply, outcome) => {
    expect(parseSaveOutcome(reply)?.outcome ?? null).toBe(outcome);
  });
});

describe("search and the orders", () => {
  const ctx = { movedAt: null, addOrder: [] };
  const ids = (words: WordRow[]) => words.map((w) => w.id);

  it("searches the text and each form alone", () => {
    const words = [word("Kubernetes", { forms: [{ id: "f", text: "cube nets", written: "", source: "typed" }] }), word("Nets")];
    expect(ids(searchWords(words, " NETS "))).toEqual(["Kubernetes", "Nets"]);
    expect(ids(searchWords(words, "es cu"))).toEqual([]);
  });

  it("orders newest by class, then time or add order, then rank; oldest is its reverse", () => {
    const words = [
      word("legacyOld", {}),
      word("inOrder1", { addedAt: 1 }),
      word("inOrder2"),
      word("recent", { addedAt: 10, latestAdd: 50 }),
      word("timed", { addedAt: 20 }),
      word("rankHigh", { rank: 5 }),
      word("moved", { addedAt: 1, latestAdd: 200 }),
    ];
    const order = { movedAt: 100, addOrder: ["w:inorder2", "w:inorder1"] };
    const newest = ids(sortWords(words, "newest", order));
    expect(newest).toEqual(["moved", "recent", "timed", "inOrder1", "inOrder2", "rankHigh", "legacyOld"]);
    // class 0 by time, then class 1 by add-order position, then class 2 by rank.
    expect(ids(sortWords(words, "oldest", order))).toEqual([...newest].reverse());
  });

  it("puts the class-0 words before the add-order ones and those before undated ones", () => {
    const words = [word("undated", { rank: 9 }), word("listed"), word("moved", { addedAt: 1, latestAdd: 200 }), word("dated", { addedAt: 3 })];
    expect(ids(sortWords(words, "newest", { movedAt: 100, addOrder: ["w:listed"] }))).toEqual(["moved", "dated", "listed", "undated"]);
  });

  it("A to Z ignores case and accents, ties in newest order", () => {
    const words = [word("zeta", { addedAt: 9 }), word("Emile", { addedAt: 1 }), word("émile", { addedAt: 5 }), word("Anna", { addedAt: 2 })];
    expect(ids(sortWords(words, "az", ctx))).toEqual(["Anna", "émile", "Emile", "zeta"]);
    expect(ids(sortWords(words, "newest", ctx))).toEqual(["zeta", "émile", "Anna", "Emile"]);
  });

  it("reads the add order through the forms too, the highest position winning", () => {
    const words = [
      word("a", { forms: [{ id: "1", text: "Ay", written: "a", source: "typed" }] }),
      word("b"),
    ];
    expect(ids(sortWords(words, "newest", { movedAt: null, addOrder: ["w:a", "w:b", "p:ay"] }))).toEqual(["a", "b"]);
  });
});

describe("clean forms and the change test", () => {
  const row = word("w", { text: "Word", forms: [{ id: "1", text: "wurd", written: "Word", source: "typed" }] });

  it("trims, drops blanks and later repeats by key", () => {
    expect(cleanForms([{ id: "1", text: " wurd " }, { id: null, text: "  " }, { id: null, text: "WURD\u00A0" }, { id: null, text: "werd" }])).toEqual([
      { id: "1", text: "wurd" },
      { id: null, text: "werd" },
    ]);
  });

  it.each([
    ["the same text and forms", " Word ", [{ id: "1", text: "wurd " }], false],
    ["a changed text", "Words", [{ id: "1", text: "wurd" }], true],
    ["a removed form", "Word", [], true],
    ["a new form", "Word", [{ id: "1", text: "wurd" }, { id: null, text: "werd" }], true],
    ["a form's new id", "Word", [{ id: null, text: "wurd" }], true],
    ["a form's new text", "Word", [{ id: "1", text: "wird" }], true],
    ["a repeat only", "Word", [{ id: "1", text: "wurd" }, { id: null, text: "Wurd" }], false],
  ])("%s: changed is %s", (_what, text, forms, changed) => {
    expect(draftChanged(row, text, cleanForms(forms))).toBe(changed);
  });
});
