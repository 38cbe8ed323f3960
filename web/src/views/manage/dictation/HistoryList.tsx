// The history list of the Dictation tab: finished dictations and the
// recordings without text, newest first by day, with undoable deletes,
// retry, playback and export.
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";

import { callCommand, listenPayload } from "../../../frame/commands";
import { currentWindow } from "../../../frame/current_window";
import { askDevBuild } from "../../../frame/dev_build";
import { prepareSound, streamKeptAudio, type KeptStream } from "../../../frame/kept_audio_stream";
import {
  ChangeInfo,
  FeedbackPopover,
  LabelEditor,
  MarkedText,
  VersionList,
  labeledTip,
  modelChoices,
  type Draft,
  type ModelChoice,
} from "./TranscriptParts";
import { CopyIcon, FeedbackIcon, MoreIcon, PlayIcon, SearchIcon, StopIcon, WarnIcon } from "./icons";
import { UndoToast } from "../../../components/UndoToast";
import { isFindChord } from "../../../components/keys";
import { FOLD_MS } from "../../../components/SearchBox";
import {
  FOREVER_DAYS,
  HISTORY_LIMIT,
  KEPT_DAYS,
  TITLES,
  agedOut,
  allRows,
  currentVersionIndex,
  isRetranscribed,
  dayHeading,
  dayKey,
  daysLeft,
  holdRecord,
  keptAudioUrl,
  lengthLabel,
  readArchive,
  readHistory,
  readPending,
  readRecordings,
  reasonLine,
  reasonText,
  refusalNote,
  reloadDelayMs,
  searchRows,
  type EntryRow,
  type Lists,
  type NoTextRow,
  type Row,
} from "./history_rules";

export const UNDO_MS = 5000;
const FLASH_OK_MS = 1400;
const FLASH_ERROR_MS = 5000;
const SETTLE_RELOAD_MS = 500;

export const TEXTS = {
  empty: "No transcriptions yet",
  noMatch: (q: string) => `No transcripts match "${q}"`,
  copied: "Copied",
  copyFailed: "Copy failed. Try again.",
  deleteFailed: "Delete failed. The item is still there.",
  transcribing: "Transcribing",
  retryUnfinished: "Transcription did not finish. The recording is still saved.",
  transcribed: "Transcribed",
  clipboardNote: "Transcribed and copied. Storage is off, so it was not saved.",
  exported: "Audio exported",
  exportFailed: "The audio could not be exported. Try again.",
  playFailed: "The audio could not be played. Try again.",
  loadFailed: "The audio could not be loaded. Try again.",
  agedOut: `Audio no longer kept (older than ${KEPT_DAYS} days)`,
  storageOffTitle: "Local dictation storage is off",
  storageOffLine: "Transcripts are not saved",
  turnOn: "Turn on",
  turnOnFailed: "History setting not saved. Try again.",
  retranscribed: "Re-transcribed",
  retranscribeFailed: "Re-transcribe failed. Try again.",
  labelSaved: "Label saved",
  labelFailed: "Save failed",
};

const RELOAD_EVENTS = ["transcript", "pending_clip", "archive_changed", "long_recording_leftovers", "recovery_audio_cleared"];

interface Flash {
  text: string;
  error: boolean;
}

interface Held {
  seq: number;
  row: Row;
}

const EMPTY_LISTS: Lists = { history: [], pending: [], cancelled: [], failed: [], archive: [] };

