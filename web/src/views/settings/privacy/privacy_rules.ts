// The Privacy pane's pure rules: sizes, retention, the telemetry state, and
// the saver that sends one control's changes strictly one after another.

export const FOREVER_DAYS = 4294967295;
export const DEFAULT_RETENTION_DAYS = 30;

export type Retention = 30 | typeof FOREVER_DAYS;

// Any stored value but "forever" shows the 30-day default.
export function shownRetention(days: unknown): Retention {
  return days === FOREVER_DAYS ? FOREVER_DAYS : DEFAULT_RETENTION_DAYS;
}

export function formatSize(bytes: number): string {
  const mb = bytes / 1_000_000;
  if (mb < 1) return "less than 1 MB";
  if (mb >= 500) return `${(mb / 1000).toFixed(1)} GB`;
  return `${Math.round(mb)} MB`;
}

export interface TelemetryView {
  enabled: boolean;
  performance_enabled: boolean;
  configured: boolean;
  channel: "release" | "trial";
}

export function toTelemetry(reply: unknown): TelemetryView {
  const r = typeof reply === "object" && reply !== null && !Array.isArray(reply) ? (reply as Record<string, unknown>) : {};
  return {
    enabled: r.enabled === true,
    performance_enabled: r.performance_enabled === true,
    configured: r.configured === true,
    channel: r.channel === "release" ? "release" : "trial",
  };
}

export function isBusyState(payload: unknown): boolean {
  const state = typeof payload === "object" && payload !== null ? (payload as { state?: unknown }).state : undefined;
  return state === "listening" || state === "transcribing";
}

const BUSY_ANSWERS = [
  "Brindor is busy transcribing; try again in a moment.",
  "Brindor is busy with this recording; try again in a moment.",
];

export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return "";
}

export function refusedAsBusy(error: unknown): boolean {
  return BUSY_ANSWERS.includes(errorText(error).trim());
}

// One control's changes, sent in the order made; a failure returns the
// control to the last saved value unless a newer change was made meanwhile.
export class OrderedSaver<T> {
  private chain: Promise<void> = Promise.resolve();
  private version = 0;

  constructor(
    private saved: T,
    private readonly send: (value: T) => Promise<unknown>,
    private readonly show: (value: T) => void,
    private readonly failed: (error: unknown) => void,
  ) {}

  get savedValue(): T {
    return this.saved;
  }

  // A value read from the system, while no change of the user's is waiting.
  adopt(value: T): boolean {
    if (this.version !== 0) return false;
    this.saved = value;
    return true;
  }

  change(value: T): Promise<void> {
    const mine = ++this.version;
    this.show(value);
    this.chain = this.chain.then(async () => {
      try {
        await this.send(value);
        this.saved = value;
      } catch (error) {
        if (mine !== this.version) return;
        this.show(this.saved);
        this.failed(error);
      }
    });
    return this.chain;
  }
}
