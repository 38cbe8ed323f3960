// One recorded meeting: its audio, transcript, bookmarks, search and export.
//
// page_rules: the played stream and its kept-audio address, bookmark order, refit keys, headlines
// and note lines, search matches, the playing row and word, row estimates and the windowing
// offsets, the scroll correction, the split. page_store (PageStore: position, highlight, selection
// and track marks) is shared by the Player, Bookmarks with its word menu, and the Transcript; also
// TranscriptionLine, ExportMenu and the developer SplitBar. web/bench/meeting_window.bench.ts times
// the per-scroll windowing of 10,000 rows.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { composing } from "../../../../components/keys";
import { SearchBox } from "../../../../components/SearchBox";
import { callCoded, listenPayload, settleCoded, type CodedError } from "../../../../frame/commands";
import { useFullscreen } from "../../../../frame/use_fullscreen";
import { readStored, writeStored } from "../../../../frame/storage";
import {
  defaultTitle,
  formatLength,
  meetingErrorText,
  RecordingTitleEditor,
  sourceKindLabel,
  type MeetingPageProps,
} from "../shared";
import { Bookmarks, selectBookmark } from "./Bookmarks";
import { ExportMenu } from "./ExportMenu";
import { Player } from "./Player";
import {
  findMatches,
  noteSegmentIds,
  playedStream,
  SIDEBAR_KEY,
  sortedBookmarks,
  visibleSegments,
  type BookmarkFile,
  type Manifest,
  type Transcript as TranscriptRecord,
} from "./page_rules";
import { PageStore } from "./page_store";
import { SplitBar, useSplit } from "./SplitBar";
import { Transcript } from "./Transcript";
import { TranscriptionLine } from "./TranscriptionLine";
import "./meeting_page.css";

interface Loaded {
  manifest: Manifest;
  transcript: TranscriptRecord | null;
  bookmarks: BookmarkFile;
}

type LoadState = { kind: "loading" } | { kind: "failed"; error: CodedError } | { kind: "ready"; data: Loaded };

const LOAD_EVENTS = ["recordings_transcript_changed", "recordings_bookmarks_changed"] as const;

function metaLine(manifest: Manifest): string {
  const created = new Date(manifest.created_at);
  const parts: string[] = [];
  if (!Number.isNaN(created.getTime())) {
    const day = created.toLocaleDateString(undefined, { weekday: "long", month: "long", day: "numeric" });
    const time = created.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", hour12: false });
    parts.push(`${day} at ${time}`);
  }
  parts.push(formatLength(manifest.duration_ms));
  const kind = sourceKindLabel(manifest.source?.kind ?? "");
  if (kind) parts.push(kind);
  return parts.filter((part) => part !== "").join(" · ");
}

function useBodyMark(name: "recSidebar" | "recFullscreen", value: string, on: boolean): void {
  useEffect(() => {
    if (!on) return;
    document.body.dataset[name] = value;
    return () => {
      delete document.body.dataset[name];
    };
  }, [name, value, on]);
}

function useLoader(recordingId: string) {
  const [state, setState] = useState<LoadState>({ kind: "loading" });
  const renames = useRef(0);
  const latest = useRef(0);

  const load = async () => {
    const ticket = ++latest.current;
    for (;;) {
      const counter = renames.current;
      const args = { id: recordingId };
      const [manifest, transcript, bookmarks] = await Promise.all([
        settleCoded(callCoded<Manifest>("recordings_get_manifest", args)),
        settleCoded(callCoded<TranscriptRecord | null>("recordings_get_transcript", args)),
        settleCoded(callCoded<BookmarkFile>("recordings_get_bookmarks", args)),
      ]);
      if (ticket !== latest.current) return;
      // A rename landed while reading: the title read may be the old one.
      if (renames.current !== counter) continue;
      const failed = [manifest, transcript, bookmarks].find((settled) => !settled.ok);
      if (failed && !failed.ok) {
        setState({ kind: "failed", error: failed.error });
        return;
      }
      if (!manifest.ok || !transcript.ok || !bookmarks.ok) return;
      setState({
        kind: "ready",
        data: { manifest: manifest.value, transcript: transcript.value ?? null, bookmarks: bookmarks.value ?? { bookmarks: [] } },
      });
      return;
    }
  };

  useEffect(() => {
    setState({ kind: "loading" });
    void load();
    const stops = LOAD_EVENTS.map((event) =>
      listenPayload<{ id?: string }>(event, (payload) => payload?.id === recordingId && void load()),
    );
    return () => {
      latest.current += 1;
      stops.forEach((stop) => stop());
    };
  }, [recordingId]);

  return { state, load, renamed: () => (renames.current += 1) };
}

