// "What are you doing?": the kind, the voice switch, the microphone and Start.
import { useEffect, useRef, useState } from "preact/hooks";

import { SYSTEM_AUDIO_KEY } from "../../../../components/SystemAudioRow";
import { callCommand, callCoded, settleCoded } from "../../../../frame/commands";
import { listenPayload } from "../../../../frame/commands";
import { writeStored } from "../../../../frame/storage";
import { meetingErrorText, type LiveKind, type LiveState } from "../shared/meeting_texts";
import {
  asksSystemAudio,
  CHOICES,
  microphoneEntries,
  selectedEntry,
  startFailureText,
  VOICE_SWITCH,
} from "./chooser_rules";

export interface NewRecordingChooserProps {
  onClose: () => void;
  onStarted: (live: LiveState) => void;
  onSystemAudioAnswer: () => void;
}

interface AudioInput {
  name: string;
}

function useMicrophones() {
  const [names, setNames] = useState<string[]>([]);
  const [systemName, setSystemName] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    const read = async () => {
      const status = await callCommand<string>("microphone_authorization_status").catch(() => null);
      if (!alive) return;
      if (status === "authorized") {
        const inputs = await callCommand<AudioInput[]>("list_audio_inputs").catch(() => null);
        if (alive && Array.isArray(inputs)) setNames(inputs.map((input) => input.name).filter((n) => typeof n === "string"));
      }
      const resolved = await callCommand<{ name?: string } | null>("resolve_input_device", { preferred: "" }).catch(() => undefined);
      if (alive && resolved !== undefined) setSystemName(resolved?.name ?? null);
    };
    void read();
    const visible = () => document.visibilityState === "visible" && void read();
    document.addEventListener("visibilitychange", visible);
    const stop = listenPayload("audio_devices_changed", () => void read());
    return () => {
      alive = false;
      document.removeEventListener("visibilitychange", visible);
      stop();
    };
  }, []);
  return { names, systemName };
}

export function NewRecordingChooser({ onClose, onStarted, onSystemAudioAnswer }: NewRecordingChooserProps) {
  const [kind, setKind] = useState<LiveKind>("video_call");
  const [voice, setVoice] = useState(false);
  const [stored, setStored] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  const { names, systemName } = useMicrophones();
  const box = useRef<HTMLDivElement>(null);
  const open = useRef(true);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    settleCoded(callCoded<string>("recordings_get_input")).then((result) => {
      if (open.current && result.ok) setStored(typeof result.value === "string" ? result.value : "");
    });
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      event.preventDefault();
      close.current();
    };
    // A press inside an open drop-down list never reaches the page.
    const onPress = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) close.current();
    };
    window.addEventListener("keydown", onKey);
    document.addEventListener("mousedown", onPress, true);
    return () => {
      open.current = false;
      window.removeEventListener("keydown", onKey);
      document.removeEventListener("mousedown", onPress, true);
    };
  }, []);

  const entries = microphoneEntries(names, systemName);
  const selected = selectedEntry(entries, stored);

  const choose = async (name: string) => {
    setStored(name);
    const result = await settleCoded(callCoded("recordings_set_input", { name }));
    if (!result.ok && open.current) setError(meetingErrorText(result.error));
  };

  const start = async () => {
    if (starting) return;
    setError(null);
    setStarting(true);
    if (asksSystemAudio(kind)) {
      const asked = await settleCoded(callCoded<string>("recordings_ask_system_audio"));
      if (asked.ok) {
        writeStored(SYSTEM_AUDIO_KEY, asked.value === "passed" ? "allowed" : "settings");
        onSystemAudioAnswer();
      }
      if (!open.current) return;
    }
    const result = await settleCoded(
      callCoded<LiveState>("recordings_start", { kind, voice: kind === "mac_playback" && voice }),
    );
    // A started recording is the tab's even when its event already replaced the list.
    if (result.ok) return onStarted(result.value);
    if (!open.current) return;
    setStarting(false);
    setError(startFailureText(result.error, stored || systemName));
  };

  return (
    <div class="meetings-chooser" ref={box}>
      <fieldset class="meetings-chooser-kinds">
        <legend class="meetings-chooser-question">What are you doing?</legend>
        <div role="radiogroup" aria-label="What are you doing?">
          {CHOICES.map((choice) => (
            <label class={`meetings-choice${kind === choice.kind ? " meetings-choice-selected" : ""}`} key={choice.kind}>
              <input
                type="radio"
                name="meeting-kind"
                value={choice.kind}
                checked={kind === choice.kind}
                onChange={() => setKind(choice.kind)}
              />
              <span class="meetings-choice-text">
                <span class="meetings-choice-label">{choice.label}</span>
                <span class="meetings-choice-line">{choice.line}</span>
                <span class="meetings-choice-examples">{choice.examples}</span>
                {choice.kind === "mac_playback" && (
                  <span class="meetings-choice-voice">
                    <input
                      type="checkbox"
                      role="switch"
                      aria-label={VOICE_SWITCH}
                      checked={voice}
                      onChange={(event) => {
                        const on = (event.currentTarget as HTMLInputElement).checked;
                        setVoice(on);
                        if (on) setKind("mac_playback");
                      }}
                    />
                    <span>{VOICE_SWITCH}</span>
                  </span>
                )}
              </span>
            </label>
          ))}
        </div>
      </fieldset>
      <label class="meetings-chooser-mic">
        <span>Microphone</span>
        <select
          aria-label="Microphone"
          value={selected}
          onChange={(event) => void choose((event.currentTarget as HTMLSelectElement).value)}
        >
          {entries.map((entry) => (
            <option key={entry.value || "-"} value={entry.value}>
              {entry.label}
            </option>
          ))}
        </select>
      </label>
      {error && (
        <p class="meetings-chooser-error" role="alert">
          {error}
        </p>
      )}
      <button type="button" class="role-primary meetings-start" disabled={starting} onClick={() => void start()}>
        Start
      </button>
    </div>
  );
}
