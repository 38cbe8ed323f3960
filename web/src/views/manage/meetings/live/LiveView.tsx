// The running recording: its time and Stop, a meter and mute per stream, the
// warnings, the microphone picker, bookmarks with their note, and the preview.
import { useEffect, useRef, useState } from "preact/hooks";

import { callCoded, listenPayload, settleCoded } from "../../../../frame/commands";
import { bookmarkCount, formatClock } from "../shared/formats";
import {
  meetingErrorText,
  sourceKindLabel,
  type LiveState,
  type NoteState,
  type RecordingSummary,
  type StreamId,
} from "../shared/meeting_texts";
import {
  followNote,
  litBars,
  METER_BARS,
  meterStreams,
  micGoneText,
  noSoundWarnings,
  NOTE_TEXTS,
  pickerEntries,
  pickerShown,
  pickerValue,
  PREVIEW_EMPTY,
  previewLines,
  recordingOnText,
  STREAM_TITLES,
  streamOf,
  streamWord,
  updatedText,
  type FollowedNote,
  type LiveInputs,
  type PreviewTranscript,
} from "./live_rules";

export const TIMER_REFRESH_MS = 500;
export const DEVICE_SETTLE_MS = 500;
export const PREVIEW_AGE_REFRESH_MS = 1000;

export interface LiveViewProps {
  live: LiveState;
  onStopped: (summary: RecordingSummary) => void;
}

interface Levels {
  input: number | null;
  output: number | null;
}

// Ticks every `ms` while `on`; the tick count only forces a redraw.
function useTick(ms: number, on = true): void {
  const [, setTick] = useState(0);
  useEffect(() => {
    if (!on) return;
    const timer = setInterval(() => setTick((n) => n + 1), ms);
    return () => clearInterval(timer);
  }, [ms, on]);
}

function useLatest() {
  const seq = useRef(0);
  return () => {
    const mine = ++seq.current;
    return () => mine === seq.current;
  };
}

