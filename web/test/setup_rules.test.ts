import { describe, expect, it } from "vitest";

import { KeyCapture, PASTE_NOT_COMBO, type CaptureRow } from "../src/components/hotkey_capture";
import { parseCatalog } from "../src/views/manage/models/model_rules";
import {
  acceptanceStale,
  changeList,
  chooseModelRow,
  firstPress,
  hotkeyChangedTo,
  looksLikeNetworkFailure,
  modelStatus,
  shouldChooseModel,
  toAcceptance,
  type StatusInput,
} from "../src/views/setup/setup_rules";
import { TERMS_TEXT } from "../src/views/setup/terms";

type Key = ["down" | "up", string];

function capture(row: CaptureRow, keys: Key[]) {
  const c = new KeyCapture(row);
  for (const [dir, code] of keys) {
    const step = dir === "down" ? c.keyDown(code) : c.keyUp(code);
    if (step.kind !== "continue") return step;
  }
  return { kind: "continue" as const };
}

describe("key capture", () => {
  it.each<[string, CaptureRow, Key[], unknown]>([
    ["Shift alone gives nothing", "recording", [["down", "ShiftLeft"], ["up", "ShiftLeft"]], { kind: "done", binding: null, error: null }],
    [
      "Ctrl with Alt gives their chord",
      "recording",
      [["down", "ControlLeft"], ["down", "AltLeft"], ["up", "AltLeft"], ["up", "ControlLeft"]],
      { kind: "done", binding: "Option+Cmd", error: null },
    ],
    [
      "Ctrl+Shift+D",
      "recording",
      [["down", "ShiftLeft"], ["down", "ControlRight"], ["down", "KeyD"]],
      { kind: "done", binding: "Super+Shift+KeyD", error: null },
    ],
    ["Super+K", "paste", [["down", "MetaLeft"], ["down", "KeyK"]], { kind: "done", binding: "Control+KeyK", error: null }],
    ["a Super tap", "recording", [["down", "MetaRight"], ["up", "MetaRight"]], { kind: "done", binding: "ControlTap", error: null }],
    ["a Ctrl tap", "recording", [["down", "ControlRight"], ["up", "ControlRight"]], { kind: "done", binding: "CmdTap", error: null }],
    ["an Alt tap", "recording", [["down", "AltLeft"], ["up", "AltLeft"]], { kind: "done", binding: "OptionTap", error: null }],
    ["a tap in the paste row warns", "paste", [["down", "ControlLeft"], ["up", "ControlLeft"]], { kind: "done", binding: null, error: PASTE_NOT_COMBO }],
    ["Escape cancels", "recording", [["down", "ControlLeft"], ["down", "Escape"]], { kind: "cancel" }],
    [
      "a released modifier still counts in the chord",
      "recording",
      [["down", "ShiftLeft"], ["down", "MetaLeft"], ["up", "ShiftLeft"], ["up", "MetaLeft"]],
      { kind: "done", binding: "Control+Shift", error: null },
    ],
    ["a key that is not held going up changes nothing", "recording", [["up", "ShiftLeft"]], { kind: "continue" }],
  ])("%s", (_name, row, keys, expected) => {
    expect(capture(row, keys)).toEqual(expected);
  });

  it("left and right Ctrl are one modifier: a tap", () => {
    const step = capture("recording", [["down", "ControlLeft"], ["down", "ControlRight"], ["up", "ControlLeft"], ["up", "ControlRight"]]);
    expect(step).toEqual({ kind: "done", binding: "CmdTap", error: null });
  });
});

const row = (key: string, extra: Record<string, unknown> = {}) => ({ key, installed: false, downloadable: true, ...extra });

describe("the model status", () => {
  const base: StatusInput = { row: row("m"), serving: false, download: undefined, sidecar: null, activationError: null, starting: false };
  const dl = (phase: "downloading" | "verifying" | "error" | "done", message: string | null = null) => ({ phase, pct: 10, message });
  it.each<[string, Partial<StatusInput>, unknown]>([
    ["serving and running is ready", { serving: true, sidecar: "running" }, { kind: "ready" }],
    ["serving but starting loads", { serving: true, sidecar: "starting", row: row("m", { installed: true }) }, { kind: "activating", label: "Loading…" }],
    ["downloading", { download: dl("downloading") }, { kind: "downloading", state: dl("downloading") }],
    ["verifying", { download: dl("verifying") }, { kind: "downloading", state: dl("verifying") }],
    ["a network download failure", { download: dl("error", "Could not connect") }, { kind: "failed", failure: "network" }],
    ["another download failure", { download: dl("error", "checksum mismatch") }, { kind: "failed", failure: "download" }],
    ["the sidecar down", { sidecar: "down", row: row("m", { installed: true }) }, { kind: "failed", failure: "service" }],
    ["an activation error", { activationError: "boom", row: row("m", { installed: true }) }, { kind: "failed", failure: "service" }],
    ["installed loads", { row: row("m", { installed: true }) }, { kind: "activating", label: "Loading…" }],
    ["a finished download loads", { download: dl("done") }, { kind: "activating", label: "Loading…" }],
    ["the sidecar starting loads", { sidecar: "starting" }, { kind: "activating", label: "Loading…" }],
    ["a row and nothing else failed to download", {}, { kind: "failed", failure: "download" }],
    ["no row while starting prepares", { row: null, starting: true }, { kind: "activating", label: "Preparing…" }],
    ["no row otherwise", { row: null }, { kind: "failed", failure: "service" }],
  ])("%s", (_name, patch, expected) => {
    expect(modelStatus({ ...base, ...patch })).toEqual(expected);
  });
});

