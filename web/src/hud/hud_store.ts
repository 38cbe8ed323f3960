// The HUD page's state and rules: which surface shows, and what each event,
// timer and button does. Drawing and the layout reports live in the view.
//
// HudStore holds the rules; HudPage (hud_page.tsx) draws and reports layout. The same scenes are
// checked against the native HUD model (tests/hud/page_oracle_test and
// web/test/fixtures/hud_oracle.json; BRINDOR_UPDATE_PAGE_ORACLE=1 rewrites it).
import { sendCommand, callCommand } from "../frame/commands";
import {
  cancelToast,
  cueContent,
  degradedBanner,
  degradedKind,
  errorBanner,
  provisionalCancelToast,
  stoppedCue,
  undoFailedToast,
  type BannerContent,
  type CancelReply,
  type CaptureCuePayload,
  type CueContent,
  type DegradedKind,
  type ErrorPayload,
  type PromptPayload,
  type ToastContent,
} from "../texts/hud_texts";
import { ProgressEstimator, SLOW_AFTER_MS, type ProgressPayload } from "./progress";

export type Phase = "idle" | "listening" | "transcribing";
export type Mode = "mini" | "active" | "record" | "banner" | "cue" | "prompt" | "toast";

export const ERROR_TIMEOUT_MS = 10000;
const RETRY_OFFER = "on_device_failed";
const STOP_REASONS = ["not_enough_memory", "memory_watchdog", "timeout"];
export const CUE_TIMEOUT_MS = 10000;
const PROMPT_TICK_MS = 1000;
const PROGRESS_TICK_MS = 100;

export interface Clock {
  now(): number;
  setTimeout(fn: () => void, ms: number): number;
  clearTimeout(id: number): void;
  setInterval(fn: () => void, ms: number): number;
  clearInterval(id: number): void;
}

export const pageClock: Clock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (id) => window.clearTimeout(id),
  setInterval: (fn, ms) => window.setInterval(fn, ms),
  clearInterval: (id) => window.clearInterval(id),
};

export interface HeldPrompt {
  payload: PromptPayload;
  at: number;
}

export interface ShownToast {
  content: ToastContent;
  // Running: the deadline; paused: the time that was left.
  deadline: number;
  remaining: number | null;
}

function phaseOf(value: unknown): Phase | null {
  return value === "idle" || value === "listening" || value === "transcribing" ? value : null;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

export function readError(payload: unknown): ErrorPayload | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.code !== "string") return null;
  const error = { code: p.code, message: text(p.message), paste_hotkey: typeof p.paste_hotkey === "string" ? p.paste_hotkey : null };
  return canonicalRetryOffer(error);
}

// The retry offer also travels as the stop's reason for a code with
// "on_device_failed" as its message; both spellings are the same offer.
export function canonicalRetryOffer(error: ErrorPayload): ErrorPayload {
  if (error.message !== RETRY_OFFER || !STOP_REASONS.includes(error.code)) return error;
  return { ...error, code: RETRY_OFFER, message: error.code };
}

function readPrompt(payload: unknown): PromptPayload | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.recording_id !== "string") return null;
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return {
    recording_id: p.recording_id,
    elapsed_ms: num(p.elapsed_ms),
    segment_index: num(p.segment_index),
    stops_in_ms: num(p.stops_in_ms),
    disk_low: p.disk_low === true,
  };
}

function readCancel(payload: unknown): CancelReply | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.recording_id !== "string") return null;
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return { recording_id: p.recording_id, retained: p.retained === true, undo_window_ms: num(p.undo_window_ms), retention_hours: num(p.retention_hours) };
}

