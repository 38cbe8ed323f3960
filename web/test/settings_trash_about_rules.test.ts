// Local calendar days are checked in a zone with daylight-saving changes.
process.env.TZ = "Europe/Paris";

import { describe, expect, it } from "vitest";

import { acknowledgementRows, isRepoId, licenceOf, makerOf, versionOf } from "../src/views/settings/about/about_rules";
import { flattenParams, matchResults, noEndpoint, readRules, readSuite, readResults, stageCount, stagesOf, summaryText } from "../src/views/settings/devpanels/panel_rules";
import { lastRunText, paneCaption, runNowDisabled, cancelledByDictation } from "../src/views/settings/rivozuv/rivozuv_pane_rules";
import { correctionName, deletedText, dictionaryRows, durationText, historyRows, meetingRows } from "../src/views/settings/trash/trash_rules";
import { LOCAL_ENGINE, parseEngineRecord } from "../src/views/manage/dictionary/suggestions/rivozuv_rules";

describe("Recently deleted rows", () => {
  const local = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min);
  it.each([
    ["a minute before midnight, seen a minute after", local(2026, 5, 4, 23, 59), local(2026, 5, 5, 0, 1), "Deleted yesterday"],
    ["the same evening", local(2026, 5, 5, 0, 1), local(2026, 5, 5, 23, 59), "Deleted today"],
    ["across the spring change", local(2026, 3, 28, 12), local(2026, 3, 30, 1), "Deleted 2 days ago"],
    ["across the autumn change", local(2026, 10, 24, 23, 30), local(2026, 10, 26, 0, 30), "Deleted 2 days ago"],
    ["a month back", local(2026, 4, 1, 8), local(2026, 5, 1, 8), "Deleted 30 days ago"],
  ])("%s", (_, then, now, want) => {
    expect(deletedText(then.getTime(), now)).toBe(want);
  });

  it.each([
    [0, "Under a minute"],
    [59.9, "Under a minute"],
    [60, "1 min"],
    [3599, "59 min"],
    [3600, "1 h"],
    [7260, "2 h 1 min"],
  ])("writes %s s as %s", (seconds, want) => {
    expect(durationText(seconds)).toBe(want);
  });

  it("builds a meeting's row from the store's trashed summary", () => {
    const now = local(2026, 5, 5, 9);
    const summary = (over: Record<string, unknown>) => ({
      id: "20260504-101500-a1b2",
      title: "Weekly sync",
      created_at: "2026-05-04T10:15:00Z",
      duration_ms: 3_720_000,
      state: "ready",
      ended_reason: "user",
      source_kind: "video_call",
      transcript_state: "final",
      counts: { bookmarks: 0 },
      deleted_at_ms: local(2026, 5, 4, 18).getTime(),
      ...over,
    });
    const rows = meetingRows([summary({}), summary({ id: "b", title: "", duration_ms: 59_999, source_kind: "in_person" }), summary({ id: "c", source_kind: "tape" })], now);
    expect(rows?.map((r) => [r.id, r.name, r.detail])).toEqual([
      ["20260504-101500-a1b2", "Weekly sync", "1 h 2 min · Video call · Deleted yesterday"],
      ["b", "b", "Under a minute · In-person meeting · Deleted yesterday"],
      ["c", "Weekly sync", "1 h 2 min · Deleted yesterday"],
    ]);
    expect(meetingRows({ code: "dev_only" }, now)).toBeNull();
  });

  it("names corrections by their forms and history by its text", () => {
    expect(correctionName("Linus", ["lie nus", "linus s"])).toBe("lie nus, linus s → Linus");
    expect(correctionName("Linus", [])).toBe("Linus");
    const now = new Date();
    const rows = dictionaryRows(
      {
        words: [
          { id: "w1", text: "Linus", forms: ["lie nus"], correction: true, removedAt: now.getTime() },
          { id: "w2", text: "Helm", forms: [], correction: false, removedAt: now.getTime() },
        ],
        snippets: [{ id: "s1", trigger: "sig", removedAt: now.getTime() }],
      },
      now,
    );
    expect(rows?.corrections.map((r) => [r.name, r.detail])).toEqual([["lie nus → Linus", "Correction · Deleted today"]]);
    expect(rows?.words.map((r) => r.detail)).toEqual(["Word · Deleted today"]);
    expect(rows?.snippets.map((r) => r.name)).toEqual(["sig"]);
    expect(historyRows([{ id: "h", text: "  two\n\nlines  ", deleted_at_ms: now.getTime() }, { id: "e", text: " " }], now)?.map((r) => r.name)).toEqual([
      "two lines",
      "Dictation",
    ]);
    expect(historyRows({ nope: 1 }, now)).toBeNull();
  });
});

