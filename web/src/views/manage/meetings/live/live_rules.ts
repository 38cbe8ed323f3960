// The live view's pure rules: meters, words, warnings, the picker and the preview.
import { speakerName, type TranscriptSpeaker } from "../shared/formats";
import type { LiveKind, LiveState, LiveStreamState, NoteState, StreamId } from "../shared/meeting_texts";

export const METER_BARS = 9;

export function litBars(level: number | null | undefined, muted: boolean): number {
  if (muted || level == null || !(level > 0)) return 0;
  return Math.min(METER_BARS, Math.max(1, Math.round(level * METER_BARS)));
}

// The streams a kind records always get a row; a missing one reads as muted.
export function meterStreams(state: LiveState): StreamId[] {
  const present = new Set(state.streams.map((s) => s.id));
  const expected: Record<LiveKind, StreamId[]> = {
    video_call: ["input", "output"],
    in_person: ["input"],
    mac_playback: ["output"],
  };
  for (const id of expected[state.kind] ?? []) present.add(id);
  const order: StreamId[] = state.kind === "mac_playback" ? ["output", "input"] : ["input", "output"];
  return order.filter((id) => present.has(id));
}

export function streamOf(state: LiveState, id: StreamId): LiveStreamState | null {
  return state.streams.find((s) => s.id === id) ?? null;
}

export function isMuted(state: LiveState, id: StreamId): boolean {
  return streamOf(state, id)?.muted ?? true;
}

export function streamWord(stream: LiveStreamState | null): "Muted" | "Silent" | "Recording" {
  if (!stream || stream.muted) return "Muted";
  return stream.silent ? "Silent" : "Recording";
}

export const STREAM_TITLES: Readonly<Record<StreamId, { name: string; line: string; mute: string }>> = {
  input: { name: "Input", line: "Microphone", mute: "Mute Input" },
  output: { name: "Output", line: "What your computer plays", mute: "Mute Output" },
};

function records(stream: LiveStreamState | null): boolean {
  return !!stream && stream.running && !stream.muted && !stream.left;
}

// The microphone-gone note, or null while the microphone is there.
export function micGoneText(state: LiveState, mic: string | null): string | null {
  const input = streamOf(state, "input");
  if (!input?.left) return null;
  if (input.never_connected) return `Unable to connect to ${mic || "your microphone"}. Please select another microphone.`;
  const name = mic || "Your microphone";
  if (records(streamOf(state, "output"))) {
    return `${name} disconnected. Your voice is no longer being recorded. The call still is.`;
  }
  return `${name} is no longer connected. The rest of this recording has no microphone`;
}

export interface NoSoundWarning {
  stream: StreamId;
  title: string;
  line: string;
  settings: boolean;
}

export function noSoundWarnings(state: LiveState): NoSoundWarning[] {
  const input = streamOf(state, "input");
  const micRecords = records(input) && !input!.silent;
  const out: NoSoundWarning[] = [];
  for (const id of meterStreams(state)) {
    const stream = streamOf(state, id);
    if (!stream || !records(stream) || !stream.silent) continue;
    if (id === "input") {
      out.push({
        stream: id,
        title: "No sound on Input",
        line: "Check that your microphone is connected and turned up",
        settings: false,
      });
    } else {
      out.push({
        stream: id,
        title: "Brindor is not receiving sound from your computer",
        line: micRecords
          ? "Your microphone is still recording. Check that Brindor is allowed under System Audio Recording Only"
          : "Check that Brindor is allowed under System Audio Recording Only",
        settings: true,
      });
    }
  }
  return out;
}

export interface LiveInputs {
  devices: { name: string; is_default: boolean }[];
  current: string | null;
  wanted: string | null;
}

export function pickerShown(inputs: LiveInputs | null, state: LiveState): boolean {
  if (!inputs) return false;
  if (inputs.current) return true;
  return !!streamOf(state, "input")?.left && inputs.devices.length > 0;
}

export interface PickerEntry {
  value: string;
  label: string;
}

export function pickerEntries(inputs: LiveInputs): PickerEntry[] {
  const fallback = inputs.devices.find((d) => d.is_default)?.name;
  const entries: PickerEntry[] = [{ value: "", label: fallback ? `Same as system (${fallback})` : "Same as system" }];
  for (const device of inputs.devices) entries.push({ value: device.name, label: device.name });
  if (inputs.current && !inputs.devices.some((d) => d.name === inputs.current)) {
    entries.push({ value: inputs.current, label: inputs.current });
  }
  return entries;
}

export function pickerValue(inputs: LiveInputs): string {
  return inputs.current ?? inputs.wanted ?? "";
}

export function recordingOnText(inputs: LiveInputs | null): string | null {
  if (!inputs?.current || !inputs.wanted || inputs.current === inputs.wanted) return null;
  return `Recording on ${inputs.current}`;
}

export const NOTE_TEXTS: Readonly<Record<NoteState, string>> = {
  window_open: "Press again to add a note",
  recording: "Recording your note. Press again to end it",
  saved: "Note saved",
  closed: "",
};

export interface FollowedNote {
  bookmarkId: string | null;
  state: NoteState | null;
}

// Whether a note event moves the line: a window or a note in progress always
// does, anything else only for the bookmark followed (or while none is).
export function followNote(current: FollowedNote, event: { bookmark_id: string; state: NoteState }): FollowedNote {
  const takes =
    event.state === "window_open" ||
    event.state === "recording" ||
    current.bookmarkId === null ||
    event.bookmark_id === current.bookmarkId;
  return takes ? { bookmarkId: event.bookmark_id, state: event.state } : current;
}

export interface PreviewSegment {
  id: string;
  speaker: string;
  text: string;
  hidden?: string | null;
}

export interface PreviewTranscript {
  revision?: number;
  speakers?: (TranscriptSpeaker & { id: string })[];
  segments?: PreviewSegment[];
}

export const PREVIEW_LINES = 4;
export const PREVIEW_EMPTY = "The first words appear in about half a minute";

export function previewLines(transcript: PreviewTranscript | null): { id: string; speaker: string; text: string }[] {
  const visible = (transcript?.segments ?? []).filter((s) => s.hidden == null);
  const speakers = new Map((transcript?.speakers ?? []).map((s) => [s.id, s]));
  return visible.slice(-PREVIEW_LINES).map((s) => ({ id: s.id, speaker: speakerName(speakers.get(s.speaker)), text: s.text }));
}

export function updatedText(ageMs: number): string {
  return ageMs < 2000 ? "Updated just now" : `Updated ${Math.floor(ageMs / 1000)} s ago`;
}
