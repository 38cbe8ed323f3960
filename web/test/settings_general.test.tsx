import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { MockCommand } from "../src/bridge";
import { SWITCH_ON_INSTALL_KEY } from "../src/views/settings/general/install_note";
import { PARAKEET, QWEN, choose, leave, mountSettings, settle, toggle, typeInto, type Mounted } from "./settings_helpers";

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
  localStorage.clear();
});

async function general(overrides: Record<string, MockCommand> = {}) {
  mounted = await mountSettings("?window=settings&pane=general", overrides);
  return mounted;
}

const nameField = (m: Mounted) => m.q<HTMLInputElement>("#settings-name input")!;
const picker = (m: Mounted) => m.q<HTMLSelectElement>(".settings-model-picker")!;
const keepWarm = (m: Mounted) => m.q<HTMLInputElement>("#settings-model input[role=switch]")!;
const launch = (m: Mounted) => m.q<HTMLInputElement>("#settings-startup input[role=switch]")!;
const status = (m: Mounted) => m.q(".settings-status");
const sent = (m: Mounted, command: string) => m.mock.calls.filter((c) => c.command === command).map((c) => c.args);
const buttonNamed = (m: Mounted, text: string) =>
  [...m.root.querySelectorAll("button")].find((b) => b.textContent === text) ?? null;

function setLanguage(code: string) {
  vi.spyOn(navigator, "language", "get").mockReturnValue(code);
}

describe("the name", () => {
  it.each([
    ["unchanged", "Ann"],
    ["changed only by surrounding spaces", "  Ann \t"],
  ])("sends nothing when %s", async (_what, typed) => {
    const m = await general();
    typeInto(nameField(m), typed);
    leave(nameField(m));
    await settle();
    expect(sent(m, "set_display_name")).toEqual([]);
  });

  it("sends the normalised name on leaving and shows the name the system stored", async () => {
    const m = await general({ set_display_name: () => "Bea Lee" });
    const field = nameField(m);
    expect(field.maxLength).toBe(40);
    expect(field.placeholder).toBe("Your name");
    typeInto(field, "  Bea   Lee ");
    leave(field);
    await settle();
    expect(sent(m, "set_display_name")).toEqual([{ name: "Bea Lee" }]);
    expect(nameField(m).value).toBe("Bea Lee");
  });

  it("goes back to the saved name when the save fails, with the status line on its card", async () => {
    const m = await general({ set_display_name: () => Promise.reject("locked") });
    typeInto(nameField(m), "Bea");
    leave(nameField(m));
    await settle();
    expect(nameField(m).value).toBe("Ann");
    expect(m.q("#settings-name-body > .settings-status.error")?.textContent).toBe("Name not saved. Try again.");
    expect(warnings.some((w) => w[0] === "display name save failed:" && w[1] === "locked")).toBe(true);
  });

  it("shows markup in a name or a model's name as text", async () => {
    const odd = { ...PARAKEET, key: "odd-model", display_name: "<i>Odd</i>" };
    const m = await general({ get_display_name: () => "<b>Ann</b>", models_catalog: () => ({ models: [odd] }) });
    expect(nameField(m).value).toBe("<b>Ann</b>");
    expect(picker(m).options[0].textContent).toBe("<i>Odd</i>");
    expect(m.root.querySelector("b, i")).toBeNull();
  });
});

