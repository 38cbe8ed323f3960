// The Advanced pane's pure rules: the clipboard restore delay and the cloud key.

export const DELAY_MIN_MS = 100;
export const DELAY_MAX_MS = 10000;

export type DelayParse = { kind: "default" } | { kind: "refused" } | { kind: "value"; value: number };

// Blank is the default; otherwise a whole number from 100 to 10000, read in its plain form.
export function parseDelay(text: string): DelayParse {
  const trimmed = text.trim();
  if (trimmed === "") return { kind: "default" };
  if (!/^\d+$/.test(trimmed)) return { kind: "refused" };
  const value = Number(trimmed);
  if (value < DELAY_MIN_MS || value > DELAY_MAX_MS) return { kind: "refused" };
  return { kind: "value", value };
}

export function delayText(value: number | null): string {
  return value === null ? "" : String(value);
}

export const KEY_TEXTS = {
  empty: "The cloud key field is empty. Use Clear cloud key below to remove the saved key.",
  unchanged: "No change.",
  saved: "Cloud key saved.",
  refused: "Cohere couldn't validate that key. Check it and try again.",
  failed: "Your key looks fine, but saving or restarting transcription failed. Try again, or restart Brindor if it keeps happening.",
};

export type KeyStep = { kind: "empty" } | { kind: "unchanged" } | { kind: "save"; key: string };

export function keyStep(draft: string, saved: string): KeyStep {
  const key = draft.trim();
  if (key === "") return { kind: "empty" };
  if (key === saved) return { kind: "unchanged" };
  return { kind: "save", key };
}

const UNAUTHORIZED_PREFIX = "Cohere returned HTTP 401";

function messageOf(error: unknown): string {
  if (typeof error === "string") return error;
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return "";
}

// What a failed key save logs and shows: its kind alone, never its text, which may quote the key.
export function keyFailureKind(error: unknown): "unauthorized" | "failed" {
  return messageOf(error).startsWith(UNAUTHORIZED_PREFIX) ? "unauthorized" : "failed";
}

export function keyFailureText(error: unknown): string {
  return keyFailureKind(error) === "unauthorized" ? KEY_TEXTS.refused : KEY_TEXTS.failed;
}

export type ConnectingSignal = "glyph" | "dim_bars";

export function toConnectingSignal(value: unknown): ConnectingSignal {
  return value === "dim_bars" ? "dim_bars" : "glyph";
}
