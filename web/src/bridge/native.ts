import type { Bridge, NativeBridgeGlobal, Unlisten } from "./index";

export const BRIDGE_MISSING = "the page bridge is not available";

// The bridge over the backend's injected global; `source` is read at each
// call, so a page that loads before the global still works once it exists.
export function createNativeBridge(source: () => NativeBridgeGlobal | undefined): Bridge {
  return {
    invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
      const native = source();
      if (!native) return Promise.reject(BRIDGE_MISSING);
      try {
        return native.invoke(command, args) as Promise<T>;
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen<T>(event: string, handler: (payload: T) => void): Unlisten {
      const native = source();
      if (!native) return () => {};
      let stop: (() => void) | null = native.listen(event, (payload) => handler(payload as T));
      return () => {
        const once = stop;
        stop = null;
        once?.();
      };
    },
  };
}
