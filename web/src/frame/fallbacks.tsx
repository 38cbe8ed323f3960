import { useEffect, useRef } from "preact/hooks";

import { listenPayload, sendCommand } from "./commands";
import { currentWindow } from "./current_window";
import { installHudPong } from "../hud/pong";

// The HUD's fallback: nothing visible, the mini pill reported once, pings answered.
export function HudFallback() {
  useEffect(() => {
    sendCommand("set_hud_mode", { mode: "mini" });
    return installHudPong();
  }, []);
  return null;
}

// The update card's fallback: the window hides and the next check reloads the view.
export function UpdaterFallback({ reload }: { reload: () => void }) {
  useEffect(() => {
    currentWindow.hide().catch(() => {});
    return listenPayload("check_updates", () => reload());
  }, [reload]);
  return null;
}

export function FailedPanel({ reload, draggable }: { reload: () => void; draggable: boolean }) {
  const panel = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  useEffect(() => button.current?.focus(), []);
  const onKey = (event: KeyboardEvent) => {
    if (event.key === "Tab") panel.current?.classList.add("window-error-keyboard");
  };
  return (
    <div class="window-error" role="alert" ref={panel} onKeyDown={onKey}>
      {draggable && <div class="window-error-drag" data-shell-drag-region="" />}
      <svg class="window-error-glyph" width="32" height="32" viewBox="0 0 32 32" aria-hidden="true">
        <path d="M16 3 L30 28 H2 Z" fill="none" stroke="currentColor" stroke-width="2" stroke-linejoin="round" />
        <path d="M16 12 V19" stroke="currentColor" stroke-width="2" stroke-linecap="round" />
        <circle cx="16" cy="23.5" r="1.4" fill="currentColor" />
      </svg>
      <h1 class="window-error-title">This page did not load</h1>
      <button type="button" class="window-error-btn role-primary" ref={button} onClick={reload}>
        Reload
      </button>
    </div>
  );
}
