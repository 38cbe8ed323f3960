import { callCommand } from "./commands";

// The window this page is drawn in, through the shell's window commands.
// Sizes and positions are in logical points.
export interface Monitor {
  name: string | null;
  size: { width: number; height: number };
  position: { x: number; y: number };
  scale_factor: number;
}

export const currentWindow = {
  hide: () => callCommand<void>("plugin:window|hide"),
  show: () => callCommand<void>("plugin:window|show"),
  setSize: (width: number, height: number) => callCommand<void>("plugin:window|set_size", { width, height }),
  setPosition: (x: number, y: number) => callCommand<void>("plugin:window|set_position", { x, y }),
  // null follows the system's theme.
  setTheme: (theme: "light" | "dark" | null) => callCommand<void>("plugin:window|set_theme", { value: theme }),
  currentMonitor: () => callCommand<Monitor | null>("plugin:window|current_monitor"),
  primaryMonitor: () => callCommand<Monitor | null>("plugin:window|primary_monitor"),
  // Focus gained (true) or lost (false); returns the unsubscribe.
  onFocusChanged(handler: (focused: boolean) => void, target: EventTarget = window): () => void {
    const gained = () => handler(true);
    const lost = () => handler(false);
    target.addEventListener("focus", gained);
    target.addEventListener("blur", lost);
    return () => {
      target.removeEventListener("focus", gained);
      target.removeEventListener("blur", lost);
    };
  },
};
