import { render } from "preact";
import { act } from "preact/test-utils";
import { vi } from "vitest";

import { createMockBridge, setBridge, type MockBridge, type MockCommand } from "../src/bridge";
import { HudPage, TARGET_ORDER } from "../src/hud/hud_page";

// What the page sends to report its layout, and what it asks when it starts.
export const REPORTS = new Set([
  "set_hud_mode",
  "set_hud_click_targets",
  "set_hud_banner_size",
  "hud_record_rendered",
  "hud_state_received",
  "hud_ping_ack",
  "get_state",
  "degraded_status",
  "inference_status",
]);

export interface Hud {
  mock: MockBridge;
  root: HTMLElement;
  emit(event: string, payload: unknown): Promise<void>;
  advance(ms: number): Promise<void>;
  click(button: string): Promise<void>;
  mode(): string;
  targets(): string[];
  actions(): { command: string; args: Record<string, unknown> }[];
  text(selector: string): string | null;
  unmount(): void;
}

// The HUD page on the mock bridge with a fake clock (timers, frames and Date).
export async function mountHud(commands: Record<string, MockCommand> = {}): Promise<Hud> {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "requestAnimationFrame", "cancelAnimationFrame"] });
  const mock = createMockBridge({
    get_state: () => ({ state: "idle", session_id: null }),
    degraded_status: () => null,
    inference_status: () => ({ status: "starting", message: null }),
    ...commands,
  });
  setBridge(mock);
  const root = document.createElement("div");
  document.body.appendChild(root);
  await act(() => render(<HudPage />, root));
  const settle = async () => {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
  };
  await settle();
  const hud: Hud = {
    mock,
    root,
    async emit(event, payload) {
      await act(() => mock.emit(event, payload));
      await settle();
    },
    async advance(ms) {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(ms);
      });
    },
    async click(button) {
      await hud.emit("hud_click", { native: true, button, x: 0, y: 0 });
    },
    mode() {
      const cls = [...(root.firstElementChild?.classList ?? [])].find((c) => c.startsWith("hud--"));
      return cls?.slice(5) ?? "";
    },
    // The page's buttons that would be published, by name and in order.
    targets() {
      return TARGET_ORDER.filter((name) => {
        const element = root.querySelector(`[data-hud-target="${name}"]`);
        return element && !(element instanceof HTMLButtonElement && element.disabled);
      });
    },
    actions() {
      return mock.calls.filter((call) => !REPORTS.has(call.command));
    },
    text(selector) {
      return root.querySelector(selector)?.textContent ?? null;
    },
    unmount() {
      render(null, root);
      root.remove();
      setBridge(null);
      vi.useRealTimers();
    },
  };
  return hud;
}
