import { act } from "preact/test-utils";

import { createMockBridge, setBridge, type MockBridge, type MockCommand } from "../src/bridge";
import { SettingsView } from "../src/views/settings/SettingsView";
import type { PaneView } from "../src/views/settings/pane_views";
import type { PaneId } from "../src/views/settings/panes";
import { mountView } from "./support/page";

export const PARAKEET = {
  key: "parakeet-tdt-0.6b-v3-8bit",
  display_name: "Parakeet TDT 0.6B v3",
  tier: "fast",
  default: true,
  installed: true,
  active: true,
};
export const QWEN = {
  key: "qwen3-asr-1.7b-8bit",
  display_name: "Qwen3-ASR 1.7B",
  tier: "accurate",
  default: false,
  installed: false,
  active: false,
};

export function settingsCommands(): Record<string, MockCommand> {
  return {
    is_dev_build: () => false,
    get_secrets_summary: () => ({
      has_api_key: false,
      api_key: "",
      hotkey: "Fn",
      paste_hotkey: "Ctrl+Shift+V",
      audio_input: "",
      default_hotkey: "Fn",
    }),
    get_display_name: () => "Ann",
    get_failure_sound: () => true,
    get_keep_history: () => true,
    get_ui_prefs: () => ({ appearance: "system" }),
    get_telemetry_state: () => ({ enabled: true }),
    get_keep_warm_plugged: () => false,
    get_clipboard_restore_delay_ms: () => 500,
    get_keep_in_clipboard_history: () => false,
    get_language_setting: () => "auto",
    get_launch_at_login: () => false,
    get_connecting_signal: () => true,
    list_audio_inputs: () => [],
    get_backend_selection: () => ({ backend: "mlx_local", tier: "fast", model_key: PARAKEET.key }),
    models_catalog: () => ({ models: [PARAKEET, QWEN] }),
    get_rivozuv_engine: () => "local",
    get_state: () => ({ state: "idle", session_id: null, elapsed_ms: null }),
    set_display_name: ({ name }) => name,
    set_keep_warm_plugged: () => null,
    set_launch_at_login: ({ enabled }) => enabled,
    select_backend: () => null,
    restart_inference: () => null,
    download_model: () => null,
    open_manage: () => null,
    set_hotkey_record_hold: () => null,
    "plugin:window|current_monitor": () => ({
      name: "screen",
      size: { width: 1920, height: 1080 },
      position: { x: 0, y: 0 },
      work_area: { size: { width: 1920, height: 1040 }, position: { x: 0, y: 40 } },
      scale_factor: 1,
    }),
    "plugin:window|set_size": () => null,
    "plugin:window|center": () => null,
    "plugin:window|show": () => null,
    "plugin:window|set_focus": () => null,
    "plugin:window|is_fullscreen": () => false,
    "plugin:window|destroy": () => null,
    "plugin:event|listen": () => 7,
    "plugin:event|unlisten": () => null,
  };
}

export const LOAD_ORDER = [
  "get_secrets_summary",
  "get_display_name",
  "get_failure_sound",
  "get_keep_history",
  "get_ui_prefs",
  "get_telemetry_state",
  "get_keep_warm_plugged",
  "get_clipboard_restore_delay_ms",
  "get_keep_in_clipboard_history",
  "get_language_setting",
  "get_launch_at_login",
  "get_connecting_signal",
  "list_audio_inputs",
  "get_backend_selection",
  "models_catalog",
  "get_rivozuv_engine",
];

export async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

export interface Mounted {
  mock: MockBridge;
  root: HTMLElement;
  focus: EventTarget;
  unmount: () => void;
  commands: (prefix?: string) => string[];
  q: <E extends Element = HTMLElement>(selector: string) => E | null;
  text: () => string;
}

export async function mountSettings(
  search: string,
  overrides: Record<string, MockCommand> = {},
  views?: Partial<Record<PaneId, PaneView>>,
  wait = true,
): Promise<Mounted> {
  const mock = createMockBridge({ ...settingsCommands(), ...overrides });
  setBridge(mock);
  const focus = new EventTarget();
  const { root, unmount } = mountView(<SettingsView mode="settings" search={search} views={views} focusTarget={focus} />);
  if (wait) await settle();
  return {
    mock,
    root,
    focus,
    unmount,
    commands: (prefix = "") => mock.calls.map((c) => c.command).filter((c) => c.startsWith(prefix)),
    q: (selector) => root.querySelector(selector),
    text: () => root.textContent ?? "",
  };
}

export function typeInto(input: HTMLInputElement, value: string) {
  input.value = value;
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

export function leave(input: HTMLElement) {
  input.dispatchEvent(new FocusEvent("blur"));
}

export function toggle(input: HTMLInputElement) {
  input.checked = !input.checked;
  input.dispatchEvent(new Event("change", { bubbles: true }));
}

export function choose(select: HTMLSelectElement, value: string) {
  select.value = value;
  select.dispatchEvent(new Event("change", { bubbles: true }));
}
