import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { choose, mountSettings, settle, type Mounted } from "./settings_helpers";

let mounted: Mounted | null = null;
let warnings: unknown[][] = [];

beforeEach(() => {
  warnings = [];
  vi.spyOn(console, "warn").mockImplementation((...args) => void warnings.push(args));
});

afterEach(() => {
  mounted?.unmount();
  mounted = null;
  vi.restoreAllMocks();
  document.body.removeAttribute("data-appearance");
});

function summary(hotkey: string, paste = "Control+Shift+KeyV", defaultHotkey = "OptionDouble") {
  return () => ({ has_api_key: false, api_key: "", hotkey, paste_hotkey: paste, audio_input: "", default_hotkey: defaultHotkey });
}

async function shortcuts(overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  mounted = await mountSettings("?window=settings&pane=shortcuts", {
    get_secrets_summary: summary("OptionDouble"),
    set_recording_hotkey: () => null,
    set_paste_hotkey: () => null,
    globe_key_usage: () => 2,
    set_ui_prefs: () => null,
    "plugin:window|set_theme": () => null,
    ...overrides,
  });
  return mounted;
}

const row = (m: Mounted, which: string) => m.q(`.hotkey-row[data-row="${which}"]`)!;
const captureButton = (m: Mounted, which: string) => row(m, which).querySelector<HTMLButtonElement>(".hotkey-capture")!;
const sent = (m: Mounted, command: string) => m.mock.calls.filter((c) => c.command === command).map((c) => c.args);

async function keys(sequence: [string, string][]) {
  for (const [type, code] of sequence) window.dispatchEvent(new KeyboardEvent(type, { code, bubbles: true, cancelable: true }));
  await settle();
}

async function startCapture(m: Mounted, which: string) {
  captureButton(m, which).click();
  await settle();
}

describe("the Shortcuts pane", () => {
  it("holds the record hold while capturing, and saves a captured Ctrl+Alt", async () => {
    const m = await shortcuts();
    expect(sent(m, "set_hotkey_record_hold")).toEqual([{ hold: false }]);
    expect(row(m, "recording").textContent).toContain("Press Alt twice to dictate");
    await startCapture(m, "recording");
    expect(captureButton(m, "recording").textContent).toBe("Press a key or a key combination");
    await keys([["keydown", "ControlLeft"], ["keydown", "AltLeft"], ["keyup", "AltLeft"], ["keyup", "ControlLeft"]]);
    expect(sent(m, "set_recording_hotkey")).toEqual([{ value: "Option+Cmd" }]);
    expect(sent(m, "set_hotkey_record_hold")).toEqual([{ hold: false }, { hold: true }, { hold: false }]);
    expect(row(m, "recording").textContent).toContain("Tap Ctrl+Alt to dictate");
  });

  it.each<[string, string, [string, string][]]>([
    ["Shift alone sets nothing", "recording", [["keydown", "ShiftLeft"], ["keyup", "ShiftLeft"]]],
    ["Escape cancels", "recording", [["keydown", "ControlLeft"], ["keydown", "Escape"]]],
    ["a tap in the paste row", "paste", [["keydown", "ControlLeft"], ["keyup", "ControlLeft"]]],
  ])("%s: nothing is saved and the capture ends", async (_name, which, sequence) => {
    const m = await shortcuts();
    await startCapture(m, which);
    await keys(sequence);
    expect(sent(m, "set_recording_hotkey")).toEqual([]);
    expect(sent(m, "set_paste_hotkey")).toEqual([]);
    expect(captureButton(m, which).classList.contains("capturing")).toBe(false);
    if (which === "paste") {
      expect(row(m, "paste").textContent).toContain("Paste hotkey must be a modifier + key combo (not a tap, double, or chord).");
    }
  });

  it("a paste combo is captured by code", async () => {
    const m = await shortcuts();
    await startCapture(m, "paste");
    await keys([["keydown", "MetaLeft"], ["keydown", "ControlLeft"], ["keydown", "KeyK"]]);
    expect(sent(m, "set_paste_hotkey")).toEqual([{ value: "Super+Control+KeyK" }]);
  });

  it("the paste preset equal to the recording hotkey saves and warns", async () => {
    const m = await shortcuts({ get_secrets_summary: summary("Control+Cmd+KeyV") });
    choose(row(m, "paste").querySelector<HTMLSelectElement>("select")!, "Control+Cmd+KeyV");
    await settle();
    expect(sent(m, "set_paste_hotkey")).toEqual([{ value: "Control+Cmd+KeyV" }]);
    expect(row(m, "paste").textContent).toContain("Paste hotkey must differ from your recording hotkey.");
  });

  it.each<[string, string, string]>([
    ["recording", "set_recording_hotkey", "Hotkey not saved. Try again."],
    ["paste", "set_paste_hotkey", "Paste hotkey not saved. Try again."],
  ])("a refused %s hotkey says so and returns to the saved one", async (which, command, text) => {
    const m = await shortcuts({ [command]: () => Promise.reject("invalid hotkey") });
    await startCapture(m, which);
    await keys([["keydown", "ControlLeft"], ["keydown", "ShiftLeft"], ["keydown", "KeyD"]]);
    expect(sent(m, command)).toEqual([{ value: "Super+Shift+KeyD" }]);
    expect(m.q("#settings-controls-body .settings-status.error")?.textContent).toBe(text);
    const saved = which === "recording" ? "OptionDouble" : "Control+Shift+KeyV";
    expect(row(m, which).querySelector<HTMLSelectElement>("select")!.value).toBe(saved);
  });

  it("a pane change ends the capture and lifts the hold", async () => {
    const m = await shortcuts();
    await startCapture(m, "recording");
    m.q<HTMLButtonElement>('.settings-sidebar-item[data-pane="appearance"]')!.click();
    await settle();
    await keys([["keydown", "KeyQ"]]);
    expect(sent(m, "set_recording_hotkey")).toEqual([]);
    expect(sent(m, "set_hotkey_record_hold").at(-1)).toEqual({ hold: false });
  });

  it("an Fn tap shows the Fn warning with its link; a failed usage read hides it", async () => {
    const m = await shortcuts({ get_secrets_summary: summary("FnTap", "Control+Shift+KeyV", "FnTap") });
    const warning = row(m, "recording").querySelector(".hotkey-fn-warning");
    expect(warning?.textContent).toContain("A tap on Fn also opens Emoji & Symbols.");
    warning!.querySelector("button")!.click();
    await settle();
    expect(sent(m, "open_system_settings_privacy")).toEqual([{ section: "keyboard" }]);
    m.unmount();
    mounted = null;
    const n = await shortcuts({ get_secrets_summary: summary("FnTap"), globe_key_usage: () => Promise.reject("no") });
    expect(row(n, "recording").querySelector(".hotkey-fn-warning")).toBeNull();
  });

  it("offers the Fn preset only where the hotkey can hear the Fn key", async () => {
    const cases: [string, string, boolean | undefined, boolean][] = [
      // hotkey, default, fn_key, Fn offered
      ["OptionDouble", "FnTap", true, true],
      ["FnTap", "OptionDouble", true, true],
      ["FnTap", "OptionDouble", undefined, true],
      ["FnTap", "FnTap", false, false],
      ["OptionDouble", "OptionDouble", false, false],
    ];
    for (const [hotkey, defaultHotkey, fnKey, offered] of cases) {
      const m = await shortcuts({
        get_secrets_summary: () => ({ ...summary(hotkey, "Control+Shift+KeyV", defaultHotkey)(), ...(fnKey === undefined ? {} : { fn_key: fnKey }) }),
      });
      const values = Array.from(row(m, "recording").querySelectorAll("option")).map((o) => o.value);
      expect(values.includes("FnTap"), `${hotkey} default ${defaultHotkey} fn_key ${fnKey}`).toBe(offered);
      m.unmount();
      mounted = null;
    }
  });

  it("a failed record hold only warns", async () => {
    await shortcuts({ set_hotkey_record_hold: () => Promise.reject("down") });
    expect(warnings.some((w) => w[0] === "hotkey record hold not set:")).toBe(true);
  });

  it("hotkey text holding markup shows literally", async () => {
    const m = await shortcuts({ get_secrets_summary: summary("Control+<b>x</b>") });
    expect(captureButton(m, "recording").textContent).toContain("<b>x</b>");
    expect(captureButton(m, "recording").querySelector("b")).toBeNull();
  });
});

