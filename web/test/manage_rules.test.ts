import { describe, expect, it, vi } from "vitest";

import { applyProgress, applySnapshot, bannerText, catalogFacts, currentKinds, keptDismissals } from "../src/views/manage/banners";
import { modelRequestText } from "../src/views/manage/request_model";
import { drawnTab, resolveTabName } from "../src/views/manage/tabs";
import { tourChip, tourSteps } from "../src/views/manage/degraded_tour";
import {
  atRest,
  carriesSuggestions,
  createTickRunner,
  languageModelInstalled,
  parseEngine,
  suggestionsStale,
  suitableLanguageModel,
} from "../src/views/manage/vocab_tick";

describe("the tab name resolver", () => {
  it.each([
    ["history", { kind: "tab", tab: "home", report: false }],
    ["trash", { kind: "settings", request: "settings:trash" }],
    ["metrics", { kind: "tab", tab: "stats", report: false }],
    ["insights", { kind: "tab", tab: "stats", report: false }],
    ["report", { kind: "tab", tab: "help", report: true }],
    ["settings", { kind: "settings", request: "settings" }],
    ["microphone", { kind: "settings", request: "microphone" }],
    ["settings:sound", { kind: "settings", request: "settings:sound" }],
    ["settings:", { kind: "settings", request: "settings:" }],
    ["recordings", { kind: "tab", tab: "recordings", report: false }],
    ["home", { kind: "tab", tab: "home", report: false }],
    ["stats", { kind: "tab", tab: "stats", report: false }],
    ["dictionary", { kind: "tab", tab: "dictionary", report: false }],
    ["snippets", { kind: "tab", tab: "snippets", report: false }],
    ["models", { kind: "tab", tab: "models", report: false }],
    ["help", { kind: "tab", tab: "help", report: false }],
    ["Models", { kind: "none" }],
    ["nonsense", { kind: "none" }],
    ["", { kind: "none" }],
    [null, { kind: "none" }],
    [undefined, { kind: "none" }],
    [7, { kind: "none" }],
  ])("%j resolves to %j", (name, result) => {
    expect(resolveTabName(name)).toEqual(result);
  });

  it("draws Dictation for Meetings while the feature is off", () => {
    expect(drawnTab("recordings", false)).toBe("home");
    expect(drawnTab("recordings", true)).toBe("recordings");
    expect(drawnTab("stats", false)).toBe("stats");
  });
});

describe("the banner kinds", () => {
  const none = new Map<string, number | null>();
  it.each([
    ["nothing degraded, models installed", { degraded: null, micBlocked: false, modelMissing: false }, []],
    ["the catalog not known yet", { degraded: null, micBlocked: false, modelMissing: null }, []],
    ["accessibility, microphone denied, no model", { degraded: "accessibility", micBlocked: true, modelMissing: true }, ["accessibility", "microphone"]],
    ["relaunch needed with the microphone denied", { degraded: "accessibility_restart", micBlocked: true, modelMissing: false }, ["accessibility_restart", "microphone"]],
    ["hotkey refused, no model", { degraded: "hotkey_refused", micBlocked: false, modelMissing: true }, ["hotkey_refused"]],
    ["microphone kind alone", { degraded: "microphone", micBlocked: true, modelMissing: false }, ["microphone"]],
    ["no model", { degraded: null, micBlocked: false, modelMissing: true }, ["model"]],
  ] as const)("%s", (_, inputs, kinds) => {
    expect(currentKinds({ ...inputs, keys: ["a"], inFlight: none })).toEqual(kinds);
  });

  it("names the first catalog key with a download in flight", () => {
    const inFlight = new Map([["b", 40], ["a", null]]);
    expect(currentKinds({ degraded: null, micBlocked: false, modelMissing: true, keys: ["c", "b", "a"], inFlight })).toEqual([
      "model_downloading",
    ]);
    expect(currentKinds({ degraded: null, micBlocked: false, modelMissing: true, keys: ["c"], inFlight })).toEqual(["model"]);
  });

  it("keeps a percentage for downloading and verifying, drops the key on any other phase", () => {
    let map = applyProgress(new Map(), { key: "a", phase: "downloading", pct: 12 });
    map = applyProgress(map, { key: "b", phase: "verifying" });
    expect([...map]).toEqual([["a", 12], ["b", null]]);
    for (const phase of ["paused", "error", "done", "started"]) {
      expect(applyProgress(map, { key: "a", phase }).has("a")).toBe(false);
    }
  });

  it("applies snapshot rows only for keys no event has named", () => {
    const map = applySnapshot(new Map(), [
      { key: "a", phase: "downloading", pct: 50 },
      { key: "b", phase: "downloading", pct: 10 },
    ], new Set(["a"]));
    expect([...map]).toEqual([["b", 10]]);
  });

  it("reads a catalog without a list as unknown", () => {
    expect(catalogFacts({ nothing: 1 })).toEqual({ missing: null, keys: [] });
    expect(catalogFacts({ models: [{ key: "x", installed: false }, { key: "y" }] })).toEqual({ missing: true, keys: ["x", "y"] });
    expect(catalogFacts({ models: [{ key: "x", installed: true }] }).missing).toBe(false);
  });

  it("forgets a dismissal once its kind goes away", () => {
    expect(keptDismissals(["model", "accessibility"], ["accessibility"])).toEqual(["accessibility"]);
  });

  it.each([
    [null, "Your dictation model is still downloading"],
    [42.4, "Your dictation model is still downloading, 42%"],
    [140, "Your dictation model is still downloading, 100%"],
    [-3, "Your dictation model is still downloading, 0%"],
  ])("writes the downloading headline for %j", (pct, text) => {
    expect(bannerText("model_downloading", pct).headline).toBe(text);
    expect(bannerText("model_downloading", pct).tone).toBe("calm");
  });
});