function useLists() {
  const [lists, setLists] = useState<Lists>(EMPTY_LISTS);
  const [keepHistory, setKeepHistory] = useState(true);
  const [forever, setForever] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [now, setNow] = useState(() => Date.now() / 1000);

  const reload = useCallback(() => {
    setNow(Date.now() / 1000);
    const ask = <T,>(command: string, args: Record<string, unknown>, apply: (reply: unknown) => T, set: (v: T) => void) =>
      callCommand(command, args).then(
        (reply) => set(apply(reply)),
        (error) => console.warn(`${command}:`, error),
      );
    const part = <K extends keyof Lists>(key: K) => (value: Lists[K]) => setLists((all) => ({ ...all, [key]: value }));
    const settled = [
      ask("list_history", { limit: HISTORY_LIMIT }, readHistory, part("history")),
      ask("get_keep_history", {}, (r) => r !== false, setKeepHistory),
      ask("list_pending", {}, readPending, part("pending")),
      ask("list_cancelled_recordings", {}, readRecordings, part("cancelled")),
      ask("list_failed_recordings", {}, readRecordings, part("failed")),
    ];
    void ask("list_archive", {}, readArchive, part("archive"));
    void ask("get_archive_retention_days", {}, (r) => r === FOREVER_DAYS, setForever);
    return Promise.all(settled).then(() => setLoaded(true));
  }, []);

  const clear = useCallback(() => setLists(EMPTY_LISTS), []);
  return { lists, setLists, keepHistory, setKeepHistory, forever, loaded, now, reload, clear };
}

// One sound at a time; each start takes a generation so a late answer of an
// older start is dropped. Archive clips and kept takes alike play as they are
// read from the kept-audio scheme, part by part.
function usePlayer(showFlash: (flash: Flash) => void) {
  const [playing, setPlaying] = useState<string | null>(null);
  const generation = useRef(0);
  const stream = useRef<KeptStream | null>(null);

  const stop = useCallback(() => {
    generation.current++;
    stream.current?.stop();
    stream.current = null;
    setPlaying(null);
  }, []);

  const playFrom = (key: string, address: string) => {
    const same = playing === key;
    stop();
    if (same) return;
    const mine = generation.current;
    setPlaying(key);
    stream.current = streamKeptAudio(address, {
      onEnded: () => mine === generation.current && stop(),
      onFailed: (stage) => {
        if (mine !== generation.current) return;
        stop();
        showFlash({ text: stage === "load" ? TEXTS.loadFailed : TEXTS.playFailed, error: true });
      },
    });
  };

  const playClip = (key: string, sessionId: string) => playFrom(key, keptAudioUrl("archive", sessionId));
  const playKept = (row: NoTextRow) => playFrom(row.key, keptAudioUrl(row.source, row.id));
  return { playing, stop, playClip, playKept };
}

export interface HistoryListProps {
  active: boolean;
  labeling: boolean;
}

