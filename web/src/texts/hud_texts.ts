// The HUD's banner, cue, prompt and toast texts, chosen from the error code,
// the permission kind or the cue payload.
import { pasteHotkeyFace } from "./hotkey";
import { UNDO_WINDOW_MS } from "./shared";

export type BannerTarget = { tab: "models" | "home" } | { restart: true };

export interface BannerButton {
  label: string;
  target: BannerTarget;
}

export interface BannerContent {
  title: string;
  detail: string;
  button: BannerButton | null;
  keycap: string | null;
  plain: boolean;
}

export interface ErrorPayload {
  code: string;
  message: string;
  paste_hotkey: string | null;
}

const OPEN_BRINDOR: BannerButton = { label: "Open Brindor", target: { tab: "home" } };
const SAVED_FOR_LATER = "Audio clip saved in History for later. Error logged.";
const FAILED_ON_MAC = "Transcription failed on your computer.";
const NOT_RUNNING = "Dictation is not running.";
const RECORD_AGAIN = "Record your dictation again.";

type Row = { title: string; detail: string; button?: BannerButton };

const ERROR_ROWS: Record<string, Row> = {
  model_not_installed: {
    title: "Your dictation model is not installed.",
    detail: "Download it to transcribe on-device.",
    button: { label: "Download model", target: { tab: "models" } },
  },
  model_downloading: {
    title: "Your dictation model is still downloading.",
    detail: "Dictation will work as soon as it is ready. This recording is saved in History.",
    button: { label: "Open Models", target: { tab: "models" } },
  },
  cohere_unavailable: { title: "Cohere is slow right now.", detail: "Your audio is saved. Open Brindor to send it again.", button: OPEN_BRINDOR },
  inference_not_ready: {
    title: NOT_RUNNING,
    detail: "Your audio is saved. Choose Help, then Restart Dictation, from the Brindor icon in the panel's tray.",
    button: OPEN_BRINDOR,
  },
  engine_dead: { title: NOT_RUNNING, detail: "Choose Help, then Restart Dictation, from the Brindor icon in the panel's tray." },
  no_microphone: { title: "No microphone available.", detail: "Connect one to dictate." },
  on_device_failed: { title: FAILED_ON_MAC, detail: "Press {hotkey} to try again." },
  on_device_failed_again: { title: "Transcription failed again on your computer.", detail: SAVED_FOR_LATER, button: OPEN_BRINDOR },
  not_enough_memory: { title: FAILED_ON_MAC, detail: SAVED_FOR_LATER, button: OPEN_BRINDOR },
  memory_watchdog: { title: FAILED_ON_MAC, detail: SAVED_FOR_LATER, button: OPEN_BRINDOR },
  timeout: { title: FAILED_ON_MAC, detail: SAVED_FOR_LATER, button: OPEN_BRINDOR },
  empty_audio: { title: "No audio was recorded.", detail: RECORD_AGAIN },
  calibration_active: { title: "A calibration recording is in progress.", detail: "Finish or cancel calibration, then dictate." },
  feedback_recording: { title: "Feedback is being recorded in Help.", detail: "Stop it there, then dictate." },
  terms_not_current: { title: "Accept the updated Terms to dictate", detail: "" },
  audio_start_failed: { title: "The microphone did not start.", detail: "Nothing was recorded. Record your dictation again." },
  audio_stop_failed: { title: "The recording was not saved.", detail: RECORD_AGAIN },
  test_paste_failed: { title: "Test paste failed.", detail: "Nothing was pasted. Open Help in Brindor for fixes." },
  view_logs_failed: { title: "The log folder did not open.", detail: "No file manager answered. The logs are in {folder}." },
  paste_failed: { title: "Your text is ready to paste.", detail: "Press {hotkey} to paste." },
  pending_missing: { title: "That audio clip is no longer available.", detail: RECORD_AGAIN },
  transcribe_failed: {
    title: "Transcription failed.",
    detail: "Your audio is saved in History. Open Brindor to transcribe it again.",
    button: OPEN_BRINDOR,
  },
};
const DEFAULT_ROW: Row = { title: "Something went wrong.", detail: "Open Help in Brindor if this keeps happening." };

