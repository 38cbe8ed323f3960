// The records the meeting commands answer and the words every meeting view
// shows for their codes, kinds and states.
import type { CodedError, CodedErrorCode } from "../../../../frame/commands";

export type SourceKind = "video_call" | "in_person" | "mac_playback" | "file" | "podcast_link" | "youtube_link";
export type LiveKind = "video_call" | "in_person" | "mac_playback";
export type RecordingState = "recording" | "stopped" | "interrupted" | "failed";
export type EndedReason = "stopped" | "sleep" | "device_lost" | "disk_full" | "crash" | "tap_failed";
export type TranscriptState = "none" | "preview" | "final" | "failed";
export type StreamId = "input" | "output";

export interface RecordingSummary {
  id: string;
  title: string;
  created_at: string;
  duration_ms: number;
  state: RecordingState;
  ended_reason: EndedReason | null;
  source_kind: SourceKind;
  transcript_state: TranscriptState;
  counts: { bookmarks: number; speakers: number };
}

export interface LiveStreamState {
  id: StreamId;
  running: boolean;
  muted: boolean;
  silent: boolean;
  left: boolean;
  never_connected: boolean;
}

export type NoteState = "window_open" | "recording" | "saved" | "closed";

export interface LiveNote {
  bookmark_id: string;
  state: NoteState;
}

export interface LiveState {
  id: string;
  kind: LiveKind;
  elapsed_ms: number;
  streams: LiveStreamState[];
  bookmarks: number;
  note?: LiveNote | null;
  ended_reason?: EndedReason | null;
}

export const MEETING_ERROR_TEXTS: Readonly<Record<CodedErrorCode, string>> = {
  dev_only: "Meetings are in Brindor Dev only",
  not_built: "This part of Meetings is not built yet",
  not_enabled: "This is turned off for now",
  not_found: "That recording is no longer here",
  busy: "Something else is using the microphone. Finish it, then record",
  invalid: "That did not look right, so nothing was changed",
  failed: "That did not work. Try again",
  terms_not_agreed: "Agree to the updated terms first",
};

export function meetingErrorText(error: Pick<CodedError, "code">): string {
  return MEETING_ERROR_TEXTS[error.code] ?? MEETING_ERROR_TEXTS.failed;
}

export const SOURCE_KIND_LABELS: Readonly<Record<SourceKind, string>> = {
  video_call: "Video call",
  in_person: "In-person meeting",
  mac_playback: "Video or podcast",
  file: "Imported file",
  podcast_link: "Podcast link",
  youtube_link: "YouTube link",
};

export function sourceKindLabel(kind: string): string {
  return SOURCE_KIND_LABELS[kind as SourceKind] ?? "";
}

export const RECORDING_STATE_TEXTS: Readonly<Record<RecordingState, string>> = {
  recording: "Recording",
  stopped: "",
  interrupted: "Interrupted",
  failed: "Not saved",
};

export const ENDED_REASON_TEXTS: Readonly<Record<EndedReason, string>> = {
  stopped: "",
  sleep: "Ended when this computer went to sleep",
  device_lost: "Ended when the microphone was unplugged",
  disk_full: "Ended when this computer ran out of space",
  crash: "Ended when Brindor closed",
  tap_failed: "Ended when the sound from this computer stopped arriving",
};

export const TRANSCRIPT_STATE_TEXTS: Readonly<Record<TranscriptState, string>> = {
  none: "No transcript yet",
  preview: "Transcript in progress",
  final: "",
  failed: "Transcript did not finish",
};

// Lookups that read an unknown word from the wire as no text.
export function textOf<K extends string>(table: Readonly<Record<K, string>>, word: string | null | undefined): string {
  if (word == null) return "";
  return Object.prototype.hasOwnProperty.call(table, word) ? table[word as K] : "";
}

// A failure that is no meeting error (the wrapper's own) reads as failed/"ipc".
export { toCodedError as toMeetingError } from "../../../../frame/commands";
