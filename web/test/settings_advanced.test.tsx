import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { MockCommand } from "../src/bridge";
import { leave, mountSettings, PARAKEET, QWEN, settle, toggle, typeInto, choose, type Mounted } from "./settings_helpers";

let mounted: Mounted | null = null;
let consoleLines: string[] = [];

const KEY = "co-SECRET-4f1e9a";

beforeEach(() => {
  consoleLines = [];
  for (const method of ["warn", "error", "log", "info", "debug"] as const) {
    vi.spyOn(console, method).mockImplementation((...args) => void consoleLines.push(args.map((a) => JSON.stringify(a) ?? String(a)).join(" ")));
  }
});

afterEach(() => {
  mounted?.unmount();
  mounted = null;
  vi.restoreAllMocks();
});

function summary(apiKey: string) {
  return () => ({ has_api_key: apiKey !== "", api_key: apiKey, hotkey: "Fn", paste_hotkey: "Ctrl+V", audio_input: "USB", default_hotkey: "Fn" });
}

async function advanced(dev: boolean, overrides: Record<string, MockCommand> = {}) {
  mounted = await mountSettings("?window=settings&pane=advanced", {
    is_dev_build: () => dev,
    get_hardware_profile: () => ({ ram_gb: 16 }),
    set_clipboard_restore_delay_ms: () => null,
    set_keep_in_clipboard_history: () => null,
    save_secrets: () => null,
    clear_api_key: () => null,
    set_ui_prefs: () => null,
    set_connecting_signal: () => null,
    dev_show_mic_note: () => null,
    set_language_setting: () => null,
    mic_test_cancel: () => null,
    reset_setup: () => null,
    ...overrides,
  });
  await settle();
  return mounted;
}

const delay = (m: Mounted) => m.q<HTMLInputElement>(".advanced-delay")!;
const keyField = (m: Mounted) => m.q<HTMLInputElement>(".advanced-key")!;
const sent = (m: Mounted, command: string) => m.mock.calls.filter((c) => c.command === command).map((c) => c.args);
const status = (m: Mounted) => m.q("#settings-advanced .settings-status")?.textContent ?? "";

function buttonNamed(m: Mounted, label: string): HTMLButtonElement {
  const button = [...m.root.querySelectorAll("button")].find((b) => b.textContent === label);
  if (!button) throw new Error(`no button ${label}`);
  return button as HTMLButtonElement;
}

async function typeDelay(m: Mounted, text: string) {
  act(() => typeInto(delay(m), text));
  act(() => leave(delay(m)));
  await settle();
}

