// The one way a page reaches the system.
//
// Contract with the window backend (the desktop front end):
// - Before any page script runs (at document start) the backend injects a
//   global `window.__brindor`, and only into pages of the application's own
//   origin, "brindor://localhost".
// - `__brindor.invoke(name, args)` sends one command call: `name` is an
//   application command ("get_state") or a shell built-in
//   ("plugin:<module>|<command>"), `args` one JSON object with camelCase keys.
//   A window's page may call only what its window is granted
//   (src/webui/capabilities.cpp); tests/app/page_grants_test reads these
//   sources and fails when a view calls a name its window lacks, so write
//   command names whole, as quoted texts, never put together at run time.
//   The promise resolves with the reply value (JSON) or rejects with the error
//   value exactly as the command gave it (a text, a snake_case word or an
//   object); each call gets exactly one answer.
// - `__brindor.listen(event, handler)` subscribes to a named event; the
//   handler gets the event's payload (JSON). It returns the unsubscribe
//   function at once; calling it twice does nothing.
// - Nothing else of the global is used. Scripts the native side evaluates in
//   the page (such as its keep-alive hooks) are page globals of their own.
//
// Views never touch the global: they call bridge(), which tests replace with
// the mock (setBridge(createMockBridge(...))).

import { createNativeBridge } from "./native";

export type Unlisten = () => void;

export interface Bridge {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): Unlisten;
}

// What the backend injects.
export interface NativeBridgeGlobal {
  invoke(name: string, args: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __brindor?: NativeBridgeGlobal;
  }
}

let current: Bridge | null = null;

export function bridge(): Bridge {
  if (!current) current = createNativeBridge(() => window.__brindor);
  return current;
}

// Tests put the mock in place; null goes back to the native bridge.
export function setBridge(next: Bridge | null): void {
  current = next;
}

export { createNativeBridge } from "./native";
export { createMockBridge } from "./mock";
export type { MockBridge, MockCommand } from "./mock";
