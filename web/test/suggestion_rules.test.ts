import { describe, expect, it } from "vitest";

import type { WordRow } from "../src/views/manage/dictionary/dictionary_rules";
import {
  groupName,
  groupSuggestions,
  notAddedText,
  parseSuggestionDoc,
  readDismissed,
  visibleGroups,
} from "../src/views/manage/dictionary/suggestions/suggestion_rules";
import { inviteGate, parseEngineRecord, parsePacks, profileInput, suitableModel } from "../src/views/manage/dictionary/suggestions/rivozuv_rules";

function word(text: string, forms: string[] = [], off = false): WordRow {
  return {
    id: text,
    text,
    forms: forms.map((f, i) => ({ id: `${text}${i}`, text: f, written: text, source: "typed" })),
    off,
    addedAt: 1,
    latestAdd: 1,
    rank: 0,
    hasTakes: false,
  };
}

const doc = (candidates: unknown[]) => parseSuggestionDoc({ candidates })!;
const none = readDismissed(null);
const shown = (d: ReturnType<typeof doc>, over: Partial<Parameters<typeof visibleGroups>[1]> = {}) =>
  visibleGroups(d, { dismissed: none, words: [], pending: new Set(), search: "", ...over }).map((g) => g.term);

describe("the suggestions document", () => {
  it("reads meant, heard and the key, and drops repeated keys", () => {
    const d = doc([
      { term: " Acme ", misheard: "ackme" },
      { meant: "acme", heard: "ACKME" },
      { heard: "x" },
      { meant: "Helm", row_kind: "term", evidence_ts: [1, "2", Infinity] },
    ]);
    expect(d.candidates.map((c) => [c.meant, c.heard, c.key])).toEqual([
      ["Acme", "ackme", "ackme\u001Facme"],
      ["Helm", "Helm", "helm\u001Fhelm"],
    ]);
    expect(d.candidates[1].evidenceTs).toEqual([1]);
    expect(parseSuggestionDoc([1])).toBeNull();
  });

  it("groups Postgres and postgres with a trailing blank into one row with both heards", () => {
    const groups = groupSuggestions(doc([{ meant: "Postgres", heard: "post gress" }, { meant: "postgres ", heard: "postgrass" }]).candidates);
    expect(groups).toHaveLength(1);
    expect(groups[0].term).toBe("Postgres");
    expect(groups[0].heards).toEqual(["post gress", "postgrass"]);
  });

  it.each([
    ["a word of the list hides the term", { words: [word("Kubernetes")] }, [{ meant: "kubernetes", heard: "cube" }], []],
    ["a turned-off word too", { words: [word("Helm", [], true)] }, [{ meant: "helm" }], []],
    ["an existing heard form hides the pair", { words: [word("Paris", ["paree"])] }, [{ meant: "Parys", heard: "Paree" }], []],
    ["a stored dismissed term", { dismissed: readDismissed('["acme"]') }, [{ meant: "Acme" }, { meant: "Helm" }], ["Helm"]],
    ["a stored pair key's heard", { dismissed: readDismissed('["ackme\\u001fsomething"]') }, [{ meant: "Acme", heard: "ackme" }], []],
    ["a pending dismissal", { pending: new Set(["helm\u001Fhelm"]) }, [{ meant: "Helm" }, { meant: "Acme" }], ["Acme"]],
    ["the search matches a heard", { search: " GRESS " }, [{ meant: "Postgres", heard: "post gress" }, { meant: "Acme" }], ["Postgres"]],
  ])("%s", (_, over, candidates, want) => {
    expect(shown(doc(candidates), over)).toEqual(want);
  });

  it("shows the first 10 groups", () => {
    const many = Array.from({ length: 12 }, (_, i) => ({ meant: `t${i}` }));
    expect(shown(doc(many))).toHaveLength(10);
  });

  it("names a row by its pair when it has one member", () => {
    const [one, term, both] = groupSuggestions(
      doc([{ meant: "Acme", heard: "ackme" }, { meant: "Helm", heard: "helm", row_kind: "term" }, { meant: "X", heard: "x1" }, { meant: "x", heard: "x2" }])
        .candidates,
    );
    expect([groupName(one), groupName(term), groupName(both)]).toEqual(["ackme to Acme", "Helm", "X"]);
  });

  it("writes the not-added note", () => {
    expect(notAddedText([{ heard: "acme co", meant: "Acme" }])).toBe("Not added: acme co to Acme. Another suggestion for the same words was added.");
    expect(notAddedText([{ heard: "a", meant: "a" }, { heard: "b", meant: "B" }])).toBe(
      "Not added: a, b to B. Other suggestions for the same words were added.",
    );
  });
});

describe("the learner's state", () => {
  it("reads anything but a cloud record as the local engine", () => {
    expect(parseEngineRecord({ engine: "local", cloud_consent: true }).cloudConsent).toBe(false);
    expect(parseEngineRecord({ engine: "cloud", cloud_consent: true, run_now_left: -1, last_run_at: "" })).toMatchObject({
      engine: "cloud",
      cloudConsent: true,
      runNowLeft: 10,
      lastRunAt: null,
    });
  });

  it.each([
    [7, null],
    [8, "gemma-4-e2b-it-4bit"],
    [23.9, "gemma-4-e2b-it-4bit"],
    [24, "gemma-4-e4b-it-8bit"],
    [null, null],
  ])("picks the local model for %s GB", (ram, key) => {
    expect(suitableModel(ram)?.key ?? null).toBe(key);
  });

  it.each([
    [{ lifetime_dictations: 20, per_day: [{ dictations: 1 }, { dictations: 2 }, { dictations: 1 }] }, true],
    [{ lifetime_dictations: 19, per_day: [{ dictations: 1 }, { dictations: 2 }, { dictations: 1 }] }, false],
    [{ lifetime_dictations: 50, per_day: [{ dictations: 1 }, { dictations: 0 }, { dictations: 1 }] }, false],
    [{ lifetime_dictations: "50", per_day: [] }, false],
  ])("holds the invite gate for %o: %s", (stats, want) => {
    expect(inviteGate(stats)).toBe(want);
  });

  it("keeps both profile fields within 500 UTF-16 units and turns line breaks into blanks", () => {
    expect(profileInput("notes\nand\r\nmail", "")).toBe("notes and mail");
    expect(profileInput("😀".repeat(10), "a".repeat(490))).toBe("😀".repeat(5));
    expect(profileInput("abc", "a".repeat(500))).toBe("");
  });

  it("reads packs loosely", () => {
    expect(parsePacks({})).toBeNull();
    expect(parsePacks([{ id: "medical", name: "", terms: ["a", 1], term_count: "9" }, { name: "x" }])).toEqual([
      { id: "medical", name: "medical", description: "", terms: ["a"], termCount: 1, available: false, enabled: false },
    ]);
  });
});
