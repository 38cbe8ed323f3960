// The meeting's audio read over the kept-audio address, its controls and track.
import { useEffect, useRef, useState } from "preact/hooks";

import { useKeptAudio } from "../../../../frame/kept_audio_source";
import { formatClock } from "../shared";
import { heldToLength, meetingAudioAddress, MARK_PX, REPORT_GAP_MS, SCRUB_STEP_MS, SKIP_MS } from "./page_rules";
import { usePageState, type PageStore } from "./page_store";

export interface PlayerProps {
  store: PageStore;
  recordingId: string;
  stream: string | null;
  lengthMs: number;
  onMark: (bookmarkId: string) => void;
}

const SKIP_IGNORED_ROLES = new Set(["listbox", "combobox", "option", "textbox"]);

// Arrow keys skip only where they would not edit or choose something.
function keyForPlayer(event: KeyboardEvent): boolean {
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return false;
  const target = event.target instanceof Element ? event.target : null;
  if (!target) return true;
  if (target.closest("input, textarea, select, [contenteditable]:not([contenteditable='false'])")) return false;
  const role = target.closest("[role]")?.getAttribute("role") ?? "";
  return !SKIP_IGNORED_ROLES.has(role) && role !== "slider";
}

export function Player({ store, recordingId, stream, lengthMs, onMark }: PlayerProps) {
  const audio = useRef<HTMLAudioElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const track = useRef<HTMLDivElement>(null);
  const [playing, setPlaying] = useState(false);
  const position = usePageState(store, (state) => state.positionMs);
  const marks = usePageState(store, (state) => state.marks);
  const selected = usePageState(store, (state) => state.selectedBookmarkId);
  const length = Math.max(1, lengthMs);
  // Audio that cannot be read leaves the player silent; its controls stay.
  const kept = useKeptAudio(stream === null ? null : meetingAudioAddress(recordingId, stream));

  useEffect(() => {
    store.attachPlayer({
      seekTo(ms, play) {
        const el = audio.current;
        if (!el) return;
        try {
          el.currentTime = ms / 1000;
        } catch {
          // Audio without metadata cannot seek yet; the position still moves.
        }
        if (play) el.play()?.catch?.(() => {});
      },
    });
    return () => store.attachPlayer(null);
  }, [store]);

  // While playing, report the position each frame at least 50 ms apart.
  useEffect(() => {
    if (!playing) return;
    let frame = 0;
    let last = -Infinity;
    const tick = (now: number) => {
      if (now - last >= REPORT_GAP_MS && audio.current) {
        last = now;
        store.reportPosition(audio.current.currentTime * 1000);
      }
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [playing, store]);

  const skip = (by: number) => store.seek(heldToLength(store.get().positionMs + by, length));

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
      if (event.defaultPrevented || !keyForPlayer(event)) return;
      if (root.current?.closest("[hidden], [aria-hidden='true']")) return;
      event.preventDefault();
      skip(event.key === "ArrowLeft" ? -SKIP_MS : SKIP_MS);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [length]);

  const toggle = () => {
    const el = audio.current;
    if (!el) return;
    if (el.paused) el.play()?.catch?.(() => {});
    else el.pause();
  };

  const seekAtPointer = (clientX: number) => {
    const box = track.current?.getBoundingClientRect();
    if (!box || box.width <= 0) return;
    const fraction = Math.min(1, Math.max(0, (clientX - box.left) / box.width));
    store.seek(fraction * length);
  };

  const onTrackDown = (event: PointerEvent) => {
    if (event.button !== 0) return;
    if ((event.target as Element).closest(".meeting-mark")) return;
    event.preventDefault();
    seekAtPointer(event.clientX);
    const move = (e: PointerEvent) => seekAtPointer(e.clientX);
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const onTrackKey = (event: KeyboardEvent) => {
    const now = store.get().positionMs;
    const to =
      event.key === "ArrowRight" ? now + SCRUB_STEP_MS
      : event.key === "ArrowLeft" ? now - SCRUB_STEP_MS
      : event.key === "Home" ? 0
      : event.key === "End" ? length
      : null;
    if (to === null) return;
    event.preventDefault();
    store.seek(heldToLength(to, length));
  };

  if (stream === null) return <p class="meeting-player-empty">No audio to play yet</p>;

  const played = Math.min(100, (position / length) * 100);
  return (
    <div class="meeting-player" ref={root}>
      <audio
        ref={audio}
        preload="metadata"
        src={kept.url ?? undefined}
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        onEnded={() => setPlaying(false)}
        onTimeUpdate={(event) => store.reportPosition((event.currentTarget as HTMLAudioElement).currentTime * 1000)}
      />
      <div class="meeting-player-controls">
        <button type="button" class="meeting-skip" aria-label="Back 10 seconds" title="Back 10 seconds" onClick={() => skip(-SKIP_MS)}>
          −10
        </button>
        <button type="button" class="meeting-play" onClick={toggle}>
          {playing ? "Pause" : "Play"}
        </button>
        <button type="button" class="meeting-skip" aria-label="Forward 10 seconds" title="Forward 10 seconds" onClick={() => skip(SKIP_MS)}>
          +10
        </button>
        <span class="meeting-time">
          {formatClock(position)} / {formatClock(lengthMs)}
        </span>
      </div>
      <div
        ref={track}
        class="meeting-track"
        role="slider"
        tabIndex={0}
        aria-label="Position in the recording"
        aria-valuemin={0}
        aria-valuemax={length / 1000}
        aria-valuenow={position / 1000}
        aria-valuetext={formatClock(position)}
        onPointerDown={onTrackDown}
        onKeyDown={onTrackKey}
      >
        <div class="meeting-track-played" style={{ width: `${played}%` }} />
        <div class="meeting-track-thumb" style={{ left: `${played}%` }} />
        {marks.map((mark) => (
          <button
            key={mark.id}
            type="button"
            class={mark.id === selected ? "meeting-mark meeting-mark-selected" : "meeting-mark"}
            aria-label={`Bookmark at ${formatClock(mark.atMs)}`}
            aria-pressed={mark.id === selected}
            style={{ left: `calc(${Math.min(100, (mark.atMs / length) * 100)}% - ${MARK_PX / 2}px)`, width: `${MARK_PX}px` }}
            onPointerDown={(event) => event.stopPropagation()}
            onClick={() => onMark(mark.id)}
          />
        ))}
      </div>
    </div>
  );
}
