import { describe, expect, it } from "vitest";

import {
  NOTE_LIMIT_BYTES,
  feedbackFooter,
  feedbackOutcome,
  feedbackText,
  markPieces,
  similarCores,
  wordDiff,
} from "../src/views/manage/dictation/transcript_rules";

const fix = (start: number, end: number, to: string, from = "x") => ({ kind: "replacement", term: to, from, to, start, end });

describe("marks", () => {
  const shape = (text: string, corrections: object[]) =>
    markPieces(text, corrections).map((p) => (p.mark ? `[${p.text}]` : p.text)).join("");

  it.each([
    ["a plain fix", "call Kubernetes now", [fix(5, 15, "Kubernetes")], "call [Kubernetes] now"],
    ["a wrong to", "call Kubernetes now", [fix(5, 15, "Kubernetis")], "call Kubernetes now"],
    ["overlaps drop both", "abcdefgh", [fix(0, 4, "abcd"), fix(2, 6, "cdef"), fix(6, 8, "gh")], "abcdef[gh]"],
    ["after an emoji (two code units)", "😀 Zed ok", [fix(3, 6, "Zed")], "😀 [Zed] ok"],
    ["after an é", "café Zed", [fix(5, 8, "Zed")], "café [Zed]"],
    ["past the end", "short", [fix(2, 9, "ort")], "short"],
    ["a fix without from", "abc", [{ kind: "sound", term: "b", to: "b", start: 1, end: 2 }], "abc"],
    ["an unknown kind", "abc", [{ kind: "other", term: "b", start: 1, end: 2 }], "abc"],
    ["start not before end", "abc", [fix(2, 2, "")], "abc"],
  ])("%s", (_name, text, corrections, out) => expect(shape(text, corrections)).toBe(out));

  it("gives each style its tooltip and name; a long snippet's tip is cut to 120 points", () => {
    const expansion = "y".repeat(300);
    const pieces = markPieces(`go ${expansion} Zed`, [
      { kind: "snippet", term: "sig", start: 3, end: 303 },
      { kind: "biased", term: "Zed", start: 304, end: 307 },
      { kind: "other" },
    ]);
    const marks = pieces.flatMap((p) => (p.mark ? [p.mark] : []));
    expect(marks[0].tip).toBe(`“sig” → ${"y".repeat(119)}…`);
    expect(marks[0].label).toBe(`${expansion}, Snippet`);
    expect(marks[1]).toMatchObject({ style: "biased", tip: "Recognized with your dictionary", label: "Zed, Dictionary" });
    expect(markPieces("from", [fix(0, 4, "from", "form")])[0].mark?.tip).toBe("form → from");
  });
});

describe("word difference", () => {
  const show = (a: string, b: string) =>
    wordDiff(a, b)
      .map((p) => (p.kind === "same" ? p.text : p.kind === "del" ? `-(${p.text})` : `+(${p.text})`))
      .join("");

  it.each([
    ["a letter swap in a four-letter word, and an added full stop", "form the list", "from the list.", "f-(o)r+(o)m the list+(.)"],
    ["the same swap in a three-letter word", "teh cat", "the cat", "-(teh )+(the )cat"],
    ["an unchanged text", "same words here", "same words here", "same words here"],
    ["a changed lead", "(one) two", "[one) two", "-(()+([)one) two"],
    ["a word added", "one three", "one two three", "one +(two )three"],
  ])("%s", (_name, a, b, out) => expect(show(a, b)).toBe(out));

  it("gives up past the token cap: everything removed", () => {
    const a = Array.from({ length: 1500 }, (_, i) => `a${i}`).join(" ");
    const b = Array.from({ length: 1500 }, (_, i) => `b${i}`).join(" ");
    expect(wordDiff(a, b)).toEqual([{ kind: "del", text: a }]);
  });

  it.each([
    ["Hello", "hello", true],
    ["run", "running", false],
    ["run", "runs", true],
    ["word", "wrod", true],
    ["teh", "the", false],
    ["transcript", "transcribe", true],
    ["abcd", "wxyz", false],
  ])("%s and %s similar: %s", (a, b, same) => expect(similarCores(a, b)).toBe(same));
});

describe("feedback text", () => {
  const footer = feedbackFooter("local", "parakeet-tdt-0.6b-v3-8bit");
  const bytes = (t: string) => new TextEncoder().encode(t).length;

  it("builds the footer from safe words only", () => {
    expect(footer).toBe("Sent from History. Engine: local. Model: parakeet-tdt-0.6b-v3-8bit.");
    expect(feedbackFooter("/etc/passwd", "a b")).toBe("Sent from History.");
    expect(feedbackFooter("x".repeat(65), null)).toBe("Sent from History.");
  });

  it("joins note, transcript and footer", () => {
    expect(feedbackText(" too slow ", null, footer)).toBe(`too slow\n\n${footer}`);
    expect(feedbackText("n", " said <b>this</b> ", footer)).toBe(`n\n\nTranscript:\nsaid <b>this</b>\n\n${footer}`);
  });

  it("cuts a 30 KB transcript to fit with the marker, never splitting a pair", () => {
    for (const unit of ["a", "😀", "é"]) {
      const transcript = unit.repeat(Math.ceil(30_000 / bytes(unit)));
      const text = feedbackText("It missed a word", transcript, footer);
      expect(bytes(text)).toBeLessThanOrEqual(NOTE_LIMIT_BYTES);
      expect(bytes(text)).toBeGreaterThan(NOTE_LIMIT_BYTES - 8);
      expect(text).toContain("\n[transcript cut to fit the 20 KB limit]\n\n");
      expect(text).not.toMatch(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/);
    }
  });

  it.each([
    [{ code: "AB12-CD34" }, "sent"],
    [{ code: "AB1I-CD34" }, "failed"],
    [{ code: "ab12-cd34" }, "failed"],
    [{ saved: true }, "saved"],
    [null, "failed"],
  ])("reply %j is %s", (reply, kind) => expect(feedbackOutcome(reply).kind).toBe(kind));
});