export class HudStore {
  phase: Phase = "idle";
  sessionId: string | null = null;
  error: ErrorPayload | null = null;
  deferred: ErrorPayload | null = null;
  degraded: DegradedKind | null = null;
  engine = { status: "starting", message: null as string | null };
  hover = false;
  cue: CueContent | null = null;
  prompt: HeldPrompt | null = null;
  remembered: PromptPayload | null = null;
  toast: ShownToast | null = null;
  toastHovered = false;
  cancelling = false;
  cancelInFlight = false;
  backupEngine: string | null = null;
  percent: number | null = null;
  slow = false;

  private estimator: ProgressEstimator | null = null;
  private errorRev = 0;
  private errorTimer: { id: number; key: string } | null = null;
  private cueTimer: number | null = null;
  private toastTimer: number | null = null;
  private promptTicker: number | null = null;
  private slowTimer: number | null = null;
  private progressTicker: number | null = null;
  private listeners = new Set<() => void>();
  private gone = false;

  constructor(private readonly clock: Clock = pageClock) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // ---- what shows --------------------------------------------------------

  mode(): Mode {
    if (this.banner()) return "banner";
    if (this.prompt && this.phase === "listening") return "prompt";
    if (this.toast && this.phase === "idle") return "toast";
    if (this.cue && !this.cue.status) return "cue";
    if (this.phase !== "idle") return "record";
    if (this.hover) return "active";
    return "mini";
  }

  banner(): { kind: "degraded" | "error"; content: BannerContent } | null {
    if (this.degraded && this.phase === "idle") return { kind: "degraded", content: degradedBanner(this.degraded) };
    if (this.error) return { kind: "error", content: errorBanner(this.error) };
    return null;
  }

  statusCue(): CueContent | null {
    return this.cue?.status ? this.cue : null;
  }

  // ---- start and end -----------------------------------------------------

  start(): void {
    callCommand("degraded_status").then((reply) => this.update(() => (this.degraded = degradedKind(reply))), () => {});
    callCommand<{ state?: unknown; session_id?: unknown }>("get_state").then(
      (reply) => {
        const phase = phaseOf(reply?.state);
        if (!phase) return;
        this.update(() => {
          this.phase = phase;
          this.sessionId = typeof reply.session_id === "string" ? reply.session_id : null;
          if (phase === "transcribing") this.beginTranscribing();
        });
      },
      () => {},
    );
    callCommand("inference_status").then((reply) => this.onInferenceStatus(reply), () => {});
  }

  stop(): void {
    this.gone = true;
    for (const id of [this.cueTimer, this.toastTimer, this.slowTimer, this.errorTimer?.id]) if (id !== null && id !== undefined) this.clock.clearTimeout(id);
    for (const id of [this.promptTicker, this.progressTicker]) if (id !== null) this.clock.clearInterval(id);
    this.listeners.clear();
  }

  // Every change goes through here: timers follow the new state, then the view hears.
  private update(change: () => void): void {
    if (this.gone) return;
    change();
    this.syncTimers();
    for (const listener of [...this.listeners]) listener();
  }

  // ---- events ------------------------------------------------------------

  onStateChanged(payload: unknown): void {
    const p = (typeof payload === "object" && payload !== null ? payload : {}) as Record<string, unknown>;
    const next = phaseOf(p.state);
    if (!next) return;
    if (next === "listening") sendCommand("hud_state_received");
    this.update(() => {
      const previous = this.phase;
      const session = typeof p.session_id === "string" ? p.session_id : null;
      this.sessionId = session;
      this.phase = next;
      if (next !== "idle") this.setError(null);
      if (next === "listening") {
        if (this.prompt && session !== null && this.prompt.payload.recording_id !== session) this.prompt = null;
        this.toast = null;
        this.cancelling = false;
        this.remembered = null;
        this.deferred = null;
      } else {
        this.prompt = null;
        if (previous === "listening") this.releaseDeferred();
      }
      if (next === "listening" || (next === "idle" && this.cue?.status)) this.setCue(null);
      if (next === "listening") this.hover = false;
      if (next === "transcribing" && previous !== "transcribing") this.beginTranscribing();
      if (next !== "transcribing") this.endTranscribing();
    });
  }