export function MeetingPage(props: MeetingPageProps) {
  const { id: recordingId, onBack } = props;
  const { state, load, renamed } = useLoader(recordingId);
  const back = (
    <button type="button" class="meeting-back" onClick={onBack}>
      {"‹ "}Meetings
    </button>
  );

  if (state.kind === "failed") {
    return (
      <div class="meeting-page meeting-page-failed">
        {back}
        <p class="meeting-error" role="alert">
          {meetingErrorText(state.error)}
        </p>
        <button type="button" onClick={() => void load()}>
          Try again
        </button>
      </div>
    );
  }
  if (state.kind === "loading") return <div class="meeting-page meeting-page-loading">{back}</div>;
  return <LoadedPage key={recordingId} {...props} data={state.data} reload={() => void load()} renamed={renamed} back={back} />;
}

interface LoadedPageProps extends MeetingPageProps {
  data: Loaded;
  reload: () => void;
  renamed: () => void;
  back: preact.JSX.Element;
}

function LoadedPage({ id: recordingId, devBuild, active, requestDelete, data, reload, renamed, back }: LoadedPageProps) {
  const store = useMemo(() => new PageStore(), [recordingId]);
  const measured = useMemo(() => new Map<string, number>(), [recordingId]);
  const { manifest, transcript } = data;
  const [title, setTitle] = useState(manifest.title);
  const [editing, setEditing] = useState(false);
  const [editWidth, setEditWidth] = useState(0);
  const [headerError, setHeaderError] = useState<string | null>(null);
  const [sidebarHidden, setSidebarHidden] = useState(() => readStored(SIDEBAR_KEY) === "1");
  const [query, setQuery] = useState("");
  const [current, setCurrent] = useState(0);
  const [matchMoves, setMatchMoves] = useState(0);
  const titleButton = useRef<HTMLButtonElement>(null);
  const refocusTitle = useRef(false);
  const panes = useRef<HTMLDivElement>(null);
  const split = useSplit(panes, devBuild);
  const fullscreen = useFullscreen();

  useEffect(() => setTitle(manifest.title), [manifest.title]);
  useEffect(() => {
    if (editing || !refocusTitle.current) return;
    refocusTitle.current = false;
    titleButton.current?.focus();
  }, [editing]);
  useBodyMark("recSidebar", "hidden", active && sidebarHidden);
  useBodyMark("recFullscreen", "true", active && fullscreen);

  const bookmarks = useMemo(() => sortedBookmarks(data.bookmarks.bookmarks ?? []), [data.bookmarks]);
  const rows = useMemo(() => (transcript ? visibleSegments(transcript) : null), [transcript]);
  const noteIds = useMemo(() => new Set([...noteSegmentIds(bookmarks, transcript).values()].flat()), [bookmarks, transcript]);
  const matches = useMemo(() => findMatches(rows ?? [], query), [rows, query]);
  useEffect(() => setCurrent(0), [query]);
  useEffect(() => {
    if (current >= matches.length) setCurrent(0);
  }, [matches]);

  const move = (by: number) => {
    if (matches.length === 0) return;
    setCurrent((at) => (at + by + matches.length) % matches.length);
    setMatchMoves((n) => n + 1);
  };

  const stream = playedStream(manifest.streams ?? []);
  const kind = manifest.source?.kind ?? "";

  const askDelete = async () => {
    setHeaderError(null);
    const text = await requestDelete(recordingId, title);
    if (text) setHeaderError(text);
  };

  const onMark = (id: string) => {
    const bookmark = bookmarks.find((b) => b.id === id);
    if (!bookmark) return;
    selectBookmark(store, bookmark);
    store.playFrom(bookmark.start_ms);
  };

  const toggleSidebar = () => {
    const next = !sidebarHidden;
    setSidebarHidden(next);
    writeStored(SIDEBAR_KEY, next ? "1" : "0");
  };

  const left = (
    <div class="meeting-left" style={devBuild ? { flexBasis: `${split.share * 100}%` } : undefined}>
      <Player store={store} recordingId={recordingId} stream={stream} lengthMs={manifest.duration_ms} onMark={onMark} />
      <TranscriptionLine recordingId={recordingId} recordingState={manifest.state} transcriptState={manifest.transcript?.state ?? "none"} />
      <Bookmarks store={store} recordingId={recordingId} bookmarks={bookmarks} transcript={transcript} reload={reload} />
      <div class="meeting-tools">
        <button type="button" aria-pressed={sidebarHidden} onClick={toggleSidebar}>
          {sidebarHidden ? "Show sidebar" : "Hide sidebar"}
        </button>
        <div
          class="meeting-search"
          onKeyDown={(event) => {
            if (event.key !== "Enter" || composing(event) || !(event.target instanceof HTMLInputElement)) return;
            event.preventDefault();
            move(event.shiftKey ? -1 : 1);
          }}
        >
          <SearchBox
            active={active}
            label="Search this recording"
            tooltip="Search this recording (Ctrl+F)"
            placeholder="Search this recording"
            query={query}
            setQuery={setQuery}
          />
          {query.trim() !== "" && (
            <>
              <span class="meeting-match-count" role="status">
                {matches.length === 0 ? "No matches" : `${current + 1} of ${matches.length}`}
              </span>
              <button type="button" aria-label="Previous match" title="Previous match" disabled={matches.length < 2} onClick={() => move(-1)}>
                ‹
              </button>
              <button type="button" aria-label="Next match" title="Next match" disabled={matches.length < 2} onClick={() => move(1)}>
                ›
              </button>
            </>
          )}
        </div>
        <ExportMenu recordingId={recordingId} />
      </div>
      <Transcript
        store={store}
        rows={rows}
        speakers={transcript?.speakers ?? []}
        noteIds={noteIds}
        measured={measured}
        matches={matches}
        current={current}
        matchMoves={matchMoves}
      />
    </div>
  );

  return (
    <div class="meeting-page">
      {back}
      <header class="meeting-header">
        {editing ? (
          <span
            class="meeting-title-editor"
            style={{ width: `${Math.max(editWidth, 12) + 2}ch` }}
            onInput={(event) => setEditWidth((event.target as HTMLInputElement).value.length)}
          >
            <RecordingTitleEditor
              id={recordingId}
              title={title}
              defaultTitle={defaultTitle(kind, manifest.created_at)}
              onError={(error) => setHeaderError(error ? meetingErrorText(error) : null)}
              onClose={(reason, updated) => {
                setEditing(false);
                if (updated) {
                  setTitle(updated.title);
                  renamed();
                }
                refocusTitle.current = reason !== "blur";
              }}
            />
          </span>
        ) : (
          <h2 class="meeting-title">
            <button
              type="button"
              ref={titleButton}
              title="Rename"
              onClick={() => {
                setEditWidth(title.length);
                setEditing(true);
              }}
            >
              {title}
            </button>
          </h2>
        )}
        {headerError ? (
          <p class="meeting-meta meeting-error" role="alert">
            {headerError}
          </p>
        ) : (
          <p class="meeting-meta">{metaLine(manifest)}</p>
        )}
        {!editing && (
          <button type="button" class="meeting-delete-recording" aria-label={`Delete ${title}`} title={`Delete ${title}`} onClick={askDelete}>
            Delete
          </button>
        )}
      </header>
      <div class="meeting-panes" ref={panes}>
        {left}
        {devBuild && (
          <>
            <SplitBar share={split.share} setShare={split.setShare} panes={panes} width={split.width} />
            <div class="meeting-right" />
          </>
        )}
      </div>
    </div>
  );
}
