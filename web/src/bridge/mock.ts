import type { Bridge, Unlisten } from "./index";

// A command's stand-in: its return value (or the promise's) is the reply; a
// throw or a rejection is the error value, as the native side would send it.
export type MockCommand = (args: Record<string, unknown>) => unknown;

export interface MockBridge extends Bridge {
  // Every call made, in order.
  readonly calls: { command: string; args: Record<string, unknown> }[];
  // Delivers an event to the page's listeners of that name.
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
}

export function createMockBridge(commands: Record<string, MockCommand> = {}): MockBridge {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  return {
    calls,
    invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
      calls.push({ command, args });
      const body = commands[command];
      if (!body) return Promise.reject(`Command ${command} not found`);
      try {
        return Promise.resolve(body(args)) as Promise<T>;
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen<T>(event: string, handler: (payload: T) => void): Unlisten {
      const wrapped = (payload: unknown) => handler(payload as T);
      const set = listeners.get(event) ?? new Set();
      set.add(wrapped);
      listeners.set(event, set);
      return () => {
        set.delete(wrapped);
      };
    },
    emit(event: string, payload: unknown): void {
      for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
    },
    listenerCount(event: string): number {
      return listeners.get(event)?.size ?? 0;
    },
  };
}