describe("the network-message matcher", () => {
  it.each<[string, boolean]>([
    ["errno 61", true],
    ["[Errno 61] Connection refused", true],
    ["errno 610", false],
    ["errno 6", false],
    ["download slow (12 kB/s)", true],
    ["noslow (x)", false],
    ["slow down", false],
    ["Read TIMED OUT", true],
    ["getaddrinfo ENOTFOUND host", true],
    ["checksum mismatch", false],
  ])("%s -> %s", (message, expected) => {
    expect(looksLikeNetworkFailure(message)).toBe(expected);
  });
});

describe("the try-it report", () => {
  it.each<[number | null, string]>([
    [null, "never"],
    [4_999, "under_5"],
    [5_000, "5_to_10"],
    [9_999, "5_to_10"],
    [10_000, "10_to_30"],
    [29_999, "10_to_30"],
    [30_000, "over_30"],
  ])("first press after %s ms is %s", (ms, expected) => {
    expect(firstPress(ms)).toBe(expected);
  });

  it.each<[string, string, string]>([
    ["OptionDouble", "optiondouble", "none"],
    ["OptionDouble", "FnTap", "fn"],
    ["FnTap", "OptionDouble", "option_double"],
    ["FnTap", "CmdDouble", "command_double"],
    ["FnTap", "ControlDouble", "control_double"],
    ["FnTap", "Control+Option", "custom"],
  ])("%s then %s is %s", (start, end, expected) => {
    expect(hotkeyChangedTo(start, end)).toBe(expected);
  });
});

describe("the terms", () => {
  const current = "2026-11-20-1";
  const honoured = ["2026-11-08-2"];
  it.each<[unknown, boolean]>([
    [null, true],
    [{ version: "" }, true],
    [{ version: 7 }, true],
    [{ version: current }, false],
    [{ version: "2026-11-08-2" }, false],
    [{ version: "2026-10-01-1" }, true],
  ])("acceptance %j is stale: %s", (reply, stale) => {
    expect(acceptanceStale(toAcceptance(reply), current, honoured)).toBe(stale);
  });

  it("finds the change list by the first dated line", () => {
    const list = changeList(TERMS_TEXT);
    expect(list).toHaveLength(4);
    expect(list[0]).toBe("Changes to these terms are now announced 30 days before they take effect, and Brindor asks you to accept them.");
    expect(changeList("Title\nLast updated: soon\nLast updated: 2026-11-20\n")).toHaveLength(4);
    expect(changeList("Last updated: 2025-01-01\nLast updated: 2026-11-20")).toEqual([]);
    expect(changeList("no date")).toEqual([]);
  });
});

describe("the model row", () => {
  it("prefers the named model, then an obtainable default, then any obtainable", () => {
    const preferred = parseCatalog({ models: [row("a", { default: true }), row("parakeet-tdt-0.6b-v3-8bit")] });
    expect(chooseModelRow(preferred)?.key).toBe("parakeet-tdt-0.6b-v3-8bit");
    const defaults = parseCatalog({ models: [row("a"), row("b", { default: true, downloadable: false }), row("c", { default: true })] });
    expect(chooseModelRow(defaults)?.key).toBe("c");
    expect(chooseModelRow(parseCatalog({ models: [row("x", { downloadable: false }), row("y")] }))?.key).toBe("y");
    expect(chooseModelRow(parseCatalog({ models: [row("x", { downloadable: false })] }))).toBeNull();
  });

  it("chooses only when nothing serves", () => {
    const serving = parseCatalog({ backend_serving: true, models: [row("a")] });
    expect(shouldChooseModel(serving, serving.models[0])).toBe(false);
    const activeMissing = parseCatalog({ models: [row("a", { active: true })] });
    expect(shouldChooseModel(activeMissing, activeMissing.models[0])).toBe(true);
    const noneActive = parseCatalog({ models: [row("a")] });
    expect(shouldChooseModel(noneActive, noneActive.models[0])).toBe(false);
  });
});