describe("the scheduled vocabulary run's decisions", () => {
  it.each([
    [24, "gemma-4-e4b-it-8bit"],
    [64, "gemma-4-e4b-it-8bit"],
    [23.9, "gemma-4-e2b-it-4bit"],
    [16, "gemma-4-e2b-it-4bit"],
    [8, "gemma-4-e2b-it-4bit"],
    [6, null],
    [null, null],
    ["16", null],
  ])("%j GB needs %j", (ram, model) => {
    expect(suitableLanguageModel(ram)).toBe(model);
  });

  it("counts the language model installed only from the llm list", () => {
    const catalog = { llm: [{ key: "gemma-4-e2b-it-4bit", installed: true }], models: [{ key: "gemma-4-e4b-it-8bit", installed: true }] };
    expect(languageModelInstalled(catalog, "gemma-4-e2b-it-4bit")).toBe(true);
    expect(languageModelInstalled(catalog, "gemma-4-e4b-it-8bit")).toBe(false);
    expect(languageModelInstalled(catalog, null)).toBe(false);
  });

  it.each([
    [{ on_ac: true, idle_seconds: 300, memory_normal: true, load_per_core: 0.6 }, true],
    [{ on_ac: false, idle_seconds: 900, memory_normal: true, load_per_core: 0.1 }, false],
    [{ on_ac: true, idle_seconds: 299, memory_normal: true, load_per_core: 0.1 }, false],
    [{ on_ac: true, idle_seconds: 900, memory_normal: false, load_per_core: 0.1 }, false],
    [{ on_ac: true, idle_seconds: 900, memory_normal: true, load_per_core: 0.61 }, false],
    [null, false],
  ])("the machine %j is at rest: %s", (chill, rest) => {
    expect(atRest(chill)).toBe(rest);
  });

  it("reads suggestions made before local midnight as stale and those after as fresh", () => {
    const now = new Date(2026, 11, 27, 0, 5);
    expect(suggestionsStale({ generated_at: new Date(2026, 11, 26, 23, 55).toISOString() }, now)).toBe(true);
    expect(suggestionsStale({ generated_at: new Date(2026, 11, 27, 0, 1).toISOString() }, now)).toBe(false);
    expect(suggestionsStale(null, now)).toBe(true);
    expect(suggestionsStale({ candidates: [] }, now)).toBe(true);
    expect(suggestionsStale({ generated_at: "yesterday-ish" }, now)).toBe(true);
  });

  it("finds a suggestions record in a run record's result or the reply itself", () => {
    expect(carriesSuggestions({ candidates: [] })).toBe(true);
    expect(carriesSuggestions({ result: { candidates: [{ term: "x" }] }, batches_run: 1 })).toBe(true);
    expect(carriesSuggestions({ result: null, candidates: [] })).toBe(false);
    expect(carriesSuggestions({ already_running: true })).toBe(false);
    expect(carriesSuggestions(null)).toBe(false);
  });

  it("reads the engine as local unless it says cloud", () => {
    expect(parseEngine({ engine: "cloud", cloud_consent: true })).toEqual({ engine: "cloud", cloudConsent: true });
    expect(parseEngine({ engine: "cloud" })).toEqual({ engine: "cloud", cloudConsent: false });
    expect(parseEngine({ engine: "remote", cloud_consent: true })).toEqual({ engine: "local", cloudConsent: false });
    expect(parseEngine("cloud")).toEqual({ engine: "local", cloudConsent: false });
  });

  it("starts nothing on a tick while its run is awaited, and runs again after it", async () => {
    let finish: (v: unknown) => void = () => {};
    const calls: string[] = [];
    const replies: Record<string, () => unknown> = {
      get_rivozuv_enabled: () => true,
      get_rivozuv_engine: () => ({ engine: "cloud", cloud_consent: true }),
      run_vocab_discovery: () => new Promise((resolve) => (finish = resolve)),
    };
    const found = vi.fn();
    const tick = createTickRunner({
      call: (command) => {
        calls.push(command);
        return Promise.resolve(replies[command]());
      },
      found,
    });
    const first = tick();
    await new Promise((r) => setTimeout(r, 0));
    await tick();
    expect(calls.filter((c) => c === "run_vocab_discovery")).toHaveLength(1);
    expect(calls).toHaveLength(3);
    finish({ candidates: [] });
    await first;
    expect(found).toHaveBeenCalledTimes(1);
    const third = tick();
    await new Promise((r) => setTimeout(r, 0));
    expect(calls.filter((c) => c === "run_vocab_discovery")).toHaveLength(2);
    finish(null);
    await third;
    expect(found).toHaveBeenCalledTimes(1);
  });

  it("runs locally only at rest with the suited model installed and stale suggestions, with no trigger", async () => {
    const run = vi.fn(() => Promise.resolve({ result: { candidates: [] } }));
    const base: Record<string, () => unknown> = {
      get_rivozuv_enabled: () => true,
      get_rivozuv_engine: () => Promise.reject("no"),
      get_chill_state: () => ({ on_ac: true, idle_seconds: 600, memory_normal: true, load_per_core: 0.2 }),
      models_catalog: () => ({ llm: [{ key: "gemma-4-e2b-it-4bit", installed: true }] }),
      get_vocab_suggestions: () => Promise.reject("none"),
      get_hardware_profile: () => ({ ram_gb: 16 }),
      run_vocab_discovery: run,
    };
    const go = async (over: Record<string, () => unknown>) => {
      const replies = { ...base, ...over };
      const found = vi.fn();
      await createTickRunner({ call: (c, a) => Promise.resolve().then(() => (replies[c] as (a: unknown) => unknown)(a)), found })();
      return found;
    };
    expect(await go({})).toHaveBeenCalledTimes(1);
    expect(run).toHaveBeenLastCalledWith({ silent: true });
    await go({ get_hardware_profile: () => ({ ram_gb: 6 }) });
    await go({ get_rivozuv_enabled: () => Promise.reject("x") });
    await go({ get_vocab_suggestions: () => ({ generated_at: new Date().toISOString() }) });
    await go({ get_chill_state: () => ({ on_ac: false, idle_seconds: 600, memory_normal: true, load_per_core: 0.2 }) });
    expect(run).toHaveBeenCalledTimes(1);
  });
});