describe("the About pane's acknowledgements", () => {
  it.each([
    ["main", null],
    ["0123456789abcdef", "0123456"],
    ["abcdef", null],
    ["0123456", "0123456"],
    ["g123456", null],
    ["a".repeat(41), null],
    ["0".repeat(40), null],
    ["0000000", null],
    ["0000000000000000000000000000000000000001", "0000000"],
  ])("reads the revision %s as %s", (revision, want) => {
    expect(versionOf(revision)).toBe(want);
  });

  it.each([
    ["CC-BY-4.0", "CC BY 4.0", true],
    [" Apache-2.0 ", "Apache License 2.0", true],
    ["MIT", "MIT License", true],
    ["GPL-3.0", "GPL-3.0", false],
    ["", "Not stated", false],
    [undefined, "Not stated", false],
  ])("maps the licence %s", (id, label, linked) => {
    const got = licenceOf(id);
    expect(got.label).toBe(label);
    expect(got.url !== null).toBe(linked);
  });

  it.each([
    ["nvidia/parakeet-tdt-0.6b-v3", true],
    ["mlx-community/Qwen3-ASR_1.7B", true],
    ["-bad/name", false],
    ["owner/name/extra", false],
    ["owner", false],
    ["owner/.name", false],
  ])("checks the repository id %s", (repo, ok) => {
    expect(isRepoId(repo)).toBe(ok);
  });

  it("orders speech models, then language models, and lists aligners only in developer builds", () => {
    const catalog = {
      models: [
        { key: "b", display_name: "B", tier: "accurate" },
        { key: "parakeet-tdt-0.6b-v3-8bit", display_name: "Parakeet", tier: "fast", family: "parakeet", default: true },
      ],
      llm: [{ key: "gemma", display_name: "Gemma", family: "gemma" }],
      aligners: [{ key: "al", display_name: "Aligner", family: "qwen3_forced_aligner" }],
    };
    expect(acknowledgementRows(catalog, false)?.map((r) => r.name)).toEqual(["Parakeet", "B", "Gemma"]);
    expect(acknowledgementRows(catalog, true)?.map((r) => r.maker)).toEqual(["NVIDIA", null, "Google", "Alibaba Cloud, Qwen team"]);
    expect(acknowledgementRows(catalog, false)?.[0].base?.changes).toBe(
      "Converted to MLX by mlx-community and compressed to 8-bit by Brindor.",
    );
    expect(makerOf("other")).toBeNull();
  });
});