  onVoiceError(payload: unknown): void {
    const error = readError(payload);
    if (!error) return;
    this.update(() => {
      if (this.phase === "listening") {
        this.deferred = error;
        return;
      }
      this.setError(error);
      this.setCue(null);
    });
  }

  onInferenceStatus(payload: unknown): void {
    if (typeof payload !== "object" || payload === null) return;
    const p = payload as Record<string, unknown>;
    if (typeof p.status !== "string") return;
    this.update(() => (this.engine = { status: p.status as string, message: typeof p.message === "string" ? p.message : null }));
  }

  // From the page's own pointer (any state) or the native side (only while idle).
  setHover(inside: boolean, native: boolean): void {
    if (native && this.phase !== "idle") return;
    if (this.hover === inside) return;
    this.update(() => (this.hover = inside));
  }

  onDegradedChanged(payload: unknown): void {
    this.update(() => (this.degraded = degradedKind(payload)));
  }

  onCaptureCue(payload: unknown): void {
    if (typeof payload !== "object" || payload === null || typeof (payload as CaptureCuePayload).kind !== "string") return;
    const cue = payload as CaptureCuePayload;
    if (cue.kind === "mic_waiting_done") {
      if (this.cue?.kind === "mic_waiting") this.update(() => this.setCue(null));
      return;
    }
    const content = cueContent(cue);
    if (content) this.update(() => this.setCue(content));
  }

  onProgress(payload: unknown): void {
    if (typeof payload !== "object" || payload === null || this.phase !== "transcribing" || !this.estimator) return;
    const p = payload as ProgressPayload;
    if (this.sessionId !== null && typeof p.session_id === "string" && p.session_id !== this.sessionId) return;
    this.update(() => {
      this.backupEngine = typeof p.engine === "string" && p.engine !== "" ? p.engine : null;
      this.estimator?.observe(p, this.clock.now());
      this.percent = this.estimator?.percent(this.clock.now()) ?? null;
    });
  }

  onPasteHotkeyChanged(payload: unknown): void {
    if (typeof payload !== "string" || !this.error) return;
    if (this.error.code !== "on_device_failed" && this.error.code !== "paste_failed") return;
    const current = this.error;
    // Same error, new face: the timeout clock is not restarted for it.
    this.update(() => (this.error = { ...current, paste_hotkey: payload }));
  }

  onPrompt(payload: unknown): void {
    const prompt = readPrompt(payload);
    if (!prompt) return;
    this.update(() => {
      this.prompt = { payload: prompt, at: this.clock.now() };
      this.remembered = prompt;
    });
  }

  onLongStopped(payload: unknown): void {
    const reason = typeof payload === "object" && payload !== null ? (payload as Record<string, unknown>).reason : undefined;
    this.update(() => {
      this.prompt = null;
      this.setCue(stoppedCue(reason, this.remembered));
      this.remembered = null;
    });
  }

  onLongCancelled(payload: unknown): void {
    const reply = readCancel(payload);
    if (!reply) return;
    this.update(() => {
      this.cancelling = true;
      this.remembered = null;
      this.showToast(cancelToast(reply));
    });
  }

  onToastHover(payload: unknown): void {
    const inside = typeof payload === "object" && payload !== null && (payload as Record<string, unknown>).inside === true;
    this.update(() => {
      this.toastHovered = inside;
      const toast = this.toast;
      if (!toast) return;
      const now = this.clock.now();
      if (inside && toast.remaining === null) toast.remaining = Math.max(0, toast.deadline - now);
      else if (!inside && toast.remaining !== null) {
        toast.deadline = now + toast.remaining;
        toast.remaining = null;
      }
    });
  }

  onGalleryHide(): void {
    this.update(() => {
      this.setError(null);
      this.deferred = null;
      this.cancelling = false;
      this.remembered = null;
      this.setCue(null);
      this.prompt = null;
      this.toast = null;
    });
  }