export function HistoryList({ active, labeling }: HistoryListProps) {
  const { lists, setLists, keepHistory, setKeepHistory, forever, loaded, now, reload, clear } = useLists();
  const [flash, setFlash] = useState<Flash | null>(null);
  const [held, setHeld] = useState<Held | null>(null);
  const [menu, setMenu] = useState<string | null>(null);
  const [retrying, setRetrying] = useState<string | null>(null);
  const [notes, setNotes] = useState<Record<string, string>>({});
  const [search, setSearch] = useState("");
  const [searchOpen, setSearchOpen] = useState(false);
  const [searchFolding, setSearchFolding] = useState(false);
  const [turningOn, setTurningOn] = useState(false);
  const [bannerError, setBannerError] = useState(false);
  const [catalog, setCatalog] = useState<unknown>(null);
  const [rerun, setRerun] = useState<{ key: string; model: string | null } | null>(null);
  const [feedbackRow, setFeedbackRow] = useState<string | null>(null);
  const [drafts, setDrafts] = useState<Record<string, Draft>>({});
  const [labelRow, setLabelRow] = useState<string | null>(null);
  const [versionRows, setVersionRows] = useState<ReadonlySet<string>>(new Set());
  const [devBuild, setDevBuild] = useState(false);

  const heldRef = useRef<Held | null>(null);
  const holdSeq = useRef(0);
  const flashTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const activeRef = useRef(active);
  activeRef.current = active;
  const keepRef = useRef(keepHistory);
  keepRef.current = keepHistory;
  const searchInput = useRef<HTMLInputElement | null>(null);
  const searchButton = useRef<HTMLButtonElement | null>(null);
  const foldTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const refocusButton = useRef(false);

  const stopFold = () => {
    if (foldTimer.current !== null) clearTimeout(foldTimer.current);
    foldTimer.current = null;
    setSearchFolding(false);
  };
  const openSearch = () => {
    stopFold();
    setSearchOpen(true);
    queueMicrotask(() => searchInput.current?.focus());
  };
  // Clears and closes at once, with no fold to watch.
  const dropSearch = () => {
    stopFold();
    setSearch("");
    setSearchOpen(false);
  };
  // The field plays its fold before the button takes its place again.
  const closeSearch = (refocus: boolean) => {
    setSearch("");
    if (foldTimer.current !== null) return;
    setSearchFolding(true);
    foldTimer.current = setTimeout(() => {
      foldTimer.current = null;
      setSearchFolding(false);
      refocusButton.current = refocus;
      setSearchOpen(false);
    }, FOLD_MS);
  };
  useEffect(() => () => stopFold(), []);
  useEffect(() => {
    if (!searchOpen && refocusButton.current) searchButton.current?.focus();
    refocusButton.current = false;
  }, [searchOpen]);

  const setNote = (key: string, text: string | null) =>
    setNotes((all) => {
      const next = { ...all };
      if (text === null) delete next[key];
      else next[key] = text;
      return next;
    });

  const release = (key: string) =>
    callCommand("release_history_delete", { key }).catch((error) => console.warn("release_history_delete:", error));

  const dropHold = () => {
    heldRef.current = null;
    setHeld(null);
  };

  // Carries out the held delete, if any; resolves when the system answered.
  const carryOut = useCallback((): Promise<void> => {
    const hold = heldRef.current;
    if (!hold) return Promise.resolve();
    dropHold();
    const row = hold.row;
    let work: Promise<void>;
    if (row.type === "entry") {
      setLists((all) => ({
        ...all,
        history: all.history.filter((e) => e !== row.entry),
        archive: row.clip ? all.archive.filter((c) => c.session_id !== row.clip!.session_id) : all.archive,
      }));
      work = callCommand("delete_history_entry", { ts: row.entry.ts, archiveSession: row.clip?.session_id ?? null }).then(
        () => undefined,
        () => {
          showFlashNow({ text: TEXTS.deleteFailed, error: true });
          void reload();
        },
      );
    } else {
      const pending = row.source === "pending";
      setLists((all) =>
        pending
          ? { ...all, pending: all.pending.filter((p) => p.session_id !== row.id) }
          : {
              ...all,
              cancelled: all.cancelled.filter((r) => r.recording_id !== row.id),
              failed: all.failed.filter((r) => r.recording_id !== row.id),
            },
      );
      const call = pending
        ? callCommand("discard_pending", { sessionId: row.id })
        : callCommand("discard_cancelled_recording", { recordingId: row.id });
      work = call.then(
        () => setNote(row.key, null),
        (error) => {
          setNote(row.key, refusalNote(error));
          void reload();
        },
      );
    }
    return work.then(() => release(row.key)).then(() => undefined);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [reload]);

  const showFlashNow = (next: Flash) => {
    if (flashTimer.current) clearTimeout(flashTimer.current);
    setFlash(next);
    flashTimer.current = setTimeout(() => setFlash(null), next.error ? FLASH_ERROR_MS : FLASH_OK_MS);
  };
  // A flash carries the held delete out first.
  const showFlash = useCallback(
    (next: Flash) => {
      void carryOut();
      showFlashNow(next);
    },
    [carryOut],
  );

  const player = usePlayer(showFlash);

  const remove = (row: Row) => {
    setMenu(null);
    void carryOut();
    const hold: Held = { seq: ++holdSeq.current, row };
    heldRef.current = hold;
    setHeld(hold);
    if (flashTimer.current) clearTimeout(flashTimer.current);
    setFlash(null);
    callCommand("hold_history_delete", { hold: holdRecord(row) }).catch(() => {
      if (heldRef.current?.seq === hold.seq) void carryOut();
    });
  };

  const undo = () => {
    const hold = heldRef.current;
    if (!hold) return;
    dropHold();
    void release(hold.row.key);
  };

  useEffect(() => {
    if (!held) return;
    const timer = setTimeout(() => {
      if (heldRef.current?.seq === held.seq) void carryOut();
    }, UNDO_MS);
    return () => clearTimeout(timer);
  }, [held, carryOut]);

  // Subscriptions, the close hold and the unmount's carry-out.
  useEffect(() => {
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const later = (ms: number) => {
      const t = setTimeout(() => {
        timers.delete(t);
        void reload();
      }, ms);
      timers.add(t);
    };
    let lastState: unknown = null;
    const stops = [
      ...RELOAD_EVENTS.map((event) => listenPayload(event, () => void reload())),
      listenPayload("long_recording_cancelled", () => later(SETTLE_RELOAD_MS)),
      listenPayload<unknown>("state_changed", (payload) => {
        const state = typeof payload === "object" && payload !== null ? (payload as { state?: unknown }).state : payload;
        if (state === "listening") player.stop();
        if (state === "idle" && lastState === "listening") later(SETTLE_RELOAD_MS);
        lastState = state;
      }),
      listenPayload("history_cleared", () => {
        const hold = heldRef.current;
        dropHold();
        if (hold) void release(hold.row.key);
        player.stop();
        dropSearch();
        clear();
        void reload();
      }),
      currentWindow.onFocusChanged((focused) => focused && activeRef.current && void reload()),
      currentWindow.onCloseRequested(() =>
        carryOut().catch((error) => console.warn("history: delete on close failed:", error)),
      ),
    ];
    const visible = () => document.visibilityState === "visible" && activeRef.current && void reload();
    document.addEventListener("visibilitychange", visible);
    void reload();
    void askDevBuild().then(setDevBuild);
    return () => {
      stops.forEach((stop) => stop());
      document.removeEventListener("visibilitychange", visible);
      timers.forEach(clearTimeout);
      if (flashTimer.current) clearTimeout(flashTimer.current);
      void carryOut();
      player.stop();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    if (active) void reload();
    else player.stop();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active]);

  const everyRow = useMemo(
    () => allRows(lists, { now, forever, heldKey: held?.row.key ?? null }),
    [lists, now, forever, held],
  );
  const rows = useMemo(() => searchRows(everyRow, search), [everyRow, search]);

  // The next days-left change reloads the list.
  useEffect(() => {
    const delay = reloadDelayMs(everyRow, now, Date.now(), forever);
    if (delay === null) return;
    const timer = setTimeout(() => void reload(), delay);
    return () => clearTimeout(timer);
  }, [everyRow, now, forever, reload]);

  // A list with a kept take to play readies the sound for its first click.
  const playable = rows.some((row) => row.type === "notext");
  useEffect(() => {
    if (playable) prepareSound();
  }, [playable]);

  // A playing row that leaves the shown rows stops.
  useEffect(() => {
    if (player.playing && !rows.some((row) => row.key === player.playing)) player.stop();
  }, [rows, player]);

  useEffect(() => {
    if (everyRow.length === 0 && (search !== "" || searchOpen)) dropSearch();
  }, [everyRow.length, search, searchOpen]);

  // The find chord opens the search while the tab shows.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!activeRef.current || !isFindChord(event)) return;
      event.preventDefault();
      openSearch();
    };
    const onPress = (event: MouseEvent) => {
      const target = event.target as Element | null;
      if (target?.closest?.(".hist-menu, .hist-more-btn")) return;
      setMenu(null);
    };
    const onEscape = (event: KeyboardEvent) => event.key === "Escape" && setMenu(null);
    window.addEventListener("keydown", onKey);
    window.addEventListener("keydown", onEscape);
    document.addEventListener("mousedown", onPress);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("keydown", onEscape);
      document.removeEventListener("mousedown", onPress);
    };
  }, []);

  const copy = (text: string) =>
    callCommand("copy_text", { text }).then(
      () => showFlash({ text: TEXTS.copied, error: false }),
      () => showFlash({ text: TEXTS.copyFailed, error: true }),
    );

  const openMenu = (key: string | null) => {
    setMenu(key);
    if (key === null) return;
    setFeedbackRow(null);
    callCommand("models_catalog").then(setCatalog, (error) => console.warn("models_catalog:", error));
  };

  const retranscribe = (row: EntryRow, model: ModelChoice | null) => {
    setMenu(null);
    if (!row.clip || rerun) return;
    setRerun({ key: row.key, model: model?.name ?? null });
    callCommand("retranscribe_archive", { sessionId: row.clip.session_id, modelKey: model?.key ?? null })
      .then(
        () => {
          showFlash({ text: TEXTS.retranscribed, error: false });
          void reload();
        },
        () => showFlash({ text: TEXTS.retranscribeFailed, error: true }),
      )
      .finally(() => setRerun(null));
  };

  const saveLabel = (row: EntryRow, groundTruth: string) => {
    if (!row.clip) return;
    callCommand("set_label", { sessionId: row.clip.session_id, groundTruth }).then(
      () => {
        showFlash({ text: TEXTS.labelSaved, error: false });
        setLabelRow(null);
        void reload();
      },
      () => showFlash({ text: TEXTS.labelFailed, error: true }),
    );
  };

  const retry = (row: NoTextRow) => {
    setMenu(null);
    const destination = keepRef.current ? "history" : "clipboard";
    setRetrying(row.key);
    setNote(row.key, null);
    const done = (where: unknown) => {
      if (destination === "clipboard" || where === "clipboard") setNote(row.key, TEXTS.clipboardNote);
      else {
        if (row.source === "pending") setLists((all) => ({ ...all, pending: all.pending.filter((p) => p.session_id !== row.id) }));
        showFlash({ text: TEXTS.transcribed, error: false });
      }
    };
    const run =
      row.source === "pending"
        ? callCommand("retry_pending", { sessionId: row.id, destination }).then(done, () =>
            setNote(row.key, TEXTS.retryUnfinished),
          )
        : callCommand<unknown>("recover_cancelled_recording", { recordingId: row.id, destination }).then(
            (reply) => {
              const r = (typeof reply === "object" && reply !== null ? reply : {}) as Record<string, unknown>;
              const transcribed = typeof r.transcribed === "number" ? r.transcribed : 0;
              const segments = typeof r.segments === "number" ? r.segments : Infinity;
              if (r.stored === true && transcribed > 0 && transcribed >= segments) done(r.destination);
              else setNote(row.key, TEXTS.retryUnfinished);
            },
            (error) => setNote(row.key, refusalNote(error)),
          );
    void run.finally(() => {
      setRetrying(null);
      void reload();
    });
  };

  const exportAudio = (row: NoTextRow) => {
    setMenu(null);
    callCommand("export_kept_recording_audio", { source: row.source, id: row.id }).then(
      (reply) => reply === "saved" && showFlash({ text: TEXTS.exported, error: false }),
      () => showFlash({ text: TEXTS.exportFailed, error: true }),
    );
  };

  const turnOn = () => {
    setTurningOn(true);
    setBannerError(false);
    callCommand("set_keep_history", { value: true })
      .then(
        () => {
          setKeepHistory(true);
          void reload();
        },
        () => setBannerError(true),
      )
      .finally(() => setTurningOn(false));
  };

  const nowMs = now * 1000;
  const groups: { day: string; heading: string; rows: Row[] }[] = [];
  for (const row of rows) {
    const day = dayKey(row.time);
    const last = groups[groups.length - 1];
    if (last && last.day === day) last.rows.push(row);
    else groups.push({ day, heading: dayHeading(row.time, nowMs), rows: [row] });
  }
  const newest = everyRow[0];
  if (newest && (groups.length === 0 || groups[0].day !== dayKey(newest.time))) {
    groups.unshift({ day: dayKey(newest.time), heading: dayHeading(newest.time, nowMs), rows: [] });
  }

  const searchControl = searchOpen ? (
    <input
      ref={searchInput}
      class={searchFolding ? "hist-search-field hist-search-folding" : "hist-search-field"}
      type="search"
      placeholder="Search transcripts…"
      aria-label="Search transcripts"
      value={search}
      onInput={(e) => {
        const value = (e.target as HTMLInputElement).value;
        if (value === "") return closeSearch(true);
        stopFold();
        setSearch(value);
      }}
      onMouseDown={stopFold}
      onKeyDown={(e) => {
        if (e.key !== "Escape") return;
        e.stopPropagation();
        if (search !== "") setSearch("");
        else closeSearch(true);
      }}
      // Leaving an empty field folds it; the focus stays where the user put it.
      onBlur={() => search === "" && !searchFolding && closeSearch(false)}
    />
  ) : (
    <button
      ref={searchButton}
      type="button"
      class="hist-search-btn"
      title="Search transcripts (Ctrl+F)"
      aria-label="Search transcripts"
      onClick={openSearch}
    >
      <SearchIcon />
    </button>
  );

  const rowProps = {
    menu,
    setMenu: openMenu,
    playing: player.playing,
    forever,
    nowS: now,
    retrying,
    notes,
    copy,
    remove,
    retry,
    exportAudio,
    playClip: player.playClip,
    playKept: player.playKept,
    keepHistory,
    choices: modelChoices(catalog),
    activeModel: typeof catalog === "object" && catalog !== null ? (catalog as { active_model_key?: unknown }).active_model_key : null,
    rerun,
    retranscribe,
    feedbackRow,
    toggleFeedback: (key: string) => {
      setMenu(null);
      setFeedbackRow((open) => (open === key ? null : key));
    },
    closeFeedback: () => setFeedbackRow(null),
    drafts,
    setDraft: (key: string, draft: Draft) => setDrafts((all) => ({ ...all, [key]: draft })),
    labels: devBuild && labeling,
    labelRow,
    setLabelRow,
    saveLabel,
    versionRows,
    toggleVersions: (key: string) =>
      setVersionRows((all) => {
        const next = new Set(all);
        if (!next.delete(key)) next.add(key);
        return next;
      }),
  };

  return (
    <section class="hist" aria-label="History">
      {!keepHistory && (
        <div class="hist-banner" data-banner="storage-off">
          <div class="hist-banner-title">{TEXTS.storageOffTitle}</div>
          <div class="hist-banner-line">{TEXTS.storageOffLine}</div>
          <button type="button" class="hist-banner-btn" disabled={turningOn} onClick={turnOn}>
            {TEXTS.turnOn}
          </button>
          {bannerError && (
            <div class="hist-banner-error" role="alert">
              {TEXTS.turnOnFailed}
            </div>
          )}
        </div>
      )}
      {groups.map((group, index) => (
        <div class="hist-day" key={group.day}>
          <div class="hist-day-head">
            <h2 class="hist-day-title">{group.heading}</h2>
            {index === 0 && searchControl}
          </div>
          {group.rows.map((row) =>
            row.type === "entry" ? <EntryItem key={row.key} row={row} {...rowProps} /> : <NoTextItem key={row.key} row={row} {...rowProps} />,
          )}
        </div>
      ))}
      {search.trim() !== "" && rows.length === 0 && everyRow.length > 0 && <p class="hist-empty">{TEXTS.noMatch(search.trim())}</p>}
      {everyRow.length === 0 && loaded && keepHistory && <p class="hist-empty">{TEXTS.empty}</p>}
      {held && <UndoToast label="Deleted" onUndo={undo} />}
      {flash && (
        <div class={`hist-flash${flash.error ? " hist-flash-error" : ""}`} role={flash.error ? "alert" : "status"}>
          {flash.text}
        </div>
      )}
    </section>
  );
}