async function appearance(overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  mounted = await mountSettings("?window=settings&pane=appearance", {
    get_ui_prefs: () => ({ appearance: "system", labeling: false, hud_anchor: "bottom-center" }),
    set_ui_prefs: () => null,
    "plugin:window|set_theme": () => null,
    ...overrides,
  });
  return mounted;
}

function pick(m: Mounted, value: string) {
  const radio = m.q<HTMLInputElement>(`input[name="appearance"][value="${value}"]`)!;
  radio.checked = true;
  radio.dispatchEvent(new Event("change", { bubbles: true }));
}

describe("the Appearance pane", () => {
  it("applies a choice at once and saves the whole record; the saved choice sends nothing", async () => {
    const m = await appearance();
    pick(m, "system");
    await settle();
    expect(sent(m, "set_ui_prefs")).toEqual([]);
    pick(m, "dark");
    await settle();
    expect(document.body.getAttribute("data-appearance")).toBe("dark");
    expect(sent(m, "set_ui_prefs")).toEqual([{ appearance: "dark", labeling: false, hudAnchor: "bottom-center" }]);
    choose(m.q<HTMLSelectElement>(".appearance-anchor")!, "top-right");
    await settle();
    expect(sent(m, "set_ui_prefs").at(-1)).toEqual({ appearance: "dark", labeling: false, hudAnchor: "top-right" });
  });

  it("a failed save says so and returns to the saved record, appearance included", async () => {
    const m = await appearance({ set_ui_prefs: () => Promise.reject("disk") });
    pick(m, "light");
    await settle();
    expect(m.q("#settings-appearance-body .settings-status.error")?.textContent).toBe("Interface setting not saved. Try again.");
    expect(m.q<HTMLInputElement>('input[name="appearance"][value="system"]')!.checked).toBe(true);
    expect(document.body.hasAttribute("data-appearance")).toBe(false);
  });
});
