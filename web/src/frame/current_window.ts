import { bridge } from "../bridge";
import { callCommand } from "./commands";

// The window this page is drawn in, through the shell's window commands.
// Sizes and positions are in logical points; the argument shapes are the
// shell's: {width, height}, {x, y}, {value}.
export interface Monitor {
  name: string | null;
  size: { width: number; height: number };
  position: { x: number; y: number };
  // Without the desktop's panels and docks.
  work_area: { size: { width: number; height: number }; position: { x: number; y: number } };
  scale_factor: number;
}

// What the shell sends a page that holds its window's close.
export const CLOSE_REQUESTED_EVENT = "window_close_requested";

// Holds the window's close while `work` runs, then lets the window go:
// the shell waits for this page once it is told the page listens. A failed
// `work` is a console warning; the window closes all the same.
function holdClose(work: () => void | Promise<void>): () => void {
  let running = false;
  let stopped = false;
  let id: number | null = null;
  const stopListening = bridge().listen(CLOSE_REQUESTED_EVENT, () => {
    if (running || stopped) return;
    running = true;
    Promise.resolve()
      .then(work)
      .catch((error) => console.warn("close request handler failed:", error))
      .then(() => callCommand("plugin:window|destroy"))
      .catch((error) => console.warn("plugin:window|destroy failed:", error))
      .finally(() => {
        running = false;
      });
  });
  const unlisten = (eventId: number) =>
    callCommand("plugin:event|unlisten", { event: CLOSE_REQUESTED_EVENT, eventId }).catch((error) =>
      console.warn("plugin:event|unlisten failed:", error),
    );
  callCommand<number>("plugin:event|listen", { event: CLOSE_REQUESTED_EVENT }).then(
    (answer) => {
      if (stopped) void unlisten(answer);
      else id = answer;
    },
    (error) => console.warn("plugin:event|listen failed:", error),
  );
  return () => {
    if (stopped) return;
    stopped = true;
    stopListening();
    if (id !== null) void unlisten(id);
  };
}

export const currentWindow = {
  hide: () => callCommand<void>("plugin:window|hide"),
  close: () => callCommand<void>("plugin:window|close"),
  show: () => callCommand<void>("plugin:window|show"),
  setFocus: () => callCommand<void>("plugin:window|set_focus"),
  center: () => callCommand<void>("plugin:window|center"),
  setSize: (width: number, height: number) => callCommand<void>("plugin:window|set_size", { width, height }),
  setPosition: (x: number, y: number) => callCommand<void>("plugin:window|set_position", { x, y }),
  // null follows the system's theme.
  setTheme: (theme: "light" | "dark" | null) => callCommand<void>("plugin:window|set_theme", { value: theme }),
  isFullscreen: () => callCommand<boolean>("plugin:window|is_fullscreen"),
  currentMonitor: () => callCommand<Monitor | null>("plugin:window|current_monitor"),
  primaryMonitor: () => callCommand<Monitor | null>("plugin:window|primary_monitor"),
  startDragging: () => callCommand<void>("plugin:window|start_dragging"),
  toggleMaximize: () => callCommand<void>("plugin:window|internal_toggle_maximize"),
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
  // While subscribed, a close of this window waits for `work` (a pending
  // delete, say) and then goes ahead; returns the unsubscribe.
  onCloseRequested: holdClose,
};
