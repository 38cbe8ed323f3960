// The developer build's "System audio" permission row (setup's Permissions
// page and the Meetings tab): its state is the stored answer of the last ask.
import { useEffect, useRef, useState } from "preact/hooks";

import { callCommand, toCodedError } from "../frame/commands";
import { PERMISSION_ICONS } from "./icons";
import { currentWindow } from "../frame/current_window";
import { readStored, writeStored } from "../frame/storage";

export const SYSTEM_AUDIO_KEY = "brindor.recordings.systemAudioAnswer";
export const SYSTEM_AUDIO_ASK_FAILED = "Brindor could not ask for system audio. Open Desktop Settings and allow it there";

export type SystemAudioAnswer = "allowed" | "settings" | "allow";

export function storedSystemAudio(): SystemAudioAnswer {
  const value = readStored(SYSTEM_AUDIO_KEY);
  return value === "allowed" || value === "settings" ? value : "allow";
}

export function SystemAudioRow({ focusTarget }: { focusTarget?: EventTarget }) {
  const [answer, setAnswer] = useState<SystemAudioAnswer>(storedSystemAudio);
  const [asking, setAsking] = useState(false);
  const [failed, setFailed] = useState(false);
  const busy = useRef(false);
  const ask = async () => {
    if (busy.current) return;
    busy.current = true;
    setAsking(true);
    try {
      const word = await callCommand("recordings_ask_system_audio");
      const next = word === "passed" ? "allowed" : "settings";
      writeStored(SYSTEM_AUDIO_KEY, next);
      setAnswer(next);
      setFailed(false);
    } catch (error) {
      if (toCodedError(error).code !== "busy") {
        setAnswer("settings");
        setFailed(true);
      }
    } finally {
      busy.current = false;
      setAsking(false);
    }
  };
  useEffect(() => {
    if (answer !== "settings") return;
    return currentWindow.onFocusChanged((focused) => focused && void ask(), focusTarget);
  }, [answer, focusTarget]);
  if (answer === "allowed") return null;
  return (
    <div class="permission-row system-audio-row">
      <span class="permission-icon permission-icon-speaker" aria-hidden="true">
        {PERMISSION_ICONS.speaker()}
      </span>
      <span class="permission-text">
        <span class="permission-title">System audio</span>
        <span class="permission-detail">Lets Brindor record your meetings</span>
      </span>
      {answer === "allow" ? (
        <button type="button" class="primary role-primary" disabled={asking} onClick={() => void ask()}>
          Allow
        </button>
      ) : (
        <button type="button" class="role-secondary" onClick={() => void callCommand("recordings_open_sound_settings").catch(() => {})}>
          Open Desktop Settings
        </button>
      )}
      {failed && <p class="permission-error">{SYSTEM_AUDIO_ASK_FAILED}</p>}
    </div>
  );
}
