import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { click, flush, mountSetup, useSetupTimers, type MountedSetup } from "./setup_helpers";

let mounted: MountedSetup | null = null;
let warnings: unknown[][] = [];

beforeEach(() => {
  warnings = [];
  vi.spyOn(console, "warn").mockImplementation((...args) => void warnings.push(args));
  useSetupTimers();
});

afterEach(() => {
  mounted?.unmount();
  mounted = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
  localStorage.clear();
});

async function mount(...args: Parameters<typeof mountSetup>) {
  mounted = await mountSetup(...args);
  return mounted;
}

const page = (m: MountedSetup) => m.q("main")?.getAttribute("data-page");
const accepted = { terms_acceptance: () => ({ version: "2026-11-20-1", accepted_at: "2026-11-21T10:00:00Z" }) };

async function press(m: MountedSetup, label: string) {
  click(m.button(label));
  await flush();
}

describe("the setup window's start", () => {
  it("a first run with accepted terms and both permissions opens Try it", async () => {
    const m = await mount("?window=setup", accepted);
    expect(page(m)).toBe("tryit");
    expect(m.q(".step-tryit")).not.toBeNull();
  });

  it("a first run with accepted terms but no microphone opens Permissions", async () => {
    const m = await mount("?window=setup", { ...accepted, microphone_authorization_status: () => "not_determined" });
    expect(page(m)).toBe("permissions");
  });

  it("reset=1 opens Welcome even with accepted terms", async () => {
    const m = await mount("?window=setup&reset=1", accepted);
    expect(page(m)).toBe("welcome");
    expect(m.text()).toContain("Welcome to Brindor");
    expect(m.commands("accessibility_trusted")).toHaveLength(0);
  });

  it("a failed setup check enters setup at Welcome", async () => {
    const m = await mount("?window=setup", { ...accepted, is_setup_complete: () => Promise.reject("gone") });
    expect(page(m)).toBe("welcome");
  });

  it("a complete setup with the honoured earlier version shows the settings view", async () => {
    const m = await mount("?window=setup", { is_setup_complete: () => true, terms_acceptance: () => ({ version: "2026-11-08-2" }) });
    expect(m.q(".settings-window")).not.toBeNull();
    expect(m.text()).not.toContain("Updated terms");
  });

  it("unreadable terms skip the re-prompt", async () => {
    const m = await mount("?window=setup", { is_setup_complete: () => true, terms_acceptance: () => Promise.reject("io") });
    expect(m.q(".settings-window")).not.toBeNull();
    expect(warnings.some((w) => w[0] === "terms_acceptance failed; skipping re-prompt:")).toBe(true);
  });

  it("another version shows the re-prompt; Continue records the current version and closes", async () => {
    const m = await mount("?window=setup", { is_setup_complete: () => true, terms_acceptance: () => ({ version: "2026-01-01-1" }) });
    expect(m.text()).toContain("Updated terms");
    expect(m.root.querySelectorAll(".terms-changes li")).toHaveLength(4);
    await press(m, "Continue →");
    expect(m.commands("record_terms_acceptance").map((c) => c.args)).toEqual([{ version: "2026-11-20-1" }]);
    expect(m.commands("plugin:window|close")).toHaveLength(1);
  });

  it("the full terms show on the page when the terms page cannot open, literally", async () => {
    const m = await mount("?window=setup", {
      is_setup_complete: () => true,
      terms_acceptance: () => null,
      open_external_url: () => Promise.reject("no browser"),
    });
    await press(m, "Read the full terms");
    expect(m.q(".terms-full")?.textContent).toContain("12. Termination");
    expect(m.button("Hide the full terms")).toBeTruthy();
  });

  it("a hidden window waits to be shown before it picks its mode", async () => {
    let state = "hidden";
    const spy = vi.spyOn(document, "visibilityState", "get").mockImplementation(() => state as DocumentVisibilityState);
    const m = await mount("?window=setup", { is_setup_complete: () => true, terms_acceptance: () => ({ version: "2026-11-20-1" }) });
    expect(m.commands("is_setup_complete")).toHaveLength(0);
    expect(m.commands("plugin:window|show")).toHaveLength(0);
    state = "visible";
    document.dispatchEvent(new Event("visibilitychange"));
    await flush();
    expect(m.q(".settings-window")).not.toBeNull();
    spy.mockRestore();
  });

  it('"show_setup" restarts at Welcome', async () => {
    const m = await mount("?window=setup", accepted);
    expect(page(m)).toBe("tryit");
    m.mock.emit("show_setup", null);
    await flush();
    expect(page(m)).toBe("welcome");
  });
});