describe("the model section", () => {
  it("shows the picker, the languages row and its sheet", async () => {
    const m = await general();
    expect([...picker(m).options].map((o) => o.textContent)).toEqual(["Parakeet"]);
    expect(m.q(".settings-languages-row")?.textContent).toContain("Auto-detected by Parakeet");
    expect(m.q(".settings-languages-count")?.textContent).toBe("25 languages");
    const seeAll = buttonNamed(m, "See All")!;
    act(() => seeAll.click());
    const sheet = m.q("[role=dialog]")!;
    expect(sheet.querySelector("h2")?.textContent).toBe("Parakeet languages");
    expect(sheet.textContent).toContain("Parakeet detects these 25 languages on its own");
    expect([...sheet.querySelectorAll("ul")].map((u) => u.children.length)).toEqual([9, 9, 7]);
    expect(document.activeElement?.textContent).toBe("Done");
    act(() => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(m.q("[role=dialog]")).toBeNull();
    expect(document.activeElement).toBe(seeAll);
  });

  it("switches to a picked model with its own tier and reloads the selection and the catalog", async () => {
    const other = { ...PARAKEET, key: "whisper-base", display_name: "Whisper", tier: "", active: false, default: false };
    const m = await general({ models_catalog: () => ({ models: [PARAKEET, other] }) });
    const before = m.commands().length;
    choose(picker(m), "whisper-base");
    await settle();
    expect(sent(m, "select_backend")).toEqual([{ backend: "mlx_local", tier: "fast", modelKey: "whisper-base" }]);
    expect(m.commands().slice(before)).toEqual(["select_backend", "get_backend_selection", "models_catalog"]);
  });

  it("lists the cloud entry first while the cloud engine is in use", async () => {
    const m = await general({ get_backend_selection: () => ({ backend: "cohere_api", tier: "fast", model_key: "" }) });
    expect(picker(m).options[0].textContent).toBe("Experimental cloud transcription");
    expect(picker(m).selectedIndex).toBe(0);
    expect(m.q(".settings-languages-row")).toBeNull();
  });

  it("opens the manage window's models tab", async () => {
    const m = await general();
    act(() => (m.q<HTMLAnchorElement>(".settings-link")!).click());
    await settle();
    expect(sent(m, "open_manage")).toEqual([{ tab: "models" }]);
  });

  it("reloads the catalog when the sidecar reports running", async () => {
    const m = await general();
    const before = m.commands().filter((c) => c === "models_catalog").length;
    act(() => m.mock.emit("inference_status", { status: "running", message: null }));
    await settle();
    expect(m.commands().filter((c) => c === "models_catalog")).toHaveLength(before + 1);
  });
});

describe("the General pane's error and empty states", () => {
  it("offers a restart while the sidecar is down, and says so when it fails", async () => {
    const m = await general({ restart_inference: () => Promise.reject("spawn failed") });
    act(() => m.mock.emit("inference_status", { status: "down", message: "gone" }));
    expect(m.q(".settings-model-down")?.textContent).toContain("Dictation is unavailable.");
    act(() => buttonNamed(m, "Restart Dictation")!.click());
    await settle();
    expect(sent(m, "restart_inference")).toHaveLength(1);
    expect(m.q(".settings-model-down")?.textContent).toContain("Dictation could not restart. Try again.");
    act(() => m.mock.emit("inference_status", { status: "running", message: null }));
    expect(m.q(".settings-model-down")).toBeNull();
  });

  it("says the model details are loading before the catalog", async () => {
    const m = await general({ models_catalog: () => new Promise(() => {}) });
    expect(m.q(".settings-model-loading")?.textContent).toBe("Loading model details…");
  });

  it("offers a retry when the catalog failed", async () => {
    let fail = true;
    const m = await general({ models_catalog: () => (fail ? Promise.reject("down") : { models: [PARAKEET] }) });
    expect(m.q(".settings-model-failed")?.textContent).toContain(
      "Models did not load. Try again. If it keeps failing, choose Help, then Restart Dictation, from the Brindor icon in the panel's tray.",
    );
    fail = false;
    act(() => buttonNamed(m, "Retry")!.click());
    await settle();
    expect(m.q(".settings-model-failed")).toBeNull();
    expect(picker(m).value).toBe(PARAKEET.key);
  });

  it("disables the picker on Pick a model without an installed model", async () => {
    const m = await general({ models_catalog: () => ({ models: [{ ...PARAKEET, installed: false, active: false }] }) });
    expect(picker(m).disabled).toBe(true);
    // The only entry, disabled, and the picker's value.
    expect([...picker(m).options].map((o) => [o.textContent, o.disabled])).toEqual([["Pick a model", true]]);
    expect(picker(m).value).toBe("");
  });

  it("says a failed switch could not restart dictation", async () => {
    const other = { ...PARAKEET, key: "whisper-base", display_name: "Whisper", active: false, default: false };
    const m = await general({
      models_catalog: () => ({ models: [PARAKEET, other] }),
      select_backend: () => Promise.reject("busy"),
    });
    choose(picker(m), "whisper-base");
    await settle();
    expect(m.q("#settings-model-body > .settings-status.error")?.textContent).toBe("Dictation could not restart. Try again.");
  });

  it("moves keep warm back when its save fails", async () => {
    const m = await general({ set_keep_warm_plugged: () => Promise.reject("no supervisor") });
    toggle(keepWarm(m));
    await settle();
    expect(sent(m, "set_keep_warm_plugged")).toEqual([{ enabled: true }]);
    expect(keepWarm(m).checked).toBe(false);
    expect(status(m)?.textContent).toBe("Keep the model warm setting not saved. Try again.");
  });

  it.each([
    ["needs_approval", "Allow Brindor in Desktop Settings, Autostart"],
    ["write failed", "Launch at login not saved. Try again."],
  ])("launch at login failing with %j says %j and moves back", async (error, text) => {
    const m = await general({ set_launch_at_login: () => Promise.reject(error) });
    toggle(launch(m));
    await settle();
    expect(launch(m).checked).toBe(false);
    expect(m.q("#settings-startup-body > .settings-status.error")?.textContent).toBe(text);
  });

  it("launch at login shows the system's answer", async () => {
    const m = await general({ set_launch_at_login: () => false });
    toggle(launch(m));
    await settle();
    expect(sent(m, "set_launch_at_login")).toEqual([{ enabled: true }]);
    expect(launch(m).checked).toBe(false);
    expect(status(m)).toBeNull();
  });
});

describe("the language suggestion", () => {
  it("suggests Qwen3-ASR for Japanese with the default model, and Not Now holds until the language changes", async () => {
    setLanguage("ja-JP");
    let m = await general({ get_hardware_profile: () => ({ chip: "x", ram_gb: 8 }) });
    const note = () => m.q(".settings-language-note")?.textContent ?? null;
    expect(note()).toContain(
      "Your computer is set to 日本語, which Parakeet does not support. Qwen3-ASR does, but it is much slower.",
    );
    expect(note()).toContain("Your computer has 8 GB of memory; Qwen3-ASR may run slowly on it");
    act(() => buttonNamed(m, "Not Now")!.click());
    expect(note()).toBeNull();
    expect(localStorage.getItem("brindor.languagesNote.dismissedFor")).toBe("ja");
    m.unmount();
    m = mounted = await mountSettings("?window=settings");
    expect(note()).toBeNull();
    m.unmount();
    setLanguage("ko-KR");
    m = mounted = await mountSettings("?window=settings");
    expect(note()).toContain("Your computer is set to 한국어");
  });

  it.each(["nb-NO", "no", "nn"])("never suggests for Norwegian (%s)", async (code) => {
    setLanguage(code);
    const m = await general();
    expect(m.q(".settings-language-note")).toBeNull();
  });

  it("downloads and switches once the model is installed and dictation is idle", async () => {
    setLanguage("ja");
    let catalog = [PARAKEET, QWEN];
    const m = await general({ models_catalog: () => ({ models: catalog }), get_hardware_profile: () => ({ ram_gb: 32 }) });
    act(() => buttonNamed(m, "Download and Switch")!.click());
    await settle();
    expect(sent(m, "download_model")).toEqual([{ key: QWEN.key }]);
    expect(JSON.parse(localStorage.getItem(SWITCH_ON_INSTALL_KEY)!).key).toBe(QWEN.key);
    act(() => m.mock.emit("model_download_progress", { key: QWEN.key, pct: 42.4, phase: "downloading", message: null }));
    expect(m.q(".settings-language-note")?.textContent).toBe(
      "Downloading Qwen3-ASR 1.7B, 42%. Brindor switches when it is ready",
    );
    act(() => m.mock.emit("state_changed", { state: "recording", session_id: "s", elapsed_ms: 0 }));
    catalog = [PARAKEET, { ...QWEN, installed: true }];
    act(() => m.mock.emit("model_download_progress", { key: QWEN.key, pct: 100, phase: "done", message: null }));
    await settle();
    expect(sent(m, "select_backend")).toEqual([]);
    act(() => m.mock.emit("state_changed", { state: "idle", session_id: null, elapsed_ms: null }));
    await settle();
    expect(sent(m, "select_backend")).toEqual([{ backend: "mlx_local", tier: "accurate", modelKey: QWEN.key }]);
    expect(localStorage.getItem(SWITCH_ON_INSTALL_KEY)).toBeNull();
  });

  it("says a failed download was interrupted and offers to try again", async () => {
    setLanguage("ja");
    const m = await general({ get_hardware_profile: () => ({ ram_gb: 32 }) });
    act(() => buttonNamed(m, "Download and Switch")!.click());
    await settle();
    act(() => m.mock.emit("model_download_progress", { key: QWEN.key, pct: null, phase: "error", message: "net" }));
    const note = m.q(".settings-language-note")!;
    expect(note.textContent).toContain("Download interrupted");
    expect(buttonNamed(m, "Try again")).not.toBeNull();
    expect(buttonNamed(m, "Not Now")).not.toBeNull();
    expect(localStorage.getItem(SWITCH_ON_INSTALL_KEY)).toBeNull();
  });

  it("drops a note written 25 hours ago without switching", async () => {
    localStorage.setItem(SWITCH_ON_INSTALL_KEY, JSON.stringify({ key: QWEN.key, at: Date.now() - 25 * 3600 * 1000 }));
    const m = await general({ models_catalog: () => ({ models: [PARAKEET, { ...QWEN, installed: true }] }) });
    expect(sent(m, "select_backend")).toEqual([]);
    expect(localStorage.getItem(SWITCH_ON_INSTALL_KEY)).toBeNull();
  });
});
