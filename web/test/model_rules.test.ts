import { describe, expect, it } from "vitest";

import {
  alreadyDownloading,
  barLook,
  checkAvailable,
  deleteErrorText,
  effectiveState,
  inUse,
  deletable,
  libraryGroups,
  libraryName,
  librarySizeLine,
  memoryNote,
  mergeProgress,
  modelSize,
  parseCatalog,
  parseMachineCheck,
  sizeText,
  speedLine,
  speechOrder,
  switchErrorText,
} from "../src/views/manage/models/model_rules";

describe("sizes", () => {
  it.each([
    [499, "499 MB"],
    [499.4, "499 MB"],
    [500, "0.5 GB"],
    [1234, "1.2 GB"],
    [0, "Unknown size"],
    [-1, "Unknown size"],
    [null, "Unknown size"],
    [Number.NaN, "Unknown size"],
  ])("%j MB is %s", (mb, text) => {
    expect(sizeText(mb)).toBe(text);
  });

  it("uses the measured size once installed and marks an approximate one in the library", () => {
    expect(modelSize({ key: "a", installed: true, disk_mb: 700, approx_disk_mb: 900 }, true)).toBe("0.7 GB");
    expect(modelSize({ key: "a", installed: false, approx_disk_mb: 900 }, true)).toBe("~0.9 GB");
    expect(modelSize({ key: "a", installed: false, approx_disk_mb: 0 }, true)).toBe("Unknown size");
    // An installed model whose folder was not measured (the shipped one) takes the catalog's size.
    expect(modelSize({ key: "a", installed: true, disk_mb: 0, approx_disk_mb: 38 }, false)).toBe("38 MB");
    expect(modelSize({ key: "a", installed: true, approx_disk_mb: 38 }, true)).toBe("~38 MB");
    expect(modelSize({ key: "a", installed: true, disk_mb: 0, approx_disk_mb: 0 }, false)).toBe("Unknown size");
    expect(librarySizeLine({ key: "a", installed: true, disk_mb: 40 })).toBe("40 MB · downloaded");
    expect(librarySizeLine({ key: "a", installed: true, disk_mb: 40, serving: true })).toBe("40 MB");
    expect(librarySizeLine({ key: "a", installed: false, downloadable: false, approx_disk_mb: 40 })).toBe(
      "~40 MB · Not available in the app.",
    );
  });
});

describe("download states", () => {
  it.each([
    [undefined, { phase: "downloading", pct: 20 }, { phase: "downloading", pct: 20, message: null }],
    [{ phase: "downloading", pct: 20, message: null }, { phase: "verifying" }, { phase: "verifying", pct: 20, message: null }],
    [{ phase: "downloading", pct: 20, message: null }, { phase: "done", pct: 3 }, { phase: "done", pct: 100, message: null }],
    [undefined, { phase: "started" }, { phase: "downloading", pct: null, message: null }],
    [undefined, { phase: "error", message: "gone" }, { phase: "error", pct: null, message: "gone" }],
  ] as const)("%j merged with %j", (previous, event, next) => {
    expect(mergeProgress(previous, event)).toEqual(next);
  });

  it("shows a remembered partial download only without a state of its own", () => {
    const held = { key: "q", installed: false, held: { state: "paused", pct: 37 } };
    expect(effectiveState(held, undefined)).toEqual({ phase: "paused", pct: 37, message: null });
    expect(effectiveState({ ...held, held: { state: "failed", pct: 5 } }, undefined)?.phase).toBe("error");
    expect(effectiveState({ ...held, installed: true }, undefined)).toBeUndefined();
    const own = { phase: "downloading" as const, pct: 50, message: null };
    expect(effectiveState(held, own)).toBe(own);
  });

  it.each([
    [{ phase: "downloading", pct: 41.6 }, { label: "Downloading… 42%", fill: 41.6, held: false }],
    [{ phase: "downloading", pct: null }, { label: "Downloading…", fill: 3, held: false }],
    [{ phase: "verifying", pct: 80 }, { label: "Verifying…", fill: 100, held: false }],
    [{ phase: "paused", pct: 37.2 }, { label: "Paused at 37%", fill: 37.2, held: true }],
    [{ phase: "paused", pct: null }, { label: "Paused at 0%", fill: 0, held: true }],
  ] as const)("%j draws %j", (state, look) => {
    expect(barLook({ ...state, message: null })).toEqual(look);
  });
});