describe("Welcome and Privacy", () => {
  it("Get started starts the model and goes to Privacy; a double click is ignored", async () => {
    const m = await mount();
    click(m.button("Get started"), 2);
    await flush();
    expect(page(m)).toBe("welcome");
    await press(m, "Get started");
    expect(page(m)).toBe("privacy");
    expect(m.commands("models_catalog").length).toBeGreaterThan(0);
  });

  it("Continue sends both switches, then the terms, and moves on", async () => {
    const m = await mount();
    await press(m, "Get started");
    const box = m.q<HTMLInputElement>(".setup-consent input")!;
    box.checked = true;
    box.dispatchEvent(new Event("change", { bubbles: true }));
    await flush();
    await press(m, "Continue");
    const sent = m.mock.calls.filter((c) => c.command.startsWith("set_telemetry") || c.command === "record_terms_acceptance");
    expect(sent).toEqual([
      { command: "set_telemetry_enabled", args: { enabled: true } },
      { command: "set_telemetry_performance_enabled", args: { enabled: true } },
      { command: "record_terms_acceptance", args: { version: "2026-11-20-1" } },
    ]);
    expect(page(m)).toBe("permissions");
  });

  it("a failed acceptance shows its text and stays", async () => {
    const m = await mount("?window=setup", { record_terms_acceptance: () => Promise.reject("disk") });
    await press(m, "Get started");
    await press(m, "Continue");
    expect(page(m)).toBe("privacy");
    expect(m.text()).toContain("Terms acceptance not saved. Try again.");
  });
});

async function toPermissions(m: MountedSetup) {
  await press(m, "Get started");
  await press(m, "Continue");
}

describe("Permissions", () => {
  it("Continue stays disabled until both are granted, and polls each second", async () => {
    let trusted = false;
    const m = await mount("?window=setup", { accessibility_trusted: () => trusted });
    await toPermissions(m);
    expect(m.button("Continue").disabled).toBe(true);
    trusted = true;
    await flush(1000);
    expect(m.button("Continue").disabled).toBe(false);
  });

  it("chooses the built-in microphone, shows names literally and saves the choice", async () => {
    const m = await mount();
    await toPermissions(m);
    const picker = m.q<HTMLSelectElement>(".setup-input-picker")!;
    expect(picker.value).toBe("Built-in <b>Mic</b>");
    expect(m.q("b")).toBeNull();
    await press(m, "Continue");
    expect(m.commands("set_audio_input").map((c) => c.args)).toEqual([{ value: "Built-in <b>Mic</b>" }]);
    expect(page(m)).toBe("tryit");
  });

  it.each<[string, Record<string, () => unknown>, string | null, string]>([
    ["a failed check", { microphone_authorization_status: () => Promise.reject("x") }, null, "Brindor couldn't check microphone access. Try again."],
    [
      "a failed microphone request",
      { microphone_authorization_status: () => "not_determined", request_microphone_access: () => Promise.reject("x") },
      "Allow",
      "Brindor couldn't request microphone access. Check in your desktop's sound settings that PulseAudio has an input, then try again.",
    ],
    [
      "a failed Accessibility request",
      { accessibility_trusted: () => false, prompt_accessibility: () => Promise.reject("x") },
      "Allow",
      "Brindor couldn't request Accessibility access. It pastes through the X server, so sign in to an X11 session, then try again.",
    ],
    ["a failed input save", { set_audio_input: () => Promise.reject("x") }, "Continue", "Your microphone choice could not be saved. Try again."],
  ])("%s shows its text", async (_name, overrides, button, text) => {
    const m = await mount("?window=setup", overrides);
    await toPermissions(m);
    if (button) await press(m, button);
    expect(m.text()).toContain(text);
    expect(page(m)).toBe("permissions");
  });

  // This desktop has no pane that grants either, so a refused row says what is true and offers no button.
  it.each<[string, Record<string, () => unknown>, string | null, string, string]>([
    [
      "a refused microphone",
      { microphone_authorization_status: () => "denied" },
      null,
      "microphone",
      "Brindor records from PulseAudio's input. Check in your desktop's sound settings that it is not muted.",
    ],
    [
      "a refused Accessibility request",
      { accessibility_trusted: () => false, prompt_accessibility: () => false },
      "Allow",
      "accessibility",
      "Brindor reads the hotkey and pastes through the X server, and this session has none. Sign in to an X11 session, then open Brindor again.",
    ],
  ])("%s says what is true and offers no button", async (_name, overrides, button, kind, text) => {
    const m = await mount("?window=setup", overrides);
    await toPermissions(m);
    if (button) await press(m, button);
    const row = m.q(`.permission-${kind}`)!;
    expect(row.getAttribute("data-state")).toBe("refused");
    expect(row.querySelector(".permission-refused")?.textContent).toBe(text);
    expect(row.querySelectorAll("button")).toHaveLength(0);
    expect(m.commands("open_system_settings_privacy")).toEqual([]);
  });
});