describe("the model request text", () => {
  it.each([
    ["0.3.11 ", { chip: " Ryzen 7 ", ram_gb: 15.6 }, "Model request (Brindor 0.3.11, Ryzen 7, 16 GB): "],
    [null, { chip: "", ram_gb: 0 }, "Model request: "],
    ["", { chip: "M2", ram_gb: Number.POSITIVE_INFINITY }, "Model request (M2): "],
    ["1.0", null, "Model request (Brindor 1.0): "],
  ])("version %j and hardware %j", (version, hardware, text) => {
    expect(modelRequestText(version, hardware)).toBe(text);
  });
});

describe("the degraded tour", () => {
  it("has twelve steps, the user's appearance first, system read as what the system shows", () => {
    const steps = tourSteps("system", true);
    expect(steps).toHaveLength(12);
    expect(steps.map((s) => s.appearance)).toEqual([...Array(6).fill("dark"), ...Array(6).fill("light")]);
    expect(steps.slice(0, 6).map((s) => s.kind)).toEqual([
      "accessibility",
      "accessibility",
      "accessibility_restart",
      "hotkey_refused",
      "microphone",
      null,
    ]);
    expect(steps[1].micBlocked).toBe(true);
    expect(steps[5].modelMissing).toBe(true);
    expect(tourSteps("light", true)[0].appearance).toBe("light");
    expect(tourChip(0, 12)).toBe("Tour 1 of 12 · Space next · Esc end");
  });
});