describe("use and delete", () => {
  it.each([
    [{ serving: true, active: false, installed: false }, true, false],
    [{ serving: false, active: true, installed: true }, false, false],
    [{ active: true, installed: true }, true, false],
    [{ active: false, installed: true }, false, true],
    [{ active: false, installed: false }, false, false],
  ])("%j: in use %s, deletable %s", (fields, used, removable) => {
    expect(inUse({ key: "k", ...fields })).toBe(used);
    expect(deletable({ key: "k", ...fields })).toBe(removable);
  });

  it("tells the failures apart by their texts", () => {
    expect(alreadyDownloading("HTTP 409: download of qwen3-asr-1.7b-8bit Already In Progress", "qwen3-asr-1.7b-8bit")).toBe(true);
    expect(alreadyDownloading("HTTP 409: download of other already in progress", "qwen3-asr-1.7b-8bit")).toBe(false);
    expect(alreadyDownloading("HTTP 500 qwen3-asr-1.7b-8bit already in progress", "qwen3-asr-1.7b-8bit")).toBe(false);
    expect(deleteErrorText("409 Cannot delete active model")).toMatch(/^This model is in use/);
    expect(deleteErrorText("409 conflict")).toBe("Couldn't delete this model. Try again.");
    expect(switchErrorText("sidecar did not become ready")).toBe("Dictation could not restart. Try again.");
    expect(switchErrorText("SPAWN failed")).toBe("Dictation could not restart. Try again.");
    expect(switchErrorText("unknown tier: x")).toBe("Couldn't switch models. Try again.");
  });
});

describe("the library", () => {
  it("orders speech models by tier, the default first, then by name, and groups the other lists", () => {
    const catalog = parseCatalog({
      models: [
        { key: "z", tier: "other", display_name: "A" },
        { key: "acc", tier: "accurate", display_name: "B" },
        { key: "bal2", tier: "balanced", display_name: "A" },
        { key: "bal1", tier: "balanced", display_name: "Z", default: true },
        { key: "fast", tier: "fast", display_name: "Q" },
      ],
      llm: [{ key: "l" }],
      aligners: [],
    });
    expect(speechOrder(catalog.models).map((m) => m.key)).toEqual(["fast", "bal1", "bal2", "acc", "z"]);
    expect(libraryGroups(catalog).map((g) => [g.title, g.line])).toEqual([
      ["Speech to text", null],
      ["Language models", "Powers vocabulary suggestions."],
    ]);
  });

  it("names one installed model of a family by the family, two by their display names", () => {
    const one = [
      { key: "parakeet-tdt-0.6b-v3-8bit", display_name: "Parakeet 8-bit", installed: true },
      { key: "parakeet-tdt-0.6b-v3", display_name: "Parakeet full", installed: false },
      { key: "whisper-large-v3", display_name: "" },
    ];
    expect(one.map((m) => libraryName(m, one))).toEqual(["Parakeet", "Parakeet full", "whisper-large-v3"]);
    const two = one.map((m) => ({ ...m, installed: m.key.startsWith("parakeet") }));
    expect(two.map((m) => libraryName(m, two))).toEqual(["Parakeet 8-bit", "Parakeet full", "whisper-large-v3"]);
  });
});

describe("the machine check", () => {
  const good = { version: 2, rtf: 0.05, median_ms: 1400, audio_s: 120, model_key: "parakeet-tdt-0.6b-v3", ram_gb: 15.7, chip: "Ryzen" };
  it.each([
    [good, true],
    [{ ...good, version: 1 }, false],
    [{ ...good, audio_s: 60 }, false],
    [{ ...good, rtf: 0 }, false],
    [{ ...good, median_ms: "1400" }, false],
    [null, false],
  ])("%j is taken: %s", (record, taken) => {
    expect(parseMachineCheck(record) !== null).toBe(taken);
  });

  it.each([
    [400, "A 2 minute dictation takes less than a second on this computer."],
    [1499, "A 2 minute dictation takes about 1 second on this computer."],
    [2600, "A 2 minute dictation takes about 3 seconds on this computer."],
  ])("%j ms reads %s", (ms, line) => {
    expect(speedLine(ms)).toBe(line);
  });

  it("is available only on a Parakeet that the backend serves", () => {
    const parakeet = { key: "parakeet-tdt-0.6b-v3-8bit", active: true, installed: true };
    expect(checkAvailable(parseCatalog({ models: [parakeet] }))).toBe(true);
    expect(checkAvailable(parseCatalog({ models: [parakeet], backend_serving: false }))).toBe(false);
    expect(checkAvailable(parseCatalog({ models: [parakeet], active_model_key: "qwen3-asr-1.7b-8bit" }))).toBe(false);
    expect(checkAvailable(parseCatalog({ models: [{ ...parakeet, installed: false }] }))).toBe(false);
  });
});

describe("the memory note", () => {
  it.each([
    [8, "This computer has 8 GB of memory (RAM)."],
    [15.5, "This computer has 15.5 GB of memory (RAM)."],
    [16, null],
    [null, null],
  ])("%j GB: %j", (ram, start) => {
    const note = memoryNote(ram);
    if (start === null) expect(note).toBeNull();
    else expect(note?.startsWith(start)).toBe(true);
  });
});