// The error codes that have a banner of their own.
export const ERROR_CODES = Object.keys(ERROR_ROWS);

function downloadingTitle(message: string): string {
  const trimmed = message.trim();
  if (/^[0-9]{1,3}$/.test(trimmed)) return `Your dictation model is still downloading, ${trimmed}%.`;
  if (trimmed === "loading") return "Your dictation model is loading.";
  return ERROR_ROWS.model_downloading.title;
}

export function errorBanner(error: ErrorPayload): BannerContent {
  const row = Object.hasOwn(ERROR_ROWS, error.code) ? ERROR_ROWS[error.code] : DEFAULT_ROW;
  const title = error.code === "model_downloading" ? downloadingTitle(error.message) : row.title;
  let detail = row.detail;
  let keycap: string | null = null;
  if (detail.includes("{folder}")) {
    const folder = error.message.trim();
    detail = folder ? detail.replace("{folder}", folder) : "No file manager answered.";
  }
  if (detail.includes("{hotkey}")) {
    keycap = pasteHotkeyFace(error.paste_hotkey);
    detail = detail.replace("{hotkey}", keycap);
  }
  return { title, detail, button: row.button ?? null, keycap, plain: error.code === "terms_not_current" };
}

export const DEGRADED_KINDS = ["accessibility", "accessibility_restart", "hotkey_refused", "microphone"] as const;
export type DegradedKind = (typeof DEGRADED_KINDS)[number];

export function degradedKind(value: unknown): DegradedKind | null {
  return (DEGRADED_KINDS as readonly unknown[]).includes(value) ? (value as DegradedKind) : null;
}

export function degradedBanner(kind: DegradedKind): BannerContent {
  const banner = (title: string, detail: string, button: BannerButton | null): BannerContent => ({
    title,
    detail,
    button,
    keycap: null,
    plain: false,
  });
  switch (kind) {
    case "accessibility":
      return banner(
        "Accessibility permission needed.",
        "Dictation is off. Click the Brindor icon in the panel's tray for steps to fix it.",
        null,
      );
    case "accessibility_restart":
      return banner("The hotkey could not start.", "", { label: "Restart Brindor", target: { restart: true } });
    case "hotkey_refused":
      return banner("The hotkey stopped responding.", "Quit and reopen Brindor to turn dictation back on.", null);
    case "microphone":
      return banner(
        "Microphone access needed.",
        "Brindor records from PulseAudio's input. Check in your desktop's sound settings that it is not muted, then restart Brindor.",
        { label: "Restart Brindor", target: { restart: true } },
      );
  }
}

// ---- cues --------------------------------------------------------------

export interface CaptureCuePayload {
  kind: string;
  device_name?: string | null;
  captured?: boolean;
  transport?: string | null;
  connecting_signal?: string | null;
  continuity_device?: string | null;
}

export interface CueNote {
  teach: string;
  second: string;
  question: string | null;
  help: string;
  no: string;
  yes: { label: string; device: string } | null;
  continuity: boolean;
}

export interface CueContent {
  title: string;
  detail: string;
  kind: string;
  action: { label: string; tab: "microphone" } | null;
  note: CueNote | null;
  status: boolean;
  glyph: "mic" | "headset" | "dim" | null;
}

export const CUE_KINDS = [
  "mic_disconnected",
  "meeting_mic_fallback",
  "meeting_mic_never_connected",
  "meeting_mic_fallback_at_start",
  "meeting_mic_pick_failed",
  "meeting_mic_ended",
  "meeting_mic_lost",
  "mic_silent",
  "mic_lid_silent",
  "mic_bluetooth_note",
  "mic_continuity_note",
  "hold_hint",
  "mic_waiting",
] as const;

const DISCONNECTED = "Microphone disconnected.";
const BUILT_IN_RECORDING = "Recording on the built-in microphone.";
const SWITCH_MICROPHONE = { label: "Switch microphone", tab: "microphone" as const };
const WIRED_FASTER = "A wired microphone is faster.";

