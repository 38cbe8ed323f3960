import { afterEach, describe, expect, it } from "vitest";

import { firstPane, fitHeight, paneRequest, rivozuvAvailable, shownPane } from "../src/views/settings/panes";
import type { CatalogModel } from "../src/views/settings/settings_store";
import {
  SWITCH_ON_INSTALL_KEY,
  readInstallNote,
  writeInstallNote,
} from "../src/views/settings/general/install_note";
import {
  languageColumns,
  languageNames,
  sortLanguageNames,
  suggestionFor,
  systemLanguage,
} from "../src/views/settings/general/languages";
import { modelLabel, sortModels } from "../src/views/settings/general/models";
import { normalizeDisplayName } from "../src/views/settings/general/name";

const HOUR = 60 * 60 * 1000;

function model(key: string, extra: Partial<CatalogModel> = {}): CatalogModel {
  return { key, display_name: key, tier: "", default: false, installed: true, active: false, ...extra };
}

describe("the first pane", () => {
  it.each([
    ["", "general", false],
    ["?pane=sound.microphone", "sound", true],
    ["?pane=microphone", "sound", true],
    ["?pane=sounds", "sound", false],
    ["?pane=trash", "trash", false],
    ["?pane=storage", "privacy", false],
    ["?pane=controls", "shortcuts", false],
    ["?pane=startup", "general", false],
    ["?pane=nonsense", "general", false],
    ["?pane=trash&auditSection=usage", "privacy", false],
    ["?pane=trash&auditSection=microphone", "sound", false],
    ["?pane=about&auditSection=bogus", "general", false],
  ])("%j opens %s (microphone highlight %s)", (search, pane, microphone) => {
    expect(firstPane(new URLSearchParams(search))).toEqual({ pane, microphone });
  });

  it.each([
    ["sound.microphone", { kind: "microphone" }],
    ["microphone", { kind: "microphone" }],
    ["sounds", { kind: "pane", pane: "sound" }],
    ["advanced", { kind: "pane", pane: "advanced" }],
    ["storage", { kind: "ignored" }],
    [42, { kind: "ignored" }],
  ])("a request for %j is %j", (name, request) => {
    expect(paneRequest(name)).toEqual(request);
  });
});

describe("Rivozuv's availability", () => {
  it.each([
    [false, "cloud", null, true],
    [false, "local", 32, false],
    [false, null, null, false],
    [true, "local", 8, true],
    [true, "local", 7, false],
    [true, "local", null, false],
    [true, "cloud", 4, true],
  ] as const)("dev %s, engine %s, %s GB: %s", (dev, engine, memory, listed) => {
    expect(rivozuvAvailable(dev, engine, memory)).toBe(listed);
    expect(shownPane("rivozuv", listed)).toBe(listed ? "rivozuv" : "general");
  });
});

describe("the window's height", () => {
  it.each([
    [null, 728],
    [0, 728],
    [600, 728],
    [809, 728],
    [1080, 728],
    [2160, 728],
  ])("a monitor %s points high gives %s", (height, fitted) => {
    expect(fitHeight(height)).toBe(fitted);
  });
});

describe("the system's language", () => {
  it.each([
    ["ja-JP", "ja"],
    ["pt_BR", "pt"],
    ["EN", "en"],
    ["tl", "fil"],
    ["fil-PH", "fil"],
    ["nb", null],
    ["nn-NO", null],
    ["no", null],
    ["x", null],
    ["abcd", null],
    ["zh-Hant-TW", "zh"],
    ["", null],
  ])("%j counts as %j", (preferred, code) => {
    expect(systemLanguage(preferred)).toBe(code);
  });

  it("sorts Latin names first, accents ignored, then the others by code point", () => {
    expect(sortLanguageNames(["Русский", "Čeština", "Dansk", "English", "Ελληνικά", "Bahasa Melayu", "中文"])).toEqual([
      "Bahasa Melayu",
      "Čeština",
      "Dansk",
      "English",
      "Ελληνικά",
      "Русский",
      "中文",
    ]);
  });

  it("lists Parakeet's 25 names in three columns of nine", () => {
    const names = languageNames("parakeet");
    expect(names).toHaveLength(25);
    expect(names.slice(0, 3)).toEqual(["Čeština", "Dansk", "Deutsch"]);
    expect(languageColumns(names).map((c) => c.length)).toEqual([9, 9, 7]);
  });
});

