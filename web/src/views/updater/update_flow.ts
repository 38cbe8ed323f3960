// The update flow on the page side: when a check may run, the background
// download, the offer once idle, the apply, and the user's skip and snooze.
// One pending action waits for the next idle; a newer one replaces it.
import { formatReleaseNotes } from "./release_notes";

export type Card =
  | { kind: "available"; version: string; notes: string }
  | { kind: "downloading"; version: string; progress: number | null }
  | { kind: "interrupted"; version: string }
  | { kind: "none"; current: string }
  | { kind: "check_error" }
  | { kind: "install_error"; version: string; reportable: boolean }
  | { kind: "dev"; production: string };

export interface UpdaterFailure {
  kind: string;
  reportable: boolean;
}

export function toFailure(error: unknown): UpdaterFailure {
  if (typeof error === "object" && error !== null && typeof (error as { kind?: unknown }).kind === "string") {
    return { kind: (error as { kind: string }).kind, reportable: (error as { reportable?: unknown }).reportable === true };
  }
  return { kind: "install", reportable: false };
}

export const SNOOZE_S = 86_400;
export const NETWORK_BACKOFF_MS = 86_400_000;

export interface ChannelMessage {
  event?: unknown;
  data?: { contentLength?: unknown; chunkLength?: unknown } | null;
}

export interface FlowHost {
  call: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  // Calls `command` with a page channel under `key`; messages go to `onMessage`.
  callWithChannel: (command: string, args: Record<string, unknown>, key: string, onMessage: (m: ChannelMessage) => void) => Promise<unknown>;
  show: (card: Card | null) => void;
  card: () => Card | null;
  now: () => number;
}

interface Download {
  version: string;
  notes: string;
  received: number;
  total: number;
}

