import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createMockBridge, setBridge } from "../src/bridge";
import { SettingsView } from "../src/views/settings/SettingsView";
import type { PaneViewProps } from "../src/views/settings/pane_views";
import { Section } from "../src/views/settings/section";
import type { SettingsStore } from "../src/views/settings/settings_store";
import {
  LOAD_ORDER,
  leave,
  mountSettings,
  settingsCommands,
  settle,
  typeInto,
  type Mounted,
} from "./settings_helpers";

let mounted: Mounted | null = null;
let warnings: unknown[][] = [];

beforeEach(() => {
  warnings = [];
  vi.spyOn(console, "warn").mockImplementation((...args) => void warnings.push(args));
});

afterEach(() => {
  mounted?.unmount();
  mounted = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
  localStorage.clear();
});

const warned = (prefix: string) => warnings.some((w) => String(w[0]).startsWith(prefix));

async function mount(...args: Parameters<typeof mountSettings>) {
  mounted = await mountSettings(...args);
  return mounted;
}

function sidebarItem(m: Mounted, pane: string) {
  return m.q<HTMLButtonElement>(`.settings-sidebar-item[data-pane="${pane}"]`)!;
}

describe("the settings frame", () => {
  it("loads in order, then fits to 880 x 728, centres, shows and focuses", async () => {
    const m = await mount("?window=settings&pane=general");
    const reads = m.commands().filter((c) => LOAD_ORDER.includes(c));
    expect(reads).toEqual(LOAD_ORDER);
    expect(m.commands("plugin:window|")).toEqual([
      "plugin:window|is_fullscreen",
      "plugin:window|current_monitor",
      "plugin:window|set_size",
      "plugin:window|center",
      "plugin:window|show",
      "plugin:window|set_focus",
    ]);
    expect(m.mock.calls.find((c) => c.command === "plugin:window|set_size")?.args).toEqual({ width: 880, height: 728 });
    expect(m.q(".settings-window .settings-titlestrip[data-shell-drag-region]")).not.toBeNull();
    expect(m.q("main.setup.settings-panel form nav.settings-sidebar")?.getAttribute("aria-label")).toBe("Settings");
    expect(m.q("#settings-pane-general h1")?.textContent).toBe("General");
  });

  it("keeps going past failed reads, each warned with its command's name", async () => {
    const m = await mount("?window=settings", {
      get_display_name: () => Promise.reject("disk"),
      get_launch_at_login: () => Promise.reject("nope"),
    });
    expect(warned("get_display_name failed:")).toBe(true);
    expect(warned("get_launch_at_login failed:")).toBe(true);
    expect(m.commands()).toContain("models_catalog");
    expect(m.q<HTMLInputElement>("#settings-name input")?.value).toBe("");
    expect(m.commands()).toContain("plugin:window|show");
  });

  it.each([
    ["a failed monitor read", "plugin:window|current_monitor", "settings window: fit failed", true],
    ["a failed show", "plugin:window|show", "settings window: show failed", false],
  ])("warns on %s", async (_what, command, warning, shows) => {
    const m = await mount("?window=settings", { [command]: () => Promise.reject("no") });
    expect(warned(warning)).toBe(true);
    expect(m.commands().includes("plugin:window|show")).toBe(true);
    expect(m.commands().includes("plugin:window|set_focus")).toBe(shows);
  });

  it("shows a slow load at 1.5 s as it is and never resizes it", async () => {
    vi.useFakeTimers();
    const slow = () => new Promise((resolve) => setTimeout(() => resolve({ has_api_key: false }), 2000));
    const m = await mount("?window=settings", { get_secrets_summary: slow }, undefined, false);
    await act(async () => void (await vi.advanceTimersByTimeAsync(1400)));
    expect(m.commands("plugin:window|show")).toEqual([]);
    await act(async () => void (await vi.advanceTimersByTimeAsync(150)));
    expect(m.commands("plugin:window|")).toEqual([
      "plugin:window|is_fullscreen",
      "plugin:window|show",
      "plugin:window|set_focus",
    ]);
    await act(async () => void (await vi.advanceTimersByTimeAsync(3000)));
    expect(m.commands()).toContain("get_rivozuv_engine");
    expect(m.commands("plugin:window|")).toEqual([
      "plugin:window|is_fullscreen",
      "plugin:window|show",
      "plugin:window|set_focus",
    ]);
  });

  it("hides the drag strip in full screen", async () => {
    const m = await mount("?window=settings", { "plugin:window|is_fullscreen": () => true });
    expect(m.q(".settings-titlestrip")).toBeNull();
  });

  it.each([
    ["a release build with the local engine", false, "local", "general", false],
    ["a release build with the cloud engine", false, "cloud", "rivozuv", true],
  ])("opens Rivozuv on %s as %s", async (_what, dev, engine, shown, listed) => {
    const m = await mount("?window=settings&pane=rivozuv", {
      is_dev_build: () => dev,
      get_rivozuv_engine: () => engine,
    });
    expect(m.q(`#settings-pane-${shown}`)).not.toBeNull();
    expect(m.q('.settings-sidebar-item[data-pane="rivozuv"]') !== null).toBe(listed);
    expect(m.commands()).not.toContain("get_hardware_profile");
  });

  it("reads the memory in developer builds and lists Rivozuv from 8 GB", async () => {
    const m = await mount("?window=settings", {
      is_dev_build: () => true,
      get_hardware_profile: () => ({ chip: "x86_64", ram_gb: 8 }),
    });
    expect(m.commands().indexOf("get_hardware_profile")).toBeGreaterThan(m.commands().indexOf("get_rivozuv_engine"));
    expect(m.q('.settings-sidebar-item[data-pane="rivozuv"]')).not.toBeNull();
  });

  it("a settings_pane request for trash cancels the open confirmation and opens trash at its top", async () => {
    let held: SettingsStore | null = null;
    const privacy = ({ store, state }: PaneViewProps) => {
      held = store;
      return (
        <Section id="usage" title="Usage statistics" status={state.status}>
          {state.confirming === "clear_usage" && <p class="confirm">Clear usage data?</p>}
        </Section>
      );
    };
    const m = await mount("?window=settings&pane=privacy", {}, { privacy });
    act(() => held!.set({ confirming: "clear_usage", capturing: true, acknowledgements: true }));
    expect(m.q(".confirm")).not.toBeNull();
    const main = m.q(".settings-main")!;
    main.scrollTop = 300;
    act(() => m.mock.emit("settings_pane", "trash"));
    expect(m.q("#settings-pane-trash")).not.toBeNull();
    expect(main.scrollTop).toBe(0);
    expect(held!.state).toMatchObject({ confirming: null, capturing: false, acknowledgements: false });
    act(() => m.mock.emit("settings_pane", "nonsense"));
    expect(m.q("#settings-pane-trash")).not.toBeNull();
  });

  it("a microphone request opens Sound and scrolls its microphone section 16 px below the top", async () => {
    const picker = vi.fn();
    const sound = ({ state }: PaneViewProps) => (
      <Section id="microphone" title="Microphone" status={state.status}>
        <select onFocus={picker} />
      </Section>
    );
    const m = await mount("?window=settings&pane=general", {}, { sound });
    const main = m.q(".settings-main")!;
    main.scrollTop = 40;
    vi.spyOn(main, "getBoundingClientRect").mockReturnValue({ top: 100 } as DOMRect);
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      return { top: this.id === "settings-microphone" ? 400 : 0 } as DOMRect;
    });
    act(() => m.mock.emit("settings_pane", "sound.microphone"));
    await settle();
    expect(sidebarItem(m, "sound").classList.contains("selected")).toBe(true);
    // Selected (scrolled to 0), then the section's top 300 px down less the 16 px gap.
    expect(main.scrollTop).toBe(284);
    expect(picker).toHaveBeenCalledTimes(1);
  });

  it("keeps the status line when the selected item is clicked again and clears it on another pane", async () => {
    const m = await mount("?window=settings", { set_display_name: () => Promise.reject("locked") });
    const field = m.q<HTMLInputElement>("#settings-name input")!;
    typeInto(field, "Bea");
    leave(field);
    await settle();
    const status = () => m.q(".settings-status")?.textContent ?? null;
    expect(status()).toBe("Name not saved. Try again.");
    act(() => sidebarItem(m, "general").click());
    expect(status()).toBe("Name not saved. Try again.");
    act(() => sidebarItem(m, "sound").click());
    expect(status()).toBeNull();
  });

  it("draws a status anchored in another pane at the foot of the shown one", async () => {
    let held: SettingsStore | null = null;
    const m = await mount("?window=settings&pane=about", {}, { about: ({ store }) => ((held = store), null) });
    act(() => held!.set({ status: { error: "", ok: "Saved.", section: "microphone" } }));
    const line = m.q("#settings-pane-about > .settings-status.ok");
    expect(line?.textContent).toBe("Saved.");
  });

  it("a focus refresh reloads every value and keeps a typed name", async () => {
    let name = "Ann";
    let warm = false;
    const m = await mount("?window=settings", { get_display_name: () => name, get_keep_warm_plugged: () => warm });
    const field = m.q<HTMLInputElement>("#settings-name input")!;
    typeInto(field, "Annabel");
    await settle();
    name = "Changed elsewhere";
    warm = true;
    act(() => void m.focus.dispatchEvent(new Event("focus")));
    await settle();
    expect(m.commands().filter((c) => c === "get_display_name")).toHaveLength(2);
    expect(m.q<HTMLInputElement>("#settings-name input")!.value).toBe("Annabel");
    expect(m.q<HTMLInputElement>("#settings-model input[role=switch]")!.checked).toBe(true);
    expect(m.q('.settings-sidebar-item.selected')?.getAttribute("data-pane")).toBe("general");
  });

  it("closing saves the typed name first, then lets the window go", async () => {
    const m = await mount("?window=settings");
    typeInto(m.q<HTMLInputElement>("#settings-name input")!, "Cleo");
    await settle();
    act(() => m.mock.emit("window_close_requested", null));
    await settle();
    const tail = m.commands().filter((c) => c === "set_display_name" || c === "plugin:window|destroy");
    expect(tail).toEqual(["set_display_name", "plugin:window|destroy"]);
    expect(m.mock.calls.find((c) => c.command === "set_display_name")?.args).toEqual({ name: "Cleo" });
  });

  it("closing after a failed flush warns and still closes", async () => {
    let held: SettingsStore | null = null;
    const m = await mount(
      "?window=settings&pane=advanced",
      { set_clipboard_restore_delay_ms: () => Promise.reject("disk full") },
      { advanced: ({ store }) => ((held = store), null) },
    );
    act(() => held!.set({ delayDraft: "750" }));
    act(() => m.mock.emit("window_close_requested", null));
    await settle();
    expect(m.mock.calls.find((c) => c.command === "set_clipboard_restore_delay_ms")?.args).toEqual({ value: 750 });
    expect(warned("flush-on-close failed:")).toBe(true);
    expect(m.commands()).toContain("plugin:window|destroy");
  });
});

describe("the setup mode of the same view", () => {
  it("loads the same state for the setup content and leaves the window alone", async () => {
    const mock = createMockBridge(settingsCommands());
    setBridge(mock);
    const root = document.createElement("div");
    document.body.appendChild(root);
    render(
      <SettingsView
        mode="setup"
        search="?window=setup"
        setup={(store) => <p class="setup-name">{store.state.displayName}</p>}
      />,
      root,
    );
    await settle();
    expect(root.querySelector(".setup-name")?.textContent).toBe("Ann");
    expect(root.querySelector(".settings-sidebar")).toBeNull();
    expect(mock.calls.map((c) => c.command).filter((c) => c.startsWith("plugin:window|"))).toEqual([]);
    render(null, root);
    root.remove();
    setBridge(null);
  });
});