async function toTryIt(overrides: Record<string, () => unknown> = {}) {
  const m = await mount("?window=setup", { ...accepted, ...overrides });
  expect(page(m)).toBe("tryit");
  await flush(100);
  return m;
}

function focusBox(m: MountedSetup) {
  const box = m.q<HTMLTextAreaElement>(".tryit-target")!;
  box.focus();
  m.focus.dispatchEvent(new Event("focus"));
  return box;
}

describe("Try it", () => {
  it("a transcript lands after a later input into the focused box, then finishing reports it", async () => {
    const m = await toTryIt();
    expect(m.commands("set_setup_try_it").map((c) => c.args)).toEqual([{ active: true }]);
    const box = focusBox(m);
    m.mock.emit("state_changed", { state: "listening" });
    m.mock.emit("transcript", { text: "hello there" });
    await flush();
    expect(m.q(".tryit-landed")).toBeNull();
    box.value = "hello there";
    box.dispatchEvent(new Event("input", { bubbles: true }));
    await flush();
    expect(m.q(".tryit-landed")).not.toBeNull();
    expect(m.text()).toContain("Words went to the wrong place?");
    await press(m, "Get started");
    expect(m.commands("complete_onboarding")).toHaveLength(1);
    expect(m.commands("record_try_it_finished").map((c) => c.args)).toEqual([
      { firstPress: "under_5", hotkeyChangedTo: "none", endedBy: "dictation" },
    ]);
    expect(m.commands("plugin:window|close")).toHaveLength(1);
  });

  it("words sent while another app is in front say so", async () => {
    const m = await toTryIt();
    m.focus.dispatchEvent(new Event("blur"));
    m.mock.emit("transcript", { text: "hello" });
    await flush();
    expect(m.text()).toContain("Your words went to another app. Click in the box and try again");
  });

  it("an Fn hotkey not heard for 10 s lights the tip; the chooser preselects OptionDouble", async () => {
    const m = await toTryIt({
      get_secrets_summary: () => ({ hotkey: "FnTap", paste_hotkey: "", audio_input: "", default_hotkey: "FnTap" }),
    });
    await flush(9_000);
    expect(m.q(".wizard-tip")).toBeNull();
    await flush(1_000);
    expect(m.q(".wizard-quiet-lit .wizard-tip")?.textContent).toBe("Fn not working?");
    click(m.q(".wizard-quiet-lit")!);
    await flush();
    expect(m.q<HTMLInputElement>('input[value="OptionDouble"]')?.checked).toBe(true);
  });

  it("where the hotkey cannot hear Fn the chooser offers no Fn preset, even for an Fn hotkey", async () => {
    const m = await toTryIt({
      get_secrets_summary: () => ({ hotkey: "FnTap", paste_hotkey: "", audio_input: "", default_hotkey: "FnTap", fn_key: false }),
    });
    await press(m, "Change hotkey");
    expect(m.q('input[value="FnTap"]')).toBeNull();
    expect(m.q<HTMLInputElement>('input[value="OptionDouble"]')?.checked).toBe(true);
  });

  it("a failed hotkey save in the chooser says so", async () => {
    const m = await toTryIt({ set_recording_hotkey: () => Promise.reject("refused") });
    await press(m, "Change hotkey");
    const cmd = m.q<HTMLInputElement>('input[value="CmdDouble"]')!;
    cmd.checked = true;
    cmd.dispatchEvent(new Event("change", { bubbles: true }));
    await flush();
    await press(m, "Use this key");
    expect(m.text()).toContain("Your hotkey could not be saved. Try again.");
  });

  it("a serving backend gets no model choice; one that does not serve gets the preferred model", async () => {
    const m = await toTryIt();
    expect(m.commands("set_onboarding_model")).toHaveLength(0);
    m.unmount();
    mounted = null;
    const n = await toTryIt({
      models_catalog: () => ({ backend_serving: false, models: [{ key: "parakeet-tdt-0.6b-v3-8bit", installed: false, downloadable: true }] }),
    });
    expect(n.commands("set_onboarding_model").map((c) => c.args)).toEqual([{ key: "parakeet-tdt-0.6b-v3-8bit" }]);
    expect(n.text()).toContain("Almost ready");
    expect(n.text()).toContain("Your dictation model is still downloading.");
  });

  it('"clear:" drops the local download state and shows the download failure', async () => {
    const m = await toTryIt({
      models_catalog: () => ({ backend_serving: false, models: [{ key: "parakeet-tdt-0.6b-v3-8bit", installed: false, downloadable: true }] }),
      set_onboarding_model: () => "clear:not_downloadable",
    });
    expect(m.text()).toContain("The model download did not finish.");
    expect(m.button("Retry download")).toBeTruthy();
  });

  it("a skip before the model is ready completes setup, sends no report and closes", async () => {
    const m = await toTryIt({
      models_catalog: () => ({ backend_serving: false, models: [{ key: "parakeet-tdt-0.6b-v3-8bit", installed: true, downloadable: true }] }),
      complete_onboarding: () => Promise.reject("disk"),
    });
    expect(m.text()).toContain("Your dictation model is loading.");
    await press(m, "Skip for now");
    expect(m.commands("complete_onboarding")).toHaveLength(1);
    expect(m.commands("record_try_it_finished")).toHaveLength(0);
    expect(m.commands("plugin:window|close")).toHaveLength(1);
  });

  it("a catalog that never loads shows its text after a restart", async () => {
    const m = await toTryIt({ models_catalog: () => Promise.reject("down") });
    expect(m.commands("restart_inference")).toHaveLength(1);
    expect(m.text()).toContain("Models did not load. Try again.");
  });

  it("a network download failure offers Retry download with its body", async () => {
    const m = await toTryIt({
      models_catalog: () => ({ backend_serving: false, models: [{ key: "parakeet-tdt-0.6b-v3-8bit", installed: false, downloadable: true }] }),
    });
    m.mock.emit("model_download_progress", { key: "parakeet-tdt-0.6b-v3-8bit", phase: "error", message: "[Errno 61] refused" });
    await flush();
    expect(m.text()).toContain("Brindor could not reach the download server.");
  });
});

describe("the Try it lede", () => {
  it.each<[string, string]>([
    ["OptionDouble", "Tap Alt twice to start dictating. Tap Alt twice again to stop"],
    ["Control+Option", "Tap Alt+Super once and speak. Tap Alt+Super again to see your words"],
  ])("%s reads %s", async (hotkey, text) => {
    const m = await toTryIt({ get_secrets_summary: () => ({ hotkey, paste_hotkey: "", audio_input: "", default_hotkey: "OptionDouble" }) });
    expect(m.q(".setup-lede")?.textContent).toBe(text);
  });
});