interface RowProps {
  menu: string | null;
  setMenu: (key: string | null) => void;
  playing: string | null;
  forever: boolean;
  nowS: number;
  retrying: string | null;
  notes: Record<string, string>;
  copy: (text: string) => void;
  remove: (row: Row) => void;
  retry: (row: NoTextRow) => void;
  exportAudio: (row: NoTextRow) => void;
  playClip: (key: string, sessionId: string) => void;
  playKept: (row: NoTextRow) => void;
  keepHistory: boolean;
  choices: ModelChoice[];
  activeModel: unknown;
  rerun: { key: string; model: string | null } | null;
  retranscribe: (row: EntryRow, model: ModelChoice | null) => void;
  feedbackRow: string | null;
  toggleFeedback: (key: string) => void;
  closeFeedback: () => void;
  drafts: Record<string, Draft>;
  setDraft: (key: string, draft: Draft) => void;
  labels: boolean;
  labelRow: string | null;
  setLabelRow: (key: string | null) => void;
  saveLabel: (row: EntryRow, text: string) => void;
  versionRows: ReadonlySet<string>;
  toggleVersions: (key: string) => void;
}

function timeLabels(seconds: number) {
  const date = new Date(seconds * 1000);
  return {
    short: date.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" }),
    full: date.toLocaleString(undefined, { dateStyle: "full", timeStyle: "short" }),
  };
}