describe("the Advanced pane: clipboard", () => {
  it.each(["99", "10001", "2.5", "abc"])("the delay %j is refused and the field returns", async (text) => {
    const m = await advanced(false);
    await typeDelay(m, text);
    expect(sent(m, "set_clipboard_restore_delay_ms")).toEqual([]);
    expect(status(m)).toBe("Clipboard restore delay must be a whole number between 100 and 10000 ms (or blank to use the default).");
    expect(delay(m).value).toBe("500");
  });

  it.each<[string, number | null]>([
    ["100", 100],
    ["10000", 10000],
    ["", null],
  ])("the delay %j is saved as %s", async (text, value) => {
    const m = await advanced(false);
    await typeDelay(m, text);
    expect(sent(m, "set_clipboard_restore_delay_ms")).toEqual([{ value }]);
    expect(delay(m).value).toBe(value === null ? "" : String(value));
  });

  it('"0500" against a saved 500 sends nothing and reads "500"', async () => {
    const m = await advanced(false);
    await typeDelay(m, "0500");
    expect(sent(m, "set_clipboard_restore_delay_ms")).toEqual([]);
    expect(delay(m).value).toBe("500");
  });

  it("a failed delay save returns the field and says so; Return commits too", async () => {
    const m = await advanced(false, { set_clipboard_restore_delay_ms: () => Promise.reject("disk full") });
    act(() => typeInto(delay(m), "800"));
    act(() => void delay(m).dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    await settle();
    expect(sent(m, "set_clipboard_restore_delay_ms")).toEqual([{ value: 800 }]);
    expect(delay(m).value).toBe("500");
    expect(status(m)).toBe("Clipboard restore delay not saved. Try again.");
  });

  it("a refused delay typed when the window closes is not sent", async () => {
    const m = await advanced(false);
    act(() => typeInto(delay(m), "5"));
    act(() => m.mock.emit("window_close_requested", null));
    await settle();
    expect(sent(m, "set_clipboard_restore_delay_ms")).toEqual([]);
    expect(m.commands()).toContain("plugin:window|destroy");
  });

  it("a failed clipboard-history save moves the switch back", async () => {
    const m = await advanced(false, { set_keep_in_clipboard_history: () => Promise.reject("x") });
    const sw = m.q<HTMLInputElement>("#settings-advanced .settings-switch")!;
    act(() => toggle(sw));
    await settle();
    expect(sent(m, "set_keep_in_clipboard_history")).toEqual([{ enabled: true }]);
    expect(sw.checked).toBe(false);
    expect(status(m)).toBe("Clipboard history setting not saved. Try again.");
  });
});

describe("the Advanced pane: developer rows", () => {
  it("a release build has no developer rows and its submit does nothing", async () => {
    const m = await advanced(false);
    expect(m.q(".advanced-key")).toBeNull();
    expect(m.text()).not.toContain("Labeling tools");
    expect(m.text()).not.toContain("Connecting signal");
    expect(m.text()).not.toContain("Microphone notes");
    act(() => void m.q("form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true })));
    await settle();
    expect(sent(m, "save_secrets")).toEqual([]);
  });

  it("the key field hides its characters until revealed", async () => {
    const m = await advanced(true, { get_secrets_summary: summary(KEY) });
    expect(keyField(m).type).toBe("password");
    expect(keyField(m).value).toBe(KEY);
    expect(keyField(m).getAttribute("autocapitalize")).toBe("off");
    act(() => buttonNamed(m, "show").click());
    await settle();
    expect(keyField(m).type).toBe("text");
    expect(buttonNamed(m, "hide")).toBeTruthy();
  });

  it.each<[string, string, string]>([
    ["an empty field", "  ", "The cloud key field is empty. Use Clear cloud key below to remove the saved key."],
    ["the saved key", KEY, "No change."],
  ])("saving %s sends nothing", async (_name, typed, text) => {
    const m = await advanced(true, { get_secrets_summary: summary(KEY) });
    act(() => typeInto(keyField(m), typed));
    act(() => buttonNamed(m, "Save key").click());
    await settle();
    expect(sent(m, "save_secrets")).toEqual([]);
    expect(status(m)).toBe(text);
  });

  it.each<[string, MockCommand, string]>([
    ["saved", () => null, "Cloud key saved."],
    ["refused by the service", () => Promise.reject(`Cohere returned HTTP 401: bad key ${KEY}`), "Cohere couldn't validate that key. Check it and try again."],
    ["not saved", () => Promise.reject(`keychain write failed for ${KEY}`), "Your key looks fine, but saving or restarting transcription failed. Try again, or restart Brindor if it keeps happening."],
  ])("a new key %s; the key appears in no console line", async (_name, save, text) => {
    const m = await advanced(true, { save_secrets: save });
    act(() => typeInto(keyField(m), ` ${KEY} `));
    act(() => void keyField(m).dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    await settle();
    expect(sent(m, "save_secrets")).toEqual([{ apiKey: KEY, hotkey: "Fn", pasteHotkey: "Ctrl+Shift+V", audioInput: "" }]);
    expect(status(m)).toBe(text);
    expect(consoleLines.some((line) => line.includes(KEY))).toBe(false);
  });

  it("the key clear asks first, empties the field and reloads the engine; a failure says so without the key", async () => {
    let fail = false;
    const m = await advanced(true, {
      get_secrets_summary: summary(KEY),
      clear_api_key: () => (fail ? Promise.reject(`could not remove ${KEY}`) : null),
    });
    act(() => buttonNamed(m, "Clear cloud key").click());
    await settle();
    fail = true;
    act(() => buttonNamed(m, "Confirm clear").click());
    await settle();
    expect(status(m)).toBe("The saved cloud key couldn't be cleared. Try again.");
    expect(consoleLines.some((line) => line.includes(KEY))).toBe(false);
    fail = false;
    act(() => buttonNamed(m, "Clear cloud key").click());
    await settle();
    const backendReads = sent(m, "get_backend_selection").length;
    act(() => buttonNamed(m, "Confirm clear").click());
    await settle();
    expect(status(m)).toBe("Cloud key cleared. Transcription continues on-device.");
    expect(keyField(m).value).toBe("");
    expect(m.q(".advanced-clear-key")).toBeNull();
    expect(sent(m, "get_backend_selection").length).toBe(backendReads + 1);
  });

  it("the cloud engine needs a saved key; switching sends the tier and a failure says so", async () => {
    const none = await advanced(true);
    expect(buttonNamed(none, "Use experimental cloud transcription").disabled).toBe(true);
    expect(buttonNamed(none, "Use experimental cloud transcription").title).toBe("Save a Cohere key above first");
    none.unmount();
    const m = await advanced(true, { get_secrets_summary: summary(KEY), select_backend: () => Promise.reject("no") });
    act(() => buttonNamed(m, "Use experimental cloud transcription").click());
    await settle();
    expect(sent(m, "select_backend")).toEqual([{ backend: "cohere_api", tier: "fast", modelKey: null }]);
    expect(status(m)).toBe("Could not switch dictation models. Try again.");
  });

  it.each<[string, string, Record<string, unknown>, string]>([
    ["connecting signal", "set_connecting_signal", { value: "dim_bars" }, "Connecting signal not saved. Try again."],
    ["Bluetooth note", "dev_show_mic_note", { kind: "bluetooth" }, "Note not shown. Try again."],
  ])("a failed %s says so", async (name, command, args, text) => {
    const m = await advanced(true, { [command]: () => Promise.reject("no"), get_connecting_signal: () => "glyph" });
    if (name === "connecting signal") act(() => choose(m.q<HTMLSelectElement>(".advanced-signal")!, "dim_bars"));
    else act(() => buttonNamed(m, "Show the Bluetooth note").click());
    await settle();
    expect(sent(m, command)).toEqual([args]);
    expect(status(m)).toBe(text);
    if (name === "connecting signal") expect(m.q<HTMLSelectElement>(".advanced-signal")!.value).toBe("glyph");
  });
});

describe("the Advanced pane: language and reset", () => {
  const qwenActive = () => ({ models: [{ ...PARAKEET, active: false }, { ...QWEN, installed: true, active: true }] });

  it("the language row shows only for an active Qwen3-ASR model on-device", async () => {
    const parakeet = await advanced(false);
    expect(parakeet.q(".advanced-language")).toBeNull();
    parakeet.unmount();
    const m = await advanced(false, { models_catalog: qwenActive, set_language_setting: () => Promise.reject("no") });
    const picker = m.q<HTMLSelectElement>(".advanced-language")!;
    expect(picker.value).toBe("detect");
    act(() => choose(picker, "fr"));
    await settle();
    expect(sent(m, "set_language_setting")).toEqual([{ value: "fr" }]);
    expect(picker.value).toBe("detect");
    expect(status(m)).toBe("Language not saved. Try again.");
  });

  it("Reset asks, cancels a microphone test, resets and reloads the view", async () => {
    const m = await advanced(false);
    act(() => buttonNamed(m, "Reset").click());
    await settle();
    expect(m.text()).toContain("Reset all settings to their defaults?");
    const loads = sent(m, "get_secrets_summary").length;
    act(() => m.q<HTMLButtonElement>(".advanced-reset-confirm")!.click());
    await settle();
    const order = m.commands().filter((c) => c === "mic_test_cancel" || c === "reset_setup");
    expect(order).toEqual(["mic_test_cancel", "reset_setup"]);
    expect(sent(m, "get_secrets_summary").length).toBe(loads + 1);
    expect(m.text()).not.toContain("Reset all settings to their defaults?");
  });

  it("a failed reset says so and still reloads the view", async () => {
    const m = await advanced(false, { reset_setup: () => Promise.reject("reset_setup: keychain step failed") });
    act(() => buttonNamed(m, "Reset").click());
    await settle();
    const loads = sent(m, "get_secrets_summary").length;
    act(() => m.q<HTMLButtonElement>(".advanced-reset-confirm")!.click());
    await settle();
    expect(status(m)).toBe("Settings couldn't be reset. Try again.");
    expect(sent(m, "get_secrets_summary").length).toBe(loads + 1);
  });
});
