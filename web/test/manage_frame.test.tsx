import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createMockBridge, setBridge, type MockBridge, type MockCommand } from "../src/bridge";
import { ManageFrame } from "../src/views/manage/ManageFrame";
import type { FrameOffer } from "../src/views/manage/tab_mounts";

async function settle(rounds = 3) {
  for (let i = 0; i < rounds; i++) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }
}

const INSTALLED = { models: [{ key: "parakeet-tdt-0.6b-v3-8bit", installed: true }], llm: [], aligners: [] };
const NONE_INSTALLED = { models: [{ key: "parakeet-tdt-0.6b-v3-8bit", installed: false }], llm: [], aligners: [] };

function baseCommands(over: Record<string, MockCommand> = {}): Record<string, MockCommand> {
  return {
    is_dev_build: () => false,
    get_rivozuv_engine: () => ({ engine: "local", cloud_consent: false }),
    degraded_status: () => null,
    microphone_authorization_status: () => "authorized",
    models_catalog: () => INSTALLED,
    model_downloads_snapshot: () => [],
    get_hardware_profile: () => ({ chip: "Test CPU", ram_gb: 16 }),
    open_manage: () => null,
    "plugin:window|is_fullscreen": () => false,
    "plugin:window|set_theme": () => null,
    ...over,
  };
}