function PlayButton({ playing, onClick }: { playing: boolean; onClick: () => void }) {
  return (
    <button type="button" class="hist-icon-btn hist-play-btn" aria-label={playing ? "Stop audio" : "Play audio"} onClick={onClick}>
      {playing ? <StopIcon /> : <PlayIcon />}
    </button>
  );
}

function MoreButton({ rowKey, menu, setMenu }: { rowKey: string; menu: string | null; setMenu: (key: string | null) => void }) {
  return (
    <button
      type="button"
      class="hist-icon-btn hist-more-btn"
      aria-label="More options"
      aria-expanded={menu === rowKey}
      onClick={() => setMenu(menu === rowKey ? null : rowKey)}
    >
      <MoreIcon />
    </button>
  );
}

function RetranscribeItems({ row, props }: { row: EntryRow; props: RowProps }) {
  const [sub, setSub] = useState(false);
  const busy = props.rerun !== null;
  if (props.choices.length === 0) {
    return (
      <button type="button" role="menuitem" disabled={busy} onClick={() => props.retranscribe(row, null)}>
        Re-transcribe
      </button>
    );
  }
  const clip = row.clip!;
  const currentKey = clip.versions[currentVersionIndex(clip)]?.model_key ?? props.activeModel;
  return (
    <>
      <button type="button" role="menuitem" aria-haspopup="menu" aria-expanded={sub} disabled={busy} onClick={() => setSub(!sub)}>
        Re-transcribe
      </button>
      {sub && (
        <div class="hist-submenu" role="menu" aria-label="Re-transcribe with">
          {props.choices.map((choice) => (
            <button
              key={choice.key}
              type="button"
              role="menuitemradio"
              aria-checked={choice.key === currentKey}
              disabled={busy}
              onClick={() => props.retranscribe(row, choice)}
            >
              <span class="hist-check">{choice.key === currentKey ? "✓" : ""}</span>
              <span class="hist-choice-name">{choice.name}</span>
              <span class="hist-choice-hint">{choice.hint}</span>
            </button>
          ))}
        </div>
      )}
    </>
  );
}