type Action = () => void | Promise<void>;

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export class UpdateFlow {
  private checking = false;
  private applying = false;
  private download: Download | null = null;
  private backoff: { version: string; until: number } | null = null;
  private pending: Action | null = null;

  constructor(private readonly host: FlowHost) {}

  async isIdle(): Promise<boolean> {
    try {
      const state = await this.host.call("get_state");
      return !isObject(state) || state.state === "idle";
    } catch {
      return true;
    }
  }

  // Runs now when idle, else keeps it as the one pending action.
  async whenIdle(action: Action): Promise<void> {
    if (await this.isIdle()) await action();
    else this.pending = action;
  }

  // The recorder went idle: the pending action runs once.
  async onIdle(): Promise<void> {
    const action = this.pending;
    this.pending = null;
    if (action) await action();
  }

  private skipped(manual: boolean, reason: string): void {
    void this.host.call("updater_check_skipped", { manual, reason }).catch(() => {});
  }

  async check(manual: boolean): Promise<void> {
    if (this.checking || this.applying) return this.skipped(manual, this.checking ? "inflight" : "applying");
    if (this.download) {
      if (manual) this.host.show({ kind: "downloading", version: this.download.version, progress: this.progress(this.download) });
      return this.skipped(manual, "downloading");
    }
    if (!manual && !(await this.isIdle())) return this.skipped(manual, "not_idle");
    this.checking = true;
    let reply: unknown;
    try {
      reply = await this.host.call("updater_check", { manual });
    } catch (error) {
      console.warn(manual ? "updater manual check failed:" : "updater auto-check failed:", error);
      if (manual) this.host.show({ kind: "check_error" });
      return;
    } finally {
      this.checking = false;
    }
    await this.afterCheck(manual, isObject(reply) ? reply : {});
  }

  private async afterCheck(manual: boolean, reply: Record<string, unknown>): Promise<void> {
    const update = isObject(reply.update) ? reply.update : null;
    const version = update && typeof update.version === "string" ? update.version : "";
    if (!update || !version) {
      if (manual) this.host.show({ kind: "none", current: typeof reply.currentVersion === "string" ? reply.currentVersion : "" });
      return;
    }
    if (reply.dev === true) {
      if (manual) this.host.show({ kind: "dev", production: version });
      return;
    }
    if (!manual && (await this.heldBack(version))) return;
    const notes = formatReleaseNotes(update.body);
    if (reply.ready === true) return this.offer(version, notes);
    if (!manual && this.backoff?.version === version && this.host.now() < this.backoff.until) return;
    await this.fetch(version, notes, manual);
  }

  // Skipped or snoozed, for automatic checks; an unreadable record holds nothing back.
  private async heldBack(version: string): Promise<boolean> {
    try {
      const prefs = await this.host.call("get_updater_prefs");
      if (!isObject(prefs)) return false;
      if (prefs.skipped_version === version) return true;
      return typeof prefs.snooze_until_epoch === "number" && prefs.snooze_until_epoch > this.host.now() / 1000;
    } catch {
      return false;
    }
  }

  private progress(d: Download): number | null {
    return d.total > 0 ? Math.min(1, d.received / d.total) : null;
  }

  private onMessage(d: Download, message: ChannelMessage): void {
    const data = isObject(message.data) ? message.data : {};
    if (message.event === "Started") d.total = typeof data.contentLength === "number" && data.contentLength > 0 ? data.contentLength : 0;
    else if (message.event === "Progress") d.received += typeof data.chunkLength === "number" ? data.chunkLength : 0;
    else return;
    const card = this.host.card();
    if (card?.kind === "downloading" && card.version === d.version) this.host.show({ ...card, progress: this.progress(d) });
  }

  private async fetch(version: string, notes: string, manual: boolean): Promise<void> {
    const d: Download = { version, notes, received: 0, total: 0 };
    this.download = d;
    if (manual) this.host.show({ kind: "downloading", version, progress: null });
    try {
      await this.host.callWithChannel("updater_download", { version }, "onEvent", (m) => this.onMessage(d, m));
    } catch (error) {
      this.download = null;
      return this.downloadFailed(d, toFailure(error), manual);
    }
    this.download = null;
    await this.offer(version, notes);
  }

  private async downloadFailed(d: Download, failure: UpdaterFailure, manual: boolean): Promise<void> {
    console.warn("updater download did not finish:", failure.kind);
    if (failure.kind === "network" && !manual) this.backoff = { version: d.version, until: this.host.now() + NETWORK_BACKOFF_MS };
    const card = this.host.card();
    const showing = card?.kind === "downloading";
    const visible = manual || showing;
    if (failure.kind === "network" && visible) return this.whenIdle(() => this.host.show({ kind: "interrupted", version: d.version }));
    if (failure.kind === "install") {
      return this.whenIdle(() => this.host.show({ kind: "install_error", version: d.version, reportable: failure.reportable }));
    }
    if (failure.kind === "failed" && manual) return this.host.show({ kind: "install_error", version: d.version, reportable: false });
    if (showing) this.host.show(null);
  }

  hide(): void {
    this.host.show(null);
  }

  offer(version: string, notes: string): Promise<void> {
    return this.whenIdle(() => this.host.show({ kind: "available", version, notes }));
  }

  async updateAndRestart(version: string): Promise<void> {
    this.host.show(null);
    this.applying = true;
    await this.whenIdle(() => this.apply(version));
  }

  private async apply(version: string): Promise<void> {
    try {
      await this.host.call("updater_apply", { version });
    } catch (error) {
      const failure = toFailure(error);
      if (failure.kind === "busy") {
        this.pending = () => this.apply(version);
        return;
      }
      this.applying = false;
      // Nothing will install: the person who pressed the button must learn so.
      if (failure.kind === "install" || failure.kind === "no_pending") {
        this.host.show({ kind: "install_error", version, reportable: failure.kind === "install" && failure.reportable });
      } else {
        console.warn("updater apply refused:", failure.kind);
      }
    }
  }

  async notNow(): Promise<void> {
    try {
      await this.host.call("set_updater_snooze", { epoch: Math.floor(this.host.now() / 1000) + SNOOZE_S });
    } catch (error) {
      console.warn("set_updater_snooze failed:", error);
    }
    this.host.show(null);
  }

  async skip(version: string): Promise<void> {
    try {
      await this.host.call("set_updater_skip", { version });
    } catch (error) {
      console.warn("set_updater_skip failed:", error);
    }
    this.host.show(null);
  }

  async sendReport(version: string): Promise<void> {
    this.host.show(null);
    try {
      await this.host.call("updater_send_report", { version });
    } catch (error) {
      console.warn("updater_send_report failed:", error);
    }
  }
}