describe("the Rivozuv pane", () => {
  const now = new Date("2026-05-05T12:00:00Z");
  const ago = (ms: number) => new Date(now.getTime() - ms).toISOString();
  it.each([
    [ago(30_000), "Last run just now."],
    [ago(60_000), "Last run 1 minute ago."],
    [ago(59 * 60_000), "Last run 59 minutes ago."],
    [ago(60 * 60_000), "Last run 1 hour ago."],
    [ago(23 * 3_600_000), "Last run 23 hours ago."],
    [ago(25 * 3_600_000), "Last run yesterday."],
    [ago(72 * 3_600_000), "Last run 3 days ago."],
  ])("writes a run at %s as %s", (at, want) => {
    expect(lastRunText(at, now)).toBe(want);
  });

  it("writes the caption by engine", () => {
    const cloud = parseEngineRecord({ engine: "cloud", last_run_at: ago(60_000) });
    expect(paneCaption(cloud, null, now)).toBe("Learn your vocabulary while you are away. Last run 1 minute ago");
    expect(paneCaption(LOCAL_ENGINE, "about 3.5 GB", now)).toBe(
      "Learn your vocabulary while your computer is plugged in and you are away. Turning this on downloads a local language model once, about 3.5 GB",
    );
  });

  it("disables Run now with no manual runs left, and tells a dictation's cancel apart", () => {
    const none = parseEngineRecord({ engine: "cloud", cloud_consent: true, run_now_left: 0 });
    expect(runNowDisabled({ on: true, running: false, dictating: false, engine: none })).toBe(true);
    expect(runNowDisabled({ on: true, running: false, dictating: false, engine: LOCAL_ENGINE })).toBe(false);
    expect(cancelledByDictation("vocab run: cancelled_by_dictation")).toBe(true);
    expect(cancelledByDictation("model missing")).toBe(false);
  });
});

describe("the developer panels' readers", () => {
  it("flattens parameters three levels deep", () => {
    expect(flattenParams({ a: 1, b: { c: "x", d: { e: true, f: { g: 1 } } }, h: [1, 2] })).toEqual({
      a: "1",
      "b.c": "x",
      "b.d.e": "true",
      "b.d.f": '{"g":1}',
      h: "[1,2]",
    });
    expect(flattenParams({})).toEqual({});
  });

  it("reads snake and camel case, trims texts and keeps finite numbers", () => {
    const rules = readRules({
      model: { backend: " mlx ", family: "", modelPath: "/m", loaded: true, comparePrimary: "p" },
      stages: [{ id: "vad", applies: true }, { id: " ", applies: false }, { id: "norm", applies: "yes", codeRef: "x.rs" }],
      dictionary: { globalTerms: ["a", "b"], enabled_packs: ["legal"], replacements: Infinity },
    });
    expect(rules.model).toEqual({ backend: "mlx", family: null, modelPath: "/m", loaded: true, comparePrimary: "p" });
    expect(rules.chips).toEqual(["2 words", "1 packs on (legal)"]);
    expect(stageCount(rules.stages)).toBe("1 of 2 apply now, 1 unreported");
    expect(stagesOf([{ id: "x", params: {} }])[0].params).toEqual({});
  });

  it.each([
    ["GET /rules: HTTP 404", true],
    ["GET /rules: HTTP 405", true],
    ["endpoint not found", true],
    ["GET /rules failed: connection refused", false],
  ])("hints at a missing endpoint for %s: %s", (message, want) => {
    expect(noEndpoint(message)).toBe(want);
  });

  it("fills a listed clip with the first of two results and lists the second apart", () => {
    const suite = readSuite({ incidents: [{ slug: "cut", clips: ["a.wav", { file: "b.wav", seconds: 3 }] }] });
    const results = readResults({
      results: [
        { slug: "cut", clip: "a.wav", status: "pass" },
        { slug: "cut", clip: "a.wav", status: "fail" },
        { slug: "gone", clip: "z.wav", status: "odd" },
      ],
    });
    const matched = matchResults(suite, results);
    expect(matched.map((g) => [g.slug, g.rows.map((r) => [r.clip?.file ?? null, r.result?.status ?? null, r.unlisted])])).toEqual([
      [
        "cut",
        [
          ["a.wav", "pass", false],
          ["b.wav", null, false],
          [null, "fail", true],
        ],
      ],
      ["gone", [[null, "unknown", true]]],
    ]);
    expect(summaryText(results)).toBe("1 pass · 1 fail · 1 unknown");
    expect(summaryText([])).toBe("The run reported no results.");
  });
});
