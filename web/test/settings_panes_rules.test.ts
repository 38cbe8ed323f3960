import { describe, expect, it } from "vitest";

import { keyFailureText, keyStep, KEY_TEXTS, parseDelay } from "../src/views/settings/advanced/advanced_rules";
import { languageChoices } from "../src/views/settings/advanced/AdvancedPane";
import { formatSize, FOREVER_DAYS, OrderedSaver, shownRetention, toTelemetry } from "../src/views/settings/privacy/privacy_rules";
import {
  litBlocks,
  meterColour,
  PeakHold,
  shownMicrophone,
  sliderValue,
  systemEntryLabel,
  toVolumeState,
} from "../src/views/settings/sound/sound_rules";

describe("the level meter", () => {
  it.each<[number, number, string]>([
    [0, 0, "red"],
    [0.01, 1, "red"],
    [1, 9, "red"],
    [2, 9, "red"],
    [-1, 0, "red"],
  ])("level %s lights %s blocks", (level, lit, colour) => {
    expect(litBlocks(level)).toBe(lit);
    expect(meterColour(litBlocks(level))).toBe(colour);
  });

  it.each<[number, string]>([
    [2, "red"],
    [3, "amber"],
    [4, "green"],
    [8, "green"],
    [9, "red"],
  ])("%s lit blocks are %s", (lit, colour) => {
    expect(meterColour(lit)).toBe(colour);
  });

  it("a level halfway in decibels lights the blocks of its rounding", () => {
    // -24 dB: (21 / 42) * 9 = 4.5, rounded up.
    expect(litBlocks(10 ** (-24 / 20))).toBe(5);
  });

  it("holds the highest count of the last 400 ms", () => {
    const hold = new PeakHold();
    hold.add(7, 1000);
    hold.add(2, 1200);
    expect(hold.peak(1399)).toBe(7);
    expect(hold.peak(1400)).toBe(2);
    expect(hold.peak(1600)).toBe(0);
  });
});

describe("the shown microphone", () => {
  const devices = [
    { name: "Built-in", is_default: true },
    { name: "USB Mic", is_default: false },
  ];
  it.each<[string, string, { name: string; fallback_from: string | null } | null, string]>([
    ["the system's default", "", null, ""],
    ["a listed saved device", "USB Mic", null, "USB Mic"],
    ["an unplugged device with a substitute", "Headset", { name: "Built-in", fallback_from: "Headset" }, "Built-in"],
    ["an unplugged device without a substitute", "Headset", { name: "Built-in", fallback_from: null }, ""],
    ["a substitute that is not listed", "Headset", { name: "Gone", fallback_from: "Headset" }, ""],
  ])("%s", (_name, saved, resolution, shown) => {
    expect(shownMicrophone(saved, devices, resolution)).toBe(shown);
  });

  it("names the default in the first entry when it is known", () => {
    expect(systemEntryLabel("Built-in")).toBe("Same as system (Built-in)");
    expect(systemEntryLabel(null)).toBe("Same as system");
  });

  it("reads any reply as a volume state, the level clamped", () => {
    expect(toVolumeState("nope")).toEqual({ device: null, settable: false, level: null, auto: false });
    expect(toVolumeState({ device: "A", settable: false, level: 0.5, auto: true }).auto).toBe(false);
    expect(toVolumeState({ device: "A", settable: true, level: 1.7, auto: true })).toEqual({
      device: "A",
      settable: true,
      level: 1,
      auto: true,
    });
    expect(sliderValue(toVolumeState({ settable: true, level: null }))).toBe(100);
    expect(sliderValue(toVolumeState({ settable: true, level: 0.426 }))).toBe(43);
  });
});