function EntryItem(props: RowProps & { row: EntryRow }) {
  const { row, menu, setMenu, playing, forever, nowS, copy, remove, playClip } = props;
  const time = timeLabels(row.time);
  const isPlaying = playing === row.key;
  const clip = row.clip;
  const play = clip ? () => playClip(row.key, clip.session_id) : null;
  const aged = agedOut(row, nowS, forever);
  const rerun = isRetranscribed(clip);
  const canRerun = clip !== null && props.keepHistory;
  const labels = props.labels && clip !== null;
  const draft = props.drafts[row.key] ?? { note: "", include: false };
  const currentModel = clip ? clip.versions[currentVersionIndex(clip)]?.model_key : null;
  return (
    <div class="hist-row hist-entry" data-key={row.key}>
      <span class="hist-time" title={time.full}>
        {time.short}
      </span>
      <div class="hist-body">
        <p class="hist-text">
          {labels && clip?.ground_truth && (
            <span class="hist-badge" title={labeledTip(clip)}>
              labeled
            </span>
          )}
          <MarkedText text={row.text} corrections={row.entry.corrections} marked={!rerun} />
          {rerun && clip && <ChangeInfo clip={clip} />}
        </p>
        {props.rerun?.key === row.key && (
          <p class="hist-rerun-line">{props.rerun.model ? `Re-transcribing with ${props.rerun.model}` : "Re-transcribing"}</p>
        )}
        {labels && props.labelRow === row.key && clip && (
          <LabelEditor clip={clip} onSave={(text) => props.saveLabel(row, text)} onCancel={() => props.setLabelRow(null)} />
        )}
        {labels && clip && props.versionRows.has(row.key) && <VersionList clip={clip} copy={copy} />}
      </div>
      <div class="hist-actions">
        {play && <PlayButton playing={isPlaying} onClick={play} />}
        <button type="button" class="hist-icon-btn hist-copy-btn" aria-label="Copy transcript" onClick={() => copy(row.text)}>
          <CopyIcon />
        </button>
        <button
          type="button"
          class="hist-icon-btn hist-feedback-btn"
          aria-label="Send feedback"
          aria-expanded={props.feedbackRow === row.key}
          onClick={() => props.toggleFeedback(row.key)}
        >
          <FeedbackIcon />
        </button>
        <MoreButton rowKey={row.key} menu={menu} setMenu={setMenu} />
      </div>
      {props.feedbackRow === row.key && (
        <FeedbackPopover
          draft={draft}
          setDraft={(next) => props.setDraft(row.key, next)}
          shownText={row.text}
          backend={row.entry.backend}
          modelKey={currentModel}
          onClose={props.closeFeedback}
        />
      )}
      {menu === row.key && (
        <div class="hist-menu" role="menu">
          {play && (
            <button type="button" role="menuitem" onClick={() => (setMenu(null), play())}>
              {isPlaying ? "Stop audio" : "Play audio"}
            </button>
          )}
          {canRerun && <RetranscribeItems row={row} props={props} />}
          {aged && (
            <>
              <button type="button" role="menuitem" disabled>
                Play audio
              </button>
              <button type="button" role="menuitem" disabled>
                Re-transcribe
              </button>
              <p class="hist-menu-caption">{TEXTS.agedOut}</p>
            </>
          )}
          {labels && clip && (
            <button
              type="button"
              role="menuitem"
              disabled={props.labelRow === row.key}
              onClick={() => (setMenu(null), props.setLabelRow(row.key))}
            >
              {clip.ground_truth ? "Edit label" : "Label"}
            </button>
          )}
          {labels && clip && clip.versions.length > 1 && (
            <button type="button" role="menuitem" onClick={() => (setMenu(null), props.toggleVersions(row.key))}>
              {props.versionRows.has(row.key) ? "Hide versions" : `Show versions (${clip.versions.length})`}
            </button>
          )}
          <button type="button" role="menuitem" onClick={() => remove(row)}>
            Delete
          </button>
        </div>
      )}
    </div>
  );
}