describe("the language suggestion", () => {
  const parakeet = model("parakeet-tdt-0.6b-v3-8bit", { active: true });
  const qwen = model("qwen3-asr-1.7b-8bit", { installed: false });
  const catalog = [parakeet, qwen];
  const base = { active: parakeet, catalog, cloud: false, dismissedFor: null };

  it.each([
    ["ja", "qwen3"],
    ["en", null],
    ["bg", null],
    [null, null],
  ])("with Parakeet active, %j suggests %j", (language, target) => {
    expect(suggestionFor({ ...base, language })?.target ?? null).toBe(target);
  });

  it("suggests Parakeet from Qwen3-ASR for a language only Parakeet hears", () => {
    const active = { ...qwen, installed: true, active: true };
    const got = suggestionFor({ ...base, active, catalog: [{ ...parakeet, active: false }, active], language: "bg" });
    expect(got?.target).toBe("parakeet");
    expect(got?.model.key).toBe("parakeet-tdt-0.6b-v3-8bit");
  });

  it("is held back by a dismissal of that language, the cloud engine or a missing target", () => {
    expect(suggestionFor({ ...base, language: "ja", dismissedFor: "ja" })).toBeNull();
    expect(suggestionFor({ ...base, language: "ko", dismissedFor: "ja" })?.target).toBe("qwen3");
    expect(suggestionFor({ ...base, language: "ja", cloud: true })).toBeNull();
    expect(suggestionFor({ ...base, language: "ja", catalog: [parakeet] })).toBeNull();
  });
});

describe("the switch-on-install note", () => {
  afterEach(() => localStorage.clear());
  const now = 1_800_000_000_000;

  it.each([
    ["25 hours old", JSON.stringify({ key: "qwen3-asr-1.7b-8bit", at: now - 25 * HOUR })],
    ["in the future", JSON.stringify({ key: "qwen3-asr-1.7b-8bit", at: now + HOUR })],
    ["not JSON", "{key"],
    ["without a key", JSON.stringify({ at: now })],
    ["with a text time", JSON.stringify({ key: "k", at: "yesterday" })],
    ["null", "null"],
  ])("is dropped when %s", (_what, raw) => {
    localStorage.setItem(SWITCH_ON_INSTALL_KEY, raw);
    expect(readInstallNote(now)).toBeNull();
    expect(localStorage.getItem(SWITCH_ON_INSTALL_KEY)).toBeNull();
  });

  it("is kept when an hour old", () => {
    writeInstallNote("qwen3-asr-1.7b-8bit", now - HOUR);
    expect(readInstallNote(now)).toEqual({ key: "qwen3-asr-1.7b-8bit", at: now - HOUR });
    expect(localStorage.getItem(SWITCH_ON_INSTALL_KEY)).not.toBeNull();
  });
});

describe("the picker's models", () => {
  it("labels a lone Parakeet by its family and two by their names", () => {
    const one = model("parakeet-tdt-0.6b-v3-8bit", { display_name: "Parakeet v3" });
    const two = model("parakeet-tdt-0.6b-v2-8bit", { display_name: "Parakeet v2" });
    const other = model("whisper-small", { display_name: " " });
    expect(modelLabel(one, [one, other])).toBe("Parakeet");
    expect(modelLabel(one, [one, two])).toBe("Parakeet v3");
    expect(modelLabel(two, [one, two])).toBe("Parakeet v2");
    expect(modelLabel(other, [one, other])).toBe("whisper-small");
  });

  it("orders by tier, then the default model, then by name", () => {
    const models = [
      model("e", { tier: "odd" }),
      model("d", { tier: "accurate" }),
      model("c", { tier: "fast", display_name: "Zed" }),
      model("b", { tier: "fast", display_name: "Alpha" }),
      model("a", { tier: "fast", display_name: "Omega", default: true }),
      model("f", { tier: "balanced" }),
    ];
    expect(sortModels(models).map((m) => m.key)).toEqual(["a", "b", "c", "f", "d", "e"]);
  });
});

describe("the display name as the system stores it", () => {
  it.each([
    ["  Ann  ", "Ann"],
    ["Ann \t Lee", "Ann Lee"],
    ["A\u0007nn", "Ann"],
    ["x".repeat(45), "x".repeat(40)],
    [`${"x".repeat(39)} y`, "x".repeat(39)],
    ["", ""],
  ])("%j is stored as %j", (typed, stored) => {
    expect(normalizeDisplayName(typed)).toBe(stored);
  });
});
