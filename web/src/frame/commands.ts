import { bridge } from "../bridge";

// Calls a command; resolves to its reply, rejects with its error value as it came.
export function callCommand<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge().invoke<T>(command, args);
}

// For a call made for its effect alone: a failure is a console warning that
// begins with the command's name.
export function sendCommand(command: string, args: Record<string, unknown> = {}): Promise<void> {
  return callCommand(command, args).then(
    () => undefined,
    (error) => console.warn(`${command} failed:`, error),
  );
}

export const CODED_ERROR_CODES = [
  "dev_only",
  "not_built",
  "not_enabled",
  "not_found",
  "busy",
  "invalid",
  "failed",
  "terms_not_agreed",
] as const;
export type CodedErrorCode = (typeof CODED_ERROR_CODES)[number];

export interface CodedError {
  code: CodedErrorCode;
  detail: string;
}

export function toCodedError(error: unknown): CodedError {
  if (typeof error !== "object" || error === null) return { code: "failed", detail: "ipc" };
  const { code, detail } = error as { code?: unknown; detail?: unknown };
  if (typeof code !== "string" || !(CODED_ERROR_CODES as readonly string[]).includes(code)) {
    return { code: "failed", detail: "ipc" };
  }
  return { code: code as CodedErrorCode, detail: typeof detail === "string" ? detail : "" };
}

export function callCoded<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return callCommand<T>(command, args).catch((error) => Promise.reject(toCodedError(error)));
}

export type Settled<T> = { ok: true; value: T } | { ok: false; error: CodedError };

export function settleCoded<T>(pending: Promise<T>): Promise<Settled<T>> {
  return pending.then(
    (value) => ({ ok: true as const, value }),
    (error) => ({ ok: false as const, error: toCodedError(error) }),
  );
}

export interface PageEvent<T> {
  event: string;
  payload: T;
}

// Resolves to the unsubscribe operation; a view's clean-up waits for it.
export function listenEvent<T = unknown>(event: string, handler: (event: PageEvent<T>) => void): Promise<() => void> {
  try {
    return Promise.resolve(bridge().listen<T>(event, (payload) => handler({ event, payload })));
  } catch (error) {
    return Promise.reject(error);
  }
}

// The handler gets the payload alone; the unsubscribe is returned at once
// and takes effect when the subscription settles. A failed subscription is ignored.
export function listenPayload<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  let stop: (() => void) | null = null;
  let stopped = false;
  listenEvent<T>(event, (e) => {
    if (!stopped) handler(e.payload);
  }).then(
    (unlisten) => {
      if (stopped) unlisten();
      else stop = unlisten;
    },
    () => {},
  );
  return () => {
    stopped = true;
    const once = stop;
    stop = null;
    once?.();
  };
}