  // ---- buttons -----------------------------------------------------------

  startDictation(): void {
    if (this.engine.status === "running") sendCommand("start_recording");
  }
  finishDictation(): void {
    sendCommand("stop_recording");
  }
  cancelDictation(): void {
    sendCommand("cancel_recording");
  }

  dismissError(): void {
    this.update(() => this.setError(null));
  }

  bannerButton(): void {
    const banner = this.banner();
    const button = banner?.content.button;
    if (!banner || !button) return;
    const target = button.target;
    if ("tab" in target) {
      sendCommand("open_manage", { tab: target.tab });
      this.dismissError();
    } else {
      sendCommand("restart_brindor");
    }
  }

  cueAction(): void {
    if (!this.cue?.action) return;
    sendCommand("open_manage", { tab: this.cue.action.tab });
    this.update(() => this.setCue(null));
  }

  cueHelp(url: string): void {
    sendCommand("open_external_url", { url });
  }

  cueYes(): void {
    const yes = this.cue?.note?.yes;
    if (!yes) return;
    sendCommand("set_audio_input", { value: yes.device });
    this.cueNo();
  }

  cueNo(): void {
    const note = this.cue?.note;
    if (!note) return;
    sendCommand(note.continuity ? "dismiss_continuity_note" : "dismiss_bluetooth_note");
    this.update(() => this.setCue(null));
  }

  promptContinue(): void {
    const prompt = this.prompt;
    if (!prompt || this.cancelInFlight) return;
    this.update(() => {
      this.remembered = null;
      this.prompt = null;
    });
    sendCommand("continue_long_recording", { recordingId: prompt.payload.recording_id, segmentIndex: prompt.payload.segment_index });
  }

  promptFinish(): void {
    this.update(() => (this.remembered = null));
    sendCommand("stop_recording");
  }

  promptCancel(): void {
    const prompt = this.prompt;
    if (!prompt || this.cancelInFlight) return;
    const recordingId = prompt.payload.recording_id;
    this.cancelInFlight = true;
    this.update(() => {
      this.cancelling = true;
      this.remembered = null;
      this.showToast(provisionalCancelToast(recordingId));
    });
    callCommand("cancel_long_recording", { recordingId }).then(
      (reply) => {
        this.cancelInFlight = false;
        const cancel = readCancel(reply);
        if (cancel) this.update(() => this.showToast(cancelToast(cancel)));
      },
      () => {
        this.cancelInFlight = false;
        this.update(() => {
          this.toast = null;
          this.cancelling = false;
          this.releaseDeferred();
        });
      },
    );
  }

  undo(): void {
    const toast = this.toast?.content;
    if (!toast || !toast.undo) return;
    this.update(() => this.endToast());
    const failed = () => {
      if (this.phase === "idle") this.update(() => this.showToast(undoFailedToast(toast)));
    };
    callCommand<{ stored?: unknown }>("recover_cancelled_recording", { recordingId: toast.recordingId, destination: "paste" }).then(
      (reply) => {
        if (reply?.stored !== true) failed();
      },
      failed,
    );
  }

  // The time left on the shown toast, for its bar.
  toastRemaining(): number {
    const toast = this.toast;
    if (!toast) return 0;
    return toast.remaining ?? Math.max(0, toast.deadline - this.clock.now());
  }

  promptClock(): { elapsed: number; remaining: number; fraction: number } | null {
    const prompt = this.prompt;
    if (!prompt) return null;
    const age = Math.max(0, this.clock.now() - prompt.at);
    const remaining = Math.max(0, prompt.payload.stops_in_ms - age);
    const fraction = prompt.payload.stops_in_ms > 0 ? Math.min(1, remaining / prompt.payload.stops_in_ms) : 0;
    return { elapsed: prompt.payload.elapsed_ms + age, remaining, fraction };
  }