describe("the privacy rules", () => {
  it.each<[number, string]>([
    [0, "less than 1 MB"],
    [999_999, "less than 1 MB"],
    [1_000_000, "1 MB"],
    [499_600_000, "500 MB"],
    [500_000_000, "0.5 GB"],
    [1_234_000_000, "1.2 GB"],
  ])("%s bytes read %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it.each<[unknown, number]>([
    [30, 30],
    [7, 30],
    [FOREVER_DAYS, FOREVER_DAYS],
    ["30", 30],
  ])("a stored retention of %s shows %s", (stored, shown) => {
    expect(shownRetention(stored)).toBe(shown);
  });

  it("reads a malformed telemetry state as all off, a channel other than release as trial", () => {
    expect(toTelemetry(null)).toEqual({ enabled: false, performance_enabled: false, configured: false, channel: "trial" });
    expect(toTelemetry({ enabled: true, configured: true, channel: "release" }).channel).toBe("release");
    expect(toTelemetry({ channel: "beta" }).channel).toBe("trial");
  });

  it("sends one control's changes in order and reverts only the newest failure", async () => {
    const order: string[] = [];
    const shown: boolean[] = [];
    const failures: unknown[] = [];
    let release!: () => void;
    const saver = new OrderedSaver<boolean>(
      true,
      (value) => {
        order.push(`start ${value}`);
        if (value === false) return new Promise<void>((resolve) => (release = resolve)).then(() => void order.push("end false"));
        return Promise.reject("disk full");
      },
      (value) => shown.push(value),
      (error) => failures.push(error),
    );
    const first = saver.change(false);
    void saver.change(true);
    await Promise.resolve();
    expect(order).toEqual(["start false"]);
    release();
    await first;
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(order).toEqual(["start false", "end false", "start true"]);
    // The newest change failed: back to the last saved value, false.
    expect(shown).toEqual([false, true, false]);
    expect(failures).toEqual(["disk full"]);
  });
});

describe("the advanced rules", () => {
  it.each<[string, ReturnType<typeof parseDelay>]>([
    ["99", { kind: "refused" }],
    ["10001", { kind: "refused" }],
    ["2.5", { kind: "refused" }],
    ["abc", { kind: "refused" }],
    ["-100", { kind: "refused" }],
    ["100", { kind: "value", value: 100 }],
    ["10000", { kind: "value", value: 10000 }],
    ["0500", { kind: "value", value: 500 }],
    [" 750 ", { kind: "value", value: 750 }],
    ["", { kind: "default" }],
    ["   ", { kind: "default" }],
  ])("the delay %j", (text, parsed) => {
    expect(parseDelay(text)).toEqual(parsed);
  });

  it.each<[string, string, ReturnType<typeof keyStep>]>([
    ["", "co-old", { kind: "empty" }],
    ["   ", "", { kind: "empty" }],
    ["co-old", "co-old", { kind: "unchanged" }],
    [" co-old ", "co-old", { kind: "unchanged" }],
    [" co-new", "co-old", { kind: "save", key: "co-new" }],
  ])("the key %j against %j", (draft, saved, step) => {
    expect(keyStep(draft, saved)).toEqual(step);
  });

  it.each<[unknown, string]>([
    ["Cohere returned HTTP 401: invalid api token", KEY_TEXTS.refused],
    [{ message: "Cohere returned HTTP 401" }, KEY_TEXTS.refused],
    ["Cohere returned HTTP 500", KEY_TEXTS.failed],
    ["restart failed", KEY_TEXTS.failed],
  ])("a save failing with %j", (error, text) => {
    expect(keyFailureText(error)).toBe(text);
  });

  it("lists Auto-detect, then the Qwen3-ASR languages with Latin-script names first", () => {
    const choices = languageChoices();
    expect(choices[0]).toEqual({ value: "detect", label: "Auto-detect" });
    const labels = choices.slice(1).map((c) => c.label);
    expect(labels.slice(0, 3)).toEqual(["Bahasa Indonesia", "Bahasa Melayu", "Čeština"]);
    expect(labels.indexOf("English")).toBeLessThan(labels.indexOf("Русский"));
    expect(choices.find((c) => c.label === "中文")?.value).toBe("zh");
    expect(choices).toHaveLength(31);
  });
});