export const MIC_NOTE_TEXTS = {
  bluetoothTitle: "Dictating through your Bluetooth headset",
  bluetoothDetail:
    "AirPods and other Bluetooth headsets are great for music and calls. For dictation they take a moment to connect, hear you less clearly, and drop your music to call quality.",
  bluetoothTeach: "This icon ({icon}) means your headset is connecting, which can take a few seconds.",
  bluetoothBuiltIn: "Your computer's built-in microphone is faster and clearer.",
  continuityTitle: "Dictating through your iPhone",
  continuityDetail: "Anything you say while it's connecting will not be picked up.",
  continuityTeach: "This icon ({icon}) means your iPhone's microphone is connecting, which can take a few seconds.",
  continuityBuiltIn: "Your computer's built-in microphone starts right away.",
  wired: WIRED_FASTER,
  question: "Use the built-in microphone?",
  help: "Learn more",
  yes: "Yes",
  no: "No",
  ok: "OK",
} as const;

function plainCue(kind: string, title: string, detail = ""): CueContent {
  return { title, detail, kind, action: null, note: null, status: false, glyph: null };
}

function named(name: string, pattern: string, unnamed: string): string {
  return name === "" ? unnamed : pattern.replace("{mic}", name);
}

function note(teach: string, builtIn: string, device: string, continuity: boolean): CueNote {
  const t = MIC_NOTE_TEXTS;
  if (device !== "") {
    return { teach, second: builtIn, question: t.question, help: t.help, no: t.no, yes: { label: t.yes, device }, continuity };
  }
  return { teach, second: WIRED_FASTER, question: null, help: t.help, no: t.ok, yes: null, continuity };
}

// The cue a payload shows, or null for a kind that leaves the cue as it is.
// "mic_waiting_done" is handled by the page (it drops a held "mic_waiting").
export function cueContent(payload: CaptureCuePayload): CueContent | null {
  const kind = payload.kind;
  const rawName = typeof payload.device_name === "string" ? payload.device_name : "";
  const name = rawName.trim();
  const t = MIC_NOTE_TEXTS;
  switch (kind) {
    case "mic_disconnected":
      return plainCue(kind, DISCONNECTED, payload.captured === true ? "" : "Nothing was recorded.");
    case "meeting_mic_fallback":
      return plainCue(kind, named(name, "{mic} disconnected.", DISCONNECTED), BUILT_IN_RECORDING);
    case "meeting_mic_never_connected":
      return plainCue(kind, named(name, "Unable to connect to {mic}.", "Unable to connect to your microphone."), "Please select another microphone.");
    case "meeting_mic_fallback_at_start":
      return plainCue(kind, named(name, "Unable to connect to {mic}.", "Unable to connect to your microphone."), BUILT_IN_RECORDING);
    case "meeting_mic_pick_failed":
      return plainCue(kind, "That microphone did not start.", "Still recording on the one before.");
    case "meeting_mic_ended":
      return plainCue(kind, named(name, "{mic} disconnected.", DISCONNECTED), "The meeting ended and was saved.");
    case "meeting_mic_lost":
      return plainCue(kind, named(name, "{mic} disconnected.", DISCONNECTED), "Your voice is no longer being recorded. The call still is.");
    case "mic_silent":
      return { ...plainCue(kind, "No sound from the microphone."), action: SWITCH_MICROPHONE };
    case "mic_lid_silent":
      return { ...plainCue(kind, "Open the lid to use the built-in microphone."), action: SWITCH_MICROPHONE };
    case "mic_bluetooth_note":
      return { ...plainCue(kind, t.bluetoothTitle, t.bluetoothDetail), note: note(t.bluetoothTeach, t.bluetoothBuiltIn, rawName, false) };
    case "mic_continuity_note": {
      const device = typeof payload.continuity_device === "string" && payload.continuity_device.includes("iPad") ? "iPad" : "iPhone";
      const word = (text: string) => text.replaceAll("iPhone", device);
      return {
        ...plainCue(kind, word(t.continuityTitle), word(t.continuityDetail)),
        note: note(word(t.continuityTeach), t.continuityBuiltIn, rawName, true),
      };
    }
    case "hold_hint":
      return plainCue(kind, "Tap once, no need to hold");
    case "mic_waiting": {
      const glyph =
        payload.connecting_signal === "dim_bars"
          ? "dim"
          : payload.transport === "bluetooth" || payload.transport === "continuity"
            ? "headset"
            : "mic";
      return { ...plainCue(kind, "Connecting the microphone."), status: true, glyph };
    }
    default:
      return null;
  }
}