describe("the manage frame", () => {
  let root: HTMLElement;
  let mock: MockBridge;
  let seen: { help: FrameOffer | null };
  const mounts = {
    help: (active: boolean, offer: FrameOffer) => {
      seen.help = offer;
      return <p class="probe-help" data-active={String(active)} data-focus={offer.reportFocus} data-start={offer.reportStart ?? ""} />;
    },
  };

  beforeEach(() => {
    root = document.createElement("div");
    document.body.appendChild(root);
    seen = { help: null };
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    setBridge(null);
    vi.useRealTimers();
  });

  async function draw(search: string, commands: Record<string, MockCommand> = {}) {
    mock = createMockBridge(baseCommands(commands));
    setBridge(mock);
    await act(() => render(<ManageFrame search={search} mounts={mounts} />, root));
    await settle();
  }

  const shownTab = () => root.querySelector(".manage-tab:not([hidden])")?.getAttribute("data-tab");
  const activeNav = () => [...root.querySelectorAll(".manage-nav-item.active")].map((b) => b.getAttribute("data-tab"));
  const banners = () => [...root.querySelectorAll(".manage-banner")].map((b) => b.getAttribute("data-kind"));
  const calls = (command: string) => mock.calls.filter((c) => c.command === command);

  it.each([
    ["?window=manage&tab=insights", "stats", 0],
    ["?window=manage&tab=report", "help", 1],
    ["?window=manage&tab=recordings", "home", 0],
    ["?window=manage&tab=bogus", "home", 0],
    ["?window=manage", "home", 0],
  ])("opens %s on %s with the report focus at %d", async (search, tab, focus) => {
    await draw(search);
    expect(shownTab()).toBe(tab);
    expect(activeNav()).toEqual([tab]);
    expect(seen.help?.reportFocus).toBe(focus);
  });

  it("mounts every tab once and only hides them; Meetings only in developer builds, with its live dot", async () => {
    await draw("?window=manage", {
      is_dev_build: () => true,
      recordings_live_state: () => ({ id: "m1", ended_reason: null }),
    });
    const tabs = [...root.querySelectorAll(".manage-tab")].map((t) => t.getAttribute("data-tab"));
    expect(tabs).toEqual(["home", "recordings", "stats", "dictionary", "snippets", "models", "help"]);
    expect(root.querySelectorAll(".manage-tab[hidden]")).toHaveLength(6);
    expect(root.querySelector('.manage-nav-item[data-tab="recordings"] i.manage-recdot')).not.toBeNull();
    expect(root.querySelectorAll(".manage-sidebar-bottom .manage-nav-item")).toHaveLength(3);
    // An event after the answer wins; a stopped recording drops the dot.
    await act(() => mock.emit("recordings_live_state", { ended_reason: "stopped" }));
    expect(root.querySelector(".manage-recdot")).toBeNull();

    const help = root.querySelector('.manage-tab[data-tab="help"]');
    (root.querySelector('.manage-nav-item[data-tab="help"]') as HTMLButtonElement).click();
    await settle();
    expect(shownTab()).toBe("help");
    expect(root.querySelector('.manage-tab[data-tab="help"]')).toBe(help);
    (root.querySelector('.manage-nav-item[data-tab="settings"]') as HTMLButtonElement).click();
    await settle();
    expect(shownTab()).toBe("help");
    expect(calls("open_manage").at(-1)?.args).toEqual({ tab: "settings" });
  });

  it("leaves Meetings out of a release build and ignores a switch to it", async () => {
    await draw("?window=manage&tab=stats");
    expect(root.querySelector('[data-tab="recordings"]')).toBeNull();
    expect(calls("recordings_live_state")).toHaveLength(0);
    await act(() => mock.emit("switch_tab", "recordings"));
    expect(shownTab()).toBe("stats");
  });

  it("routes switch_tab names: trash keeps the tab and asks the settings window for its pane", async () => {
    await draw("?window=manage&tab=models");
    await act(() => mock.emit("switch_tab", "trash"));
    await settle();
    expect(shownTab()).toBe("models");
    expect(calls("open_manage").map((c) => c.args)).toEqual([{ tab: "settings:trash" }]);
    await act(() => mock.emit("switch_tab", "history"));
    expect(shownTab()).toBe("home");
    await act(() => mock.emit("switch_tab", "metrics"));
    expect(shownTab()).toBe("stats");
    await act(() => mock.emit("switch_tab", "nonsense"));
    expect(shownTab()).toBe("stats");
  });

  it("a settings name in the address still asks for the settings window and shows Dictation", async () => {
    await draw("?window=manage&tab=settings:sound");
    expect(shownTab()).toBe("home");
    expect(calls("open_manage").map((c) => c.args)).toEqual([{ tab: "settings:sound" }]);
  });

  it("two report events focus the form twice and clear a model request's start text", async () => {
    await draw("?window=manage", { "plugin:app|version": () => "0.3.11" });
    await act(() => seen.help!.requestModel());
    await settle();
    expect(shownTab()).toBe("help");
    expect(seen.help?.reportFocus).toBe(1);
    expect(seen.help?.reportStart).toBe("Model request (Brindor 0.3.11, Test CPU, 16 GB): ");
    await act(() => mock.emit("switch_tab", "report"));
    expect(seen.help?.reportFocus).toBe(2);
    expect(seen.help?.reportStart).toBeNull();
    await act(() => mock.emit("switch_tab", "report"));
    expect(seen.help?.reportFocus).toBe(3);
  });

  it("shows accessibility and microphone banners, accessibility first, and no model banner", async () => {
    await draw("?window=manage", {
      degraded_status: () => "accessibility",
      microphone_authorization_status: () => "denied",
      models_catalog: () => NONE_INSTALLED,
    });
    expect(banners()).toEqual(["accessibility", "microphone"]);
    expect(root.querySelector('[data-kind="accessibility"] summary')?.textContent).toBe("How to grant it");
    await act(() => mock.emit("degraded_changed", "something_else"));
    await settle();
    expect(banners()).toEqual(["model"]);
  });

  it("keeps a change announced while its status question was out over the question's older answer", async () => {
    let answer: ((kind: string) => void) | null = null;
    await draw("?window=manage", {
      degraded_status: () => (answer === null ? null : new Promise((resolve) => (answer = resolve))),
    });
    answer = () => {};
    await act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    await act(() => mock.emit("degraded_changed", "hotkey_refused"));
    await settle();
    expect(banners()).toEqual(["hotkey_refused"]);
    answer("accessibility");
    await settle();
    expect(banners()).toEqual(["hotkey_refused"]);
  });

  it("brings a dismissed model banner back after a model is installed and deleted", async () => {
    let catalog: unknown = NONE_INSTALLED;
    await draw("?window=manage", { models_catalog: () => catalog });
    expect(banners()).toEqual(["model"]);
    (root.querySelector('[aria-label="Dismiss"]') as HTMLButtonElement).click();
    await settle();
    expect(banners()).toEqual([]);
    catalog = INSTALLED;
    await act(() => mock.emit("model_download_progress", { key: "parakeet-tdt-0.6b-v3-8bit", phase: "done" }));
    await settle();
    expect(banners()).toEqual([]);
    catalog = NONE_INSTALLED;
    await act(() => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect(banners()).toEqual(["model"]);
  });

  it("shows the downloading banner while a download runs and drops back to the model banner on pause", async () => {
    await draw("?window=manage", {
      models_catalog: () => NONE_INSTALLED,
      model_downloads_snapshot: () => [{ key: "parakeet-tdt-0.6b-v3-8bit", phase: "downloading", pct: 10 }],
    });
    expect(banners()).toEqual(["model_downloading"]);
    expect(root.querySelector(".manage-banner-headline")?.textContent).toBe("Your dictation model is still downloading, 10%");
    await act(() => mock.emit("model_download_progress", { key: "parakeet-tdt-0.6b-v3-8bit", phase: "downloading", pct: 55.5 }));
    expect(root.querySelector(".manage-banner-headline")?.textContent).toBe("Your dictation model is still downloading, 56%");
    await act(() => mock.emit("model_download_progress", { key: "parakeet-tdt-0.6b-v3-8bit", phase: "paused", pct: 55.5 }));
    expect(banners()).toEqual(["model"]);
    (root.querySelector(".manage-banner-action") as HTMLButtonElement).click();
    await settle();
    expect(shownTab()).toBe("models");
  });

  it("keeps the banners as they were when their inputs fail", async () => {
    let fail = false;
    await draw("?window=manage", {
      degraded_status: () => (fail ? Promise.reject("x") : "hotkey_refused"),
      models_catalog: () => (fail ? Promise.reject("x") : INSTALLED),
    });
    expect(banners()).toEqual(["hotkey_refused"]);
    fail = true;
    await act(() => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect(banners()).toEqual(["hotkey_refused"]);
  });

  it.each([
    ["hotkey_refused", "plugin:process|restart", {}, "Brindor could not relaunch itself. Choose Quit from the Brindor icon in the panel's tray, then open Brindor again."],
    ["accessibility", "plugin:process|restart", {}, "Brindor could not relaunch itself. Choose Quit from the Brindor icon in the panel's tray, then open Brindor again."],
    ["microphone", "plugin:process|restart", {}, "Brindor could not relaunch itself. Choose Quit from the Brindor icon in the panel's tray, then open Brindor again."],
  ])("shows the failure of the %s banner's action inside it", async (kind, command, args, text) => {
    await draw("?window=manage", { degraded_status: () => kind, [command]: () => Promise.reject("no") });
    (root.querySelector(".manage-banner-action") as HTMLButtonElement).click();
    await settle();
    expect(calls(command).map((c) => c.args)).toEqual([args]);
    expect(root.querySelector(".manage-banner-failure")?.textContent).toBe(text);
  });

  it("starts nothing on a tick while the scheduled run it started is awaited", async () => {
    let finish: (value: unknown) => void = () => {};
    await draw("?window=manage", {
      is_dev_build: () => true,
      recordings_live_state: () => null,
      get_rivozuv_enabled: () => true,
      get_rivozuv_engine: () => ({ engine: "cloud", cloud_consent: true }),
      run_vocab_discovery: () => new Promise((resolve) => (finish = resolve)),
    });
    const nonces: number[] = [];
    const probe = () => nonces.push(seen.help!.vocabNonce);
    await act(() => mock.emit("rivozuv_tick", null));
    await settle();
    await act(() => mock.emit("rivozuv_tick", null));
    await settle();
    expect(calls("run_vocab_discovery").map((c) => c.args)).toEqual([{ silent: true, trigger: "tick" }]);
    probe();
    await act(async () => finish({ result: { candidates: [] } }));
    await settle();
    probe();
    expect(nonces).toEqual([0, 1]);
  });

  it("does not follow ticks in a release build with the local engine", async () => {
    await draw("?window=manage");
    expect(mock.listenerCount("rivozuv_tick")).toBe(0);
  });

  it("draws the title strip unless the window is in full screen", async () => {
    await draw("?window=manage");
    expect(root.querySelectorAll(".manage-titlestrip [data-shell-drag-region]")).toHaveLength(2);
    render(null, root);
    await draw("?window=manage", { "plugin:window|is_fullscreen": () => true });
    expect(root.querySelector(".manage-titlestrip")).toBeNull();
  });

  it("tours the twelve degraded steps in both appearances and restores the state on Escape", async () => {
    await draw("?window=manage", {
      is_dev_build: () => true,
      recordings_live_state: () => null,
      get_ui_prefs: () => ({ appearance: "light", labeling: true, hud_anchor: "top-left" }),
      dev_degraded_override: () => null,
      set_ui_prefs: () => null,
    });
    const key = (init: KeyboardEventInit) => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", init)));
    await key({ key: "D", ctrlKey: true, shiftKey: true });
    await settle();
    expect(root.querySelector(".degraded-tour-chip")?.textContent).toBe("Tour 1 of 12 · Space next · Esc end");
    for (let i = 0; i < 6; i++) await key({ key: " " });
    await settle();
    expect(root.querySelector(".degraded-tour-chip")?.textContent).toBe("Tour 7 of 12 · Space next · Esc end");
    await key({ key: "Escape" });
    await settle();
    expect(root.querySelector(".degraded-tour-chip")).toBeNull();
    expect(calls("dev_degraded_override").map((c) => c.args.kind)).toEqual([
      "accessibility",
      "accessibility",
      "accessibility_restart",
      "hotkey_refused",
      "microphone",
      null,
      "accessibility",
      null,
    ]);
    const looks = calls("set_ui_prefs").map((c) => c.args);
    expect(looks.slice(0, 6).every((a) => a.appearance === "light")).toBe(true);
    expect(looks[6]).toEqual({ appearance: "dark", labeling: true, hudAnchor: "top-left" });
    expect(looks.at(-1)).toEqual({ appearance: "light", labeling: true, hudAnchor: "top-left" });
  });

  it("forces the step's banner flags during the tour", async () => {
    await draw("?window=manage", {
      is_dev_build: () => true,
      recordings_live_state: () => null,
      get_ui_prefs: () => ({ appearance: "dark" }),
      dev_degraded_override: () => null,
      set_ui_prefs: () => null,
    });
    await act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "d", metaKey: true, shiftKey: true })));
    await settle();
    // Five presses before any render: each still moves one step.
    await act(() => {
      for (let i = 0; i < 5; i++) window.dispatchEvent(new KeyboardEvent("keydown", { key: " " }));
    });
    await settle();
    expect(banners()).toEqual(["model"]);
  });
});
