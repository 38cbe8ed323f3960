import { act } from "preact/test-utils";
import { vi } from "vitest";

import { createMockBridge, setBridge, type MockBridge, type MockCommand } from "../src/bridge";
import { SetupWindow } from "../src/views/setup/SetupView";
import { settingsCommands } from "./settings_helpers";
import { mountView } from "./support/page";

export const SERVING_CATALOG = {
  backend_serving: true,
  models: [{ key: "parakeet-tdt-0.6b-v3-8bit", installed: true, downloadable: true, active: true, default: true }],
};

export function setupCommands(): Record<string, MockCommand> {
  return {
    ...settingsCommands(),
    get_secrets_summary: () => ({
      has_api_key: false,
      api_key: "",
      hotkey: "OptionDouble",
      paste_hotkey: "Control+Cmd+KeyV",
      audio_input: "",
      default_hotkey: "OptionDouble",
    }),
    is_setup_complete: () => false,
    terms_current_version: () => "2026-11-20-1",
    terms_earlier_honoured: () => ["2026-11-08-2"],
    terms_acceptance: () => null,
    record_terms_acceptance: () => null,
    set_telemetry_enabled: () => null,
    set_telemetry_performance_enabled: () => null,
    accessibility_trusted: () => true,
    microphone_authorization_status: () => "authorized",
    list_audio_inputs: () => [
      { name: "USB Mic", is_default: true, transport: "usb" },
      { name: "Built-in <b>Mic</b>", is_default: false, transport: "built_in" },
    ],
    set_audio_input: () => null,
    models_catalog: () => SERVING_CATALOG,
    model_downloads_snapshot: () => [],
    set_onboarding_model: () => "download",
    set_setup_try_it: () => null,
    set_hotkey_record_hold: () => null,
    set_recording_hotkey: () => null,
    globe_key_usage: () => null,
    complete_onboarding: () => null,
    record_try_it_finished: () => null,
    open_external_url: () => null,
    open_system_settings_privacy: () => null,
    "plugin:window|close": () => null,
  };
}

export interface MountedSetup {
  mock: MockBridge;
  root: HTMLElement;
  focus: EventTarget;
  unmount: () => void;
  commands: (name?: string) => { command: string; args: Record<string, unknown> }[];
  q: <E extends Element = HTMLElement>(selector: string) => E | null;
  text: () => string;
  button: (label: string) => HTMLButtonElement;
}

export async function mountSetup(search = "?window=setup", overrides: Record<string, MockCommand> = {}): Promise<MountedSetup> {
  const mock = createMockBridge({ ...setupCommands(), ...overrides });
  setBridge(mock);
  const focus = new EventTarget();
  const { root, unmount } = mountView(<SetupWindow search={search} focusTarget={focus} />);
  await flush();
  const buttons = () => [...root.querySelectorAll("button")];
  return {
    mock,
    root,
    focus,
    unmount,
    commands: (name) => mock.calls.filter((c) => name === undefined || c.command === name),
    q: (selector) => root.querySelector(selector),
    text: () => root.textContent ?? "",
    button: (label) => {
      const found = buttons().find((b) => (b.textContent ?? "").trim() === label);
      if (!found) throw new Error(`no button "${label}" in: ${buttons().map((b) => b.textContent).join(" | ")}`);
      return found;
    },
  };
}

export function click(button: HTMLElement, detail = 1) {
  button.dispatchEvent(new MouseEvent("click", { bubbles: true, detail }));
}

// Runs the timers due within `ms` (fake timers) and every promise they free.
export async function flush(ms = 0) {
  // Effects scheduled inside one act run when it ends, so a few rounds.
  for (let round = 0; round < 4; round++) {
    await act(async () => {
      for (let i = 0; i < 20; i++) await vi.advanceTimersByTimeAsync(0);
      if (ms > 0 && round === 0) await vi.advanceTimersByTimeAsync(ms);
    });
  }
}

export function useSetupTimers() {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
}