// ---- long dictation ------------------------------------------------------

export interface PromptPayload {
  recording_id: string;
  elapsed_ms: number;
  segment_index: number;
  stops_in_ms: number;
  disk_low?: boolean | null;
}

export const PROMPT_TEXTS = {
  title: "Still want to keep recording?",
  diskTitle: "Your disk is almost full.",
  cancel: "Cancel",
  cancelLabel: "Cancel recording",
  finish: "Finish",
  finishLabel: "Finish and paste",
  continue: "Continue",
  continueLabel: "Continue recording",
  timerLabel: "Recording time",
} as const;

export function promptTexts(payload: PromptPayload, remainingMs: number): { title: string; detail: string | null } {
  if (payload.disk_low !== true) return { title: PROMPT_TEXTS.title, detail: null };
  const minutes = Math.max(1, Math.ceil(Math.max(0, remainingMs) / 60000));
  return { title: PROMPT_TEXTS.diskTitle, detail: minutes === 1 ? "Recording stops in 1 minute." : `Recording stops in ${minutes} minutes.` };
}

export function timerText(elapsedMs: number): string {
  const total = Math.floor(Math.max(0, elapsedMs) / 1000);
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = String(total % 60).padStart(2, "0");
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, "0")}:${seconds}` : `${minutes}:${seconds}`;
}

export function stoppedCue(reason: unknown, remembered: PromptPayload | null): CueContent {
  const detail = "Transcribing what was captured.";
  if (reason === "disk_space") return plainCue("long_recording_stopped", PROMPT_TEXTS.diskTitle, detail);
  const n = remembered ? Math.round((remembered.elapsed_ms + remembered.stops_in_ms) / 60000) : 0;
  return plainCue("long_recording_stopped", n >= 2 ? `Recording stopped at ${n} minutes.` : "Recording stopped.", detail);
}

// ---- toasts --------------------------------------------------------------

export interface ToastContent {
  recordingId: string;
  title: string;
  note: string | null;
  undo: boolean;
  windowMs: number;
  retentionDays: number;
}

export interface CancelReply {
  recording_id: string;
  retained: boolean;
  undo_window_ms: number;
  retention_hours: number;
}

export const TOAST_TEXTS = { title: "Transcript canceled", undo: "Undo", undoLabel: "Undo cancel", undoFailed: "The text could not be pasted." } as const;

export function cancelToast(reply: CancelReply): ToastContent {
  const hours = reply.retention_hours > 0 ? reply.retention_hours : 720;
  return {
    recordingId: reply.recording_id,
    title: TOAST_TEXTS.title,
    note: null,
    undo: reply.retained === true,
    windowMs: reply.undo_window_ms > 0 ? reply.undo_window_ms : UNDO_WINDOW_MS,
    retentionDays: Math.max(1, Math.round(hours / 24)),
  };
}

export function provisionalCancelToast(recordingId: string): ToastContent {
  return { recordingId, title: TOAST_TEXTS.title, note: null, undo: false, windowMs: UNDO_WINDOW_MS, retentionDays: 30 };
}

export function undoFailedToast(toast: ToastContent): ToastContent {
  const note = toast.retentionDays === 1 ? "Kept in History for 1 day" : `Kept in History for ${toast.retentionDays} days`;
  return { ...toast, title: TOAST_TEXTS.undoFailed, note, undo: false };
}

export const RECORD_TEXTS = {
  start: "Start dictation",
  cancel: "Cancel dictation",
  finish: "Finish and paste",
  dismiss: "Dismiss",
  headsetIcon: "headset icon",
} as const;

export const PROGRESS_TEXTS = { transcribing: "Transcribing…", backup: "Transcribing with a backup model…" } as const;