function NoTextItem({ row, menu, setMenu, playing, forever, nowS, retrying, notes, remove, retry, exportAudio, playKept }: RowProps & { row: NoTextRow }) {
  const time = timeLabels(row.time);
  const left = row.expiry !== null && !forever ? daysLeft(row.expiry, nowS) : null;
  const reason = reasonText(row.errorCode);
  return (
    <div class="hist-row hist-notext" data-key={row.key}>
      <span class="hist-time" title={time.full}>
        {time.short}
      </span>
      <div class="hist-notext-body">
        <div class="hist-notext-title" title={reason ?? undefined}>
          {row.kind === "failed" && <span class="hist-warn"><WarnIcon /></span>}
          {TITLES[row.kind]}
        </div>
        <div class="hist-notext-meta">
          {lengthLabel(row.durationMs)}
          {left && ` · ${left}`}
        </div>
        {reasonLine(row.errorCode) && <div class="hist-notext-reason">{reason}</div>}
        {retrying === row.key ? (
          <div class="hist-notext-note">{TEXTS.transcribing}</div>
        ) : (
          notes[row.key] && <div class="hist-notext-note">{notes[row.key]}</div>
        )}
      </div>
      <div class="hist-actions">
        <PlayButton playing={playing === row.key} onClick={() => playKept(row)} />
        <MoreButton rowKey={row.key} menu={menu} setMenu={setMenu} />
      </div>
      {menu === row.key && (
        <div class="hist-menu" role="menu">
          <button type="button" role="menuitem" disabled={retrying !== null} onClick={() => retry(row)}>
            Retry transcript
          </button>
          <button type="button" role="menuitem" disabled={retrying === row.key} onClick={() => remove(row)}>
            Delete
          </button>
          <button type="button" role="menuitem" onClick={() => exportAudio(row)}>
            Export audio
          </button>
        </div>
      )}
    </div>
  );
}
