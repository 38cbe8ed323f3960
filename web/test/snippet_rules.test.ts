import { describe, expect, it } from "vitest";

import {
  hasWords,
  isDuplicate,
  isLong,
  parseSnippetList,
  parseSnippetSave,
  phraseKey,
  phraseWords,
  shownText,
  sortSnippets,
  type SnippetRow,
} from "../src/views/manage/snippets/snippet_rules";

const row = (id: string, over: Partial<SnippetRow> = {}): SnippetRow => ({ id, trigger: id, expansion: "x", label: "", addedAt: null, rank: null, ...over });

describe("phrases", () => {
  it.each([
    ["Hello, world!", "hello world"],
    ["  hello   world ", "hello world"],
    ["don't stop", "don t stop"],
    ["...!?", ""],
    ["Café\u00A0№5", "café 5"],
  ])("phraseKey(%j) is %j", (phrase, key) => {
    expect(phraseKey(phrase)).toBe(key);
  });

  it.each([
    ["Hello, world!", ["Hello", "world"]],
    ["...!?", []],
    ["—", []],
    ["don't", ["don't"]],
    ["it’s", ["it’s"]],
    ["e-mail me", ["e-mail", "me"]],
    ["me@example.com", ["me@example.com"]],
    ["snake_case", ["snake_case"]],
    ["a - b", ["a", "b"]],
    ["'quoted'", ["quoted"]],
    ["e\u0301", ["e\u0301"]],
  ])("phraseWords(%j) is %j", (phrase, words) => {
    expect(phraseWords(phrase)).toEqual(words);
    expect(hasWords(phrase)).toBe(words.length > 0);
  });

  it("finds duplicates by key among the other snippets only, never for an empty key", () => {
    const all = [row("a", { trigger: "hello world" }), row("b", { trigger: "!!" })];
    expect(isDuplicate("Hello, world!", all, null)).toBe(true);
    expect(isDuplicate("Hello, world!", all, "a")).toBe(false);
    expect(isDuplicate("??", all, null)).toBe(false);
  });
});

describe("texts", () => {
  it.each([
    ["x".repeat(10_000), null, false],
    ["x".repeat(10_001), null, true],
    ["x".repeat(10_001), "x".repeat(10_001), false],
    ["x".repeat(10_001), "x".repeat(10_000), true],
    ["😀".repeat(6_000), null, false],
  ])("a text of %#: long is %s", (text, stored, long) => {
    expect(isLong(text, stored)).toBe(long);
  });

  it("cuts a shown text at 300 code points", () => {
    expect(shownText("a".repeat(300))).toBe("a".repeat(300));
    expect(shownText("😀".repeat(301))).toBe(`${"😀".repeat(300)}…`);
  });
});

describe("what the page accepts", () => {
  it("keeps valid rows, reads readOnly only when exactly true", () => {
    expect(
      parseSnippetList({ readOnly: 1, snippets: [{ id: "a", trigger: "hi", expansion: "there", addedAt: NaN }, { id: "b", trigger: " ", expansion: "" }, { id: "c", trigger: "x" }] }),
    ).toEqual({ readOnly: false, snippets: [{ id: "a", trigger: "hi", expansion: "there", label: "", addedAt: null, rank: null }] });
    expect(parseSnippetList({ readOnly: true })).toBeNull();
  });

  it.each([
    [{ outcome: "added", snippet: { id: "a", trigger: "t", expansion: "e" } }, "saved"],
    [{ outcome: "saved", snippet: { id: "a", trigger: "t", expansion: "e" } }, "saved"],
    [{ outcome: "saved" }, null],
    [{ outcome: "unchanged" }, "unchanged"],
    [{ outcome: "duplicate", id: "a" }, null],
  ])("%j reads as %s", (reply, outcome) => {
    expect(parseSnippetSave(reply)?.outcome ?? null).toBe(outcome);
  });
});

describe("orders", () => {
  const ids = (rows: SnippetRow[]) => rows.map((r) => r.id);
  it("newest by time when both are known, else by lower rank; oldest is the reverse; A to Z ties in newest order", () => {
    const rows = [row("b", { addedAt: 1 }), row("a", { addedAt: 5 }), row("r2", { rank: 2 }), row("r1", { rank: 1 })];
    expect(ids(sortSnippets(rows, "newest"))).toEqual(["a", "b", "r1", "r2"]);
    expect(ids(sortSnippets(rows, "oldest"))).toEqual(["r2", "r1", "b", "a"]);
    const names = [row("1", { trigger: "Émile", addedAt: 1 }), row("2", { trigger: "zed", addedAt: 9 }), row("3", { trigger: "emile", addedAt: 4 })];
    expect(ids(sortSnippets(names, "az"))).toEqual(["3", "1", "2"]);
  });
});