export function LiveView({ live, onStopped }: LiveViewProps) {
  const id = live.id;
  const [state, setStateRaw] = useState(live);
  const [arrived, setArrived] = useState(() => Date.now());
  const setState = (next: LiveState) => {
    setStateRaw(next);
    setArrived(Date.now());
  };
  useEffect(() => {
    if (live !== state) setState(live);
  }, [live]);

  const [error, setError] = useState<string | null>(null);
  const [meterError, setMeterError] = useState<string | null>(null);
  const [bookmarkError, setBookmarkError] = useState<string | null>(null);
  const [stopping, setStopping] = useState(false);
  const [levels, setLevels] = useState<Levels>({ input: null, output: null });
  const muting = useRef(new Set<StreamId>());
  const [mic, setMic] = useState<string | null>(null);
  const [inputs, setInputs] = useState<LiveInputs | null>(null);
  const [readBookmarks, setReadBookmarks] = useState(0);
  const [note, setNote] = useState<FollowedNote>({ bookmarkId: live.note?.bookmark_id ?? null, state: live.note?.state ?? null });
  const [transcript, setTranscript] = useState<PreviewTranscript | null>(null);
  const [changedAt, setChangedAt] = useState<number | null>(null);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  useTick(TIMER_REFRESH_MS);
  useTick(PREVIEW_AGE_REFRESH_MS, changedAt !== null);

  const latestInputs = useLatest();
  const readInputs = () => {
    const current = latestInputs();
    void settleCoded(callCoded<LiveInputs>("recordings_inputs")).then((result) => {
      if (alive.current && current() && result.ok && result.value) setInputs(result.value);
    });
  };
  const latestMic = useLatest();
  const readMic = () => {
    const current = latestMic();
    void settleCoded(callCoded<string>("recordings_get_input")).then((result) => {
      if (alive.current && current() && result.ok) setMic(typeof result.value === "string" ? result.value : null);
    });
  };
  const latestBookmarks = useLatest();
  const readBookmarkCount = () => {
    const current = latestBookmarks();
    void settleCoded(callCoded<{ bookmarks?: unknown[] }>("recordings_get_bookmarks", { id })).then((result) => {
      if (alive.current && current() && result.ok) setReadBookmarks(result.value?.bookmarks?.length ?? 0);
    });
  };
  const latestTranscript = useLatest();
  const readTranscript = () => {
    const current = latestTranscript();
    void settleCoded(callCoded<PreviewTranscript | null>("recordings_get_transcript", { id })).then((result) => {
      if (alive.current && current() && result.ok) setTranscript(result.value ?? null);
    });
  };

  // Each new state of the recording: its inputs and the microphone's name again.
  useEffect(() => {
    readInputs();
    readMic();
  }, [state]);

  useEffect(() => {
    if (state.note) setNote({ bookmarkId: state.note.bookmark_id, state: state.note.state });
  }, [state.note?.bookmark_id, state.note?.state]);

  useEffect(() => {
    readBookmarkCount();
    readTranscript();
    let settle: ReturnType<typeof setTimeout> | null = null;
    const stops = [
      listenPayload<{ id: string; input: number | null; output: number | null }>("recordings_levels", (p) => {
        if (p?.id === id) setLevels({ input: p.input ?? null, output: p.output ?? null });
      }),
      listenPayload<{ id: string; stream: StreamId; silent: boolean }>("recordings_silence", (p) => {
        if (p?.id !== id) return;
        setStateRaw((s) => ({ ...s, streams: s.streams.map((st) => (st.id === p.stream ? { ...st, silent: !!p.silent } : st)) }));
      }),
      listenPayload<{ id: string }>("recordings_bookmarks_changed", (p) => p?.id === id && readBookmarkCount()),
      listenPayload<{ id: string; bookmark_id: string; state: NoteState }>("recordings_note_state", (p) => {
        if (p?.id === id) setNote((n) => followNote(n, p));
      }),
      listenPayload<{ id: string }>("recordings_transcript_changed", (p) => {
        if (p?.id !== id) return;
        setChangedAt(Date.now());
        readTranscript();
      }),
      listenPayload("audio_devices_changed", () => {
        if (settle !== null) clearTimeout(settle);
        settle = setTimeout(() => {
          settle = null;
          readInputs();
        }, DEVICE_SETTLE_MS);
      }),
    ];
    return () => {
      stops.forEach((stop) => stop());
      if (settle !== null) clearTimeout(settle);
    };
  }, [id]);

  const stop = async () => {
    if (stopping) return;
    setStopping(true);
    setError(null);
    const result = await settleCoded(callCoded<RecordingSummary>("recordings_stop"));
    // The ended recording's event may have closed this view first; the tab still opens its page.
    if (result.ok) return onStopped(result.value);
    if (!alive.current) return;
    setStopping(false);
    setError(meetingErrorText(result.error));
  };

  const toggleMute = async (stream: StreamId) => {
    if (muting.current.has(stream)) return;
    muting.current.add(stream);
    const muted = streamOf(state, stream)?.muted ?? true;
    const result = await settleCoded(callCoded<LiveState>("recordings_set_muted", { stream, muted: !muted }));
    muting.current.delete(stream);
    if (!alive.current) return;
    if (result.ok && result.value) {
      setMeterError(null);
      setState(result.value);
    } else if (!result.ok) setMeterError(meetingErrorText(result.error));
  };

  const choose = (name: string) => {
    const fallback = inputs?.devices.find((d) => d.is_default)?.name ?? null;
    setInputs((now) => (now ? { ...now, wanted: name || fallback } : now));
    void settleCoded(callCoded("recordings_set_input", { name })).then((result) => {
      if (alive.current && !result.ok) setMeterError(meetingErrorText(result.error));
    });
  };

  const press = async () => {
    setBookmarkError(null);
    const result = await settleCoded(callCoded("recordings_bookmark_press"));
    if (alive.current && !result.ok) setBookmarkError(meetingErrorText(result.error));
  };

  const openSoundSettings = () => void settleCoded(callCoded("recordings_open_sound_settings"));

  const elapsed = state.elapsed_ms + Math.max(0, Date.now() - arrived);
  const gone = micGoneText(state, mic);
  const warnings = noSoundWarnings(state);
  const lines = previewLines(transcript);
  const onNote = recordingOnText(inputs);

  const meterRow = (streamId: StreamId) => {
    const stream = streamOf(state, streamId);
    const muted = stream?.muted ?? true;
    const lit = litBars(levels[streamId], muted);
    const names = STREAM_TITLES[streamId];
    return (
      <div class={`live-meter-row live-meter-${streamId}`} key={streamId} data-stream={streamId}>
        <span class="live-meter-name">
          <span class="live-meter-title">{names.name}</span>
          <span class="live-meter-line">{names.line}</span>
        </span>
        <span
          class="live-meter"
          role="meter"
          aria-label={names.name}
          aria-valuemin={0}
          aria-valuemax={METER_BARS}
          aria-valuenow={lit}
          data-lit={lit}
        >
          {Array.from({ length: METER_BARS }, (_, i) => (
            <i class={i < lit ? "live-bar live-bar-lit" : "live-bar"} key={i} />
          ))}
        </span>
        <span class="live-meter-word">{streamWord(stream)}</span>
        <button
          type="button"
          class="role-secondary live-mute"
          aria-pressed={muted ? "true" : "false"}
          onClick={() => void toggleMute(streamId)}
        >
          {names.mute}
        </button>
        {streamId === "input" && inputs && pickerShown(inputs, state) && (
          <label class="live-picker">
            <span>Microphone</span>
            <select
              aria-label="Microphone"
              value={pickerValue(inputs)}
              onChange={(event) => choose((event.currentTarget as HTMLSelectElement).value)}
            >
              {pickerEntries(inputs).map((entry) => (
                <option key={entry.value || "-"} value={entry.value}>
                  {entry.label}
                </option>
              ))}
            </select>
          </label>
        )}
      </div>
    );
  };

  return (
    <div class="meetings-live" data-recording={id}>
      <div class="live-head">
        <span class="live-kind">{sourceKindLabel(state.kind)}</span>
        <span class="live-time" role="timer">
          {formatClock(elapsed)}
        </span>
        <button type="button" class="role-primary live-stop" disabled={stopping} onClick={() => void stop()}>
          Stop
        </button>
      </div>
      {error && (
        <p class="live-error" role="alert">
          {error}
        </p>
      )}
      <div class="live-meters">
        {meterStreams(state).map(meterRow)}
        {meterError && (
          <p class="live-meter-error" role="alert">
            {meterError}
          </p>
        )}
        {onNote && <p class="live-recording-on">{onNote}</p>}
        {gone && (
          <p class="live-warning live-mic-gone" role="alert">
            {gone}
          </p>
        )}
        {warnings.map((w) => (
          <div class="live-warning live-no-sound" key={w.stream} data-stream={w.stream} role="alert">
            <span class="live-warning-title">{w.title}</span>
            <span class="live-warning-line">{w.line}</span>
            {w.settings && (
              <button type="button" class="role-secondary" onClick={openSoundSettings}>
                Open Desktop Settings
              </button>
            )}
          </div>
        ))}
      </div>
      <div class="live-bookmarks">
        <button type="button" class="role-secondary live-bookmark" onClick={() => void press()}>
          <span class="live-bookmark-glyph" aria-hidden="true" />
          Bookmark
        </button>
        <span class="live-bookmark-count">{bookmarkCount(Math.max(state.bookmarks ?? 0, readBookmarks))}</span>
        {note.state && NOTE_TEXTS[note.state] && <span class="live-note">{NOTE_TEXTS[note.state]}</span>}
        {bookmarkError && (
          <p class="live-bookmark-error" role="alert">
            {bookmarkError}
          </p>
        )}
      </div>
      <div class="live-preview">
        {lines.length === 0 ? (
          <p class="live-preview-empty">{PREVIEW_EMPTY}</p>
        ) : (
          <ul class="live-preview-lines">
            {lines.map((line) => (
              <li key={line.id}>
                {line.speaker && <span class="live-preview-speaker">{line.speaker}</span>}
                <span class="live-preview-text">{line.text}</span>
              </li>
            ))}
          </ul>
        )}
        {lines.length > 0 && changedAt !== null && (
          <p class="live-preview-age">{updatedText(Date.now() - changedAt)}</p>
        )}
      </div>
    </div>
  );
}
