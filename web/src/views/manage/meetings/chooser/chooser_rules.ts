// The chooser's choices, its microphone entries and its start texts.
import type { CodedError } from "../../../../frame/commands";
import { meetingErrorText, type LiveKind } from "../shared/meeting_texts";

export interface Choice {
  kind: LiveKind;
  label: string;
  line: string;
  examples: string;
}

export const CHOICES: readonly Choice[] = [
  {
    kind: "video_call",
    label: "Video call",
    line: "Records you and everyone on the call, from any call app. Works best with headphones",
    examples: "A Zoom, Google Meet or Teams call; a customer call; an online class",
  },
  {
    kind: "in_person",
    label: "In-person meeting",
    line: "Records the people around you through your microphone. Works best with your computer close to whoever is speaking",
    examples: "A lecture from the front rows; an interview across the table; a meeting in a room",
  },
  {
    kind: "mac_playback",
    label: "Video or podcast",
    line: "Records whatever your computer plays, from any app. Other sounds, like notifications, are recorded too",
    examples: "A YouTube video in your browser; a company's earnings call; an episode in your podcast app",
  },
];

export const VOICE_SWITCH = "Also record my voice, to think aloud";

export function sameAsSystem(systemName: string | null | undefined): string {
  return systemName ? `Same as system (${systemName})` : "Same as system";
}

export interface MicEntry {
  // Empty for the system's choice.
  value: string;
  label: string;
}

export function microphoneEntries(names: readonly string[], systemName: string | null): MicEntry[] {
  return [{ value: "", label: sameAsSystem(systemName) }, ...names.map((name) => ({ value: name, label: name }))];
}

// The entry a stored name selects: one that is not listed shows as the first.
export function selectedEntry(entries: readonly MicEntry[], stored: string): string {
  return entries.some((entry) => entry.value === stored) ? stored : "";
}

export function micNeverConnectedText(mic: string | null | undefined): string {
  return `Unable to connect to ${mic || "your microphone"}. Please select another microphone.`;
}

export const DISK_FULL = "This computer is too full to record";

export function startFailureText(error: CodedError, mic: string | null): string {
  if (error.code === "failed" && error.detail === "mic_never_connected") return micNeverConnectedText(mic);
  if (error.code === "failed" && error.detail === "disk_full") return DISK_FULL;
  return meetingErrorText(error);
}

// The system's sound is asked for before every kind but in person.
export function asksSystemAudio(kind: LiveKind): boolean {
  return kind !== "in_person";
}