  // ---- inner steps -------------------------------------------------------

  private setError(error: ErrorPayload | null): void {
    if (error === null && this.error === null) return;
    this.error = error;
    this.errorRev += 1;
  }

  private setCue(cue: CueContent | null): void {
    if (this.cueTimer !== null) this.clock.clearTimeout(this.cueTimer);
    this.cueTimer = null;
    this.cue = cue;
    if (cue && !cue.note && !cue.status) {
      this.cueTimer = this.clock.setTimeout(() => {
        this.cueTimer = null;
        if (this.cue === cue) this.update(() => (this.cue = null));
      }, CUE_TIMEOUT_MS);
    }
  }

  private releaseDeferred(): void {
    if (this.cancelling || !this.deferred) return;
    this.setError(this.deferred);
    this.deferred = null;
    this.setCue(null);
  }

  private showToast(content: ToastContent): void {
    const now = this.clock.now();
    this.toast = this.toastHovered
      ? { content, deadline: now + content.windowMs, remaining: content.windowMs }
      : { content, deadline: now + content.windowMs, remaining: null };
  }

  private endToast(): void {
    this.toast = null;
    this.cancelling = false;
    this.releaseDeferred();
  }

  private beginTranscribing(): void {
    this.estimator = new ProgressEstimator();
    this.slow = false;
    this.slowTimer = this.clock.setTimeout(() => {
      this.slowTimer = null;
      this.update(() => (this.slow = true));
    }, SLOW_AFTER_MS);
    this.progressTicker = this.clock.setInterval(() => {
      const percent = this.estimator?.percent(this.clock.now()) ?? null;
      if (percent !== this.percent) this.update(() => (this.percent = percent));
    }, PROGRESS_TICK_MS);
  }

  private endTranscribing(): void {
    if (this.slowTimer !== null) this.clock.clearTimeout(this.slowTimer);
    if (this.progressTicker !== null) this.clock.clearInterval(this.progressTicker);
    this.slowTimer = null;
    this.progressTicker = null;
    this.estimator = null;
    this.slow = false;
    this.backupEngine = null;
    this.percent = null;
  }

  private syncTimers(): void {
    this.syncErrorTimer();
    this.syncToastTimer();
    this.syncPromptTicker();
  }

  // A held error goes after 10 s while idle without a permission banner; the
  // retry offer stays until dismissed or a take begins.
  private syncErrorTimer(): void {
    const error = this.error;
    const eligible = error !== null && this.phase === "idle" && this.degraded === null && error.code !== RETRY_OFFER;
    const key = `${this.errorRev}`;
    if (this.errorTimer && (!eligible || this.errorTimer.key !== key)) {
      this.clock.clearTimeout(this.errorTimer.id);
      this.errorTimer = null;
    }
    if (!eligible || this.errorTimer) return;
    const id = this.clock.setTimeout(() => {
      this.errorTimer = null;
      this.update(() => this.setError(null));
    }, ERROR_TIMEOUT_MS);
    this.errorTimer = { id, key };
  }

  private syncToastTimer(): void {
    if (this.toastTimer !== null) this.clock.clearTimeout(this.toastTimer);
    this.toastTimer = null;
    const toast = this.toast;
    if (!toast || toast.remaining !== null) return;
    this.toastTimer = this.clock.setTimeout(() => {
      this.toastTimer = null;
      if (this.toast === toast) this.update(() => this.endToast());
    }, Math.max(0, toast.deadline - this.clock.now()));
  }

  private syncPromptTicker(): void {
    if (this.prompt && this.promptTicker === null) {
      this.promptTicker = this.clock.setInterval(() => this.update(() => {}), PROMPT_TICK_MS);
    } else if (!this.prompt && this.promptTicker !== null) {
      this.clock.clearInterval(this.promptTicker);
      this.promptTicker = null;
    }
  }
}
