// The transcript: rows with speakers and words, following playback, and only
// the rows near the view once it is long.
import { Fragment } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";

import { formatClock, speakerName } from "../shared";
import {
  DEFAULT_VIEW_PX,
  FOLLOW_JUMP_MS,
  nowWord,
  playingRow,
  rowBasis,
  rowHeights,
  rowKey,
  rowOffsets,
  rowWindow,
  scrollCorrection,
  type HeightChange,
  type Match,
  type Segment,
  type Speaker,
  type Span,
} from "./page_rules";
import { usePageState, type PageStore } from "./page_store";

// Scroll moves smaller than this are taken as the page's own.
const OWN_SCROLL_SLACK_PX = 2;

export interface TranscriptProps {
  store: PageStore;
  rows: Segment[] | null;
  speakers: Speaker[];
  noteIds: ReadonlySet<string>;
  measured: Map<string, number>;
  matches: Match[];
  current: number;
  // Raised each time the user moves to a match.
  matchMoves: number;
}

function wordClass(base: string, on: Record<string, boolean>): string {
  return [base, ...Object.keys(on).filter((name) => on[name])].join(" ");
}

const inSpan = (span: Span | null, s: number, e: number) => !!span && s < span.endMs && e > span.startMs;

export function Transcript({ store, rows, speakers, noteIds, measured, matches, current, matchMoves }: TranscriptProps) {
  const area = useRef<HTMLDivElement>(null);
  const expected = useRef<number | null>(null);
  const lastTop = useRef(0);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewHeight, setViewHeight] = useState(DEFAULT_VIEW_PX);
  const [following, setFollowing] = useState(true);
  const [heightsVersion, setHeightsVersion] = useState(0);
  const position = usePageState(store, (state) => state.positionMs);
  const highlight = usePageState(store, (state) => state.highlight);
  const lastPosition = useRef(position);

  const list = rows ?? [];
  const basis = useMemo(() => rowBasis(list), [list]);
  const offsets = useMemo(() => rowOffsets(rowHeights(basis, measured)), [basis, measured, heightsVersion]);
  const window_ = rowWindow(offsets, scrollTop, viewHeight);
  const playing = playingRow(list, position);

  const labels = useMemo(() => {
    const byId = new Map(speakers.map((speaker) => [speaker.id, speaker]));
    return list.map((row) => (noteIds.has(row.id) ? "Note" : speakerName(row.speaker ? byId.get(row.speaker) : null)));
  }, [list, speakers, noteIds]);

  const marksByRow = useMemo(() => {
    const found = new Map<number, { first: number; last: number; current: boolean }[]>();
    matches.forEach((match, i) => {
      const entry = found.get(match.row) ?? [];
      entry.push({ first: match.firstWord, last: match.lastWord, current: i === current });
      found.set(match.row, entry);
    });
    return found;
  }, [matches, current]);

  const scrollOurselves = (top: number) => {
    const el = area.current;
    if (!el) return;
    const to = Math.max(0, top);
    expected.current = to;
    el.scrollTop = to;
    lastTop.current = to;
    setScrollTop(to);
  };

  const view = () => (area.current && area.current.clientHeight > 0 ? area.current.clientHeight : DEFAULT_VIEW_PX);

  const bringIntoView = (index: number, always: boolean) => {
    if (index < 0 || index >= list.length) return;
    const top = offsets[index];
    const bottom = offsets[index + 1];
    const height = view();
    const seen = area.current?.scrollTop ?? 0;
    if (!always && top >= seen && bottom <= seen + height) return;
    scrollOurselves(top - height / 3);
  };

  // A jump of the position resumes following.
  useEffect(() => {
    if (Math.abs(position - lastPosition.current) > FOLLOW_JUMP_MS) setFollowing(true);
    lastPosition.current = position;
  }, [position]);

  useEffect(() => {
    if (following) bringIntoView(playing, false);
  }, [playing, following, offsets]);

  useEffect(() => {
    if (matchMoves === 0 || !matches[current]) return;
    setFollowing(false);
    bringIntoView(matches[current].row, true);
  }, [matchMoves]);

  // Measure the drawn rows; rows above the view that changed height move
  // the scroll position by the difference so the view stays put.
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    setViewHeight(view());
    const changes: HeightChange[] = [];
    const seen = el.scrollTop;
    for (const rowEl of el.querySelectorAll<HTMLElement>("[data-row]")) {
      const index = Number(rowEl.dataset.row);
      const height = rowEl.offsetHeight;
      if (!(height > 0)) continue;
      const key = rowKey(list[index]);
      const before = measured.get(key) ?? basis.estimates[index];
      if (before === height) {
        if (!measured.has(key)) measured.set(key, height);
        continue;
      }
      changes.push({ index, before, after: height });
      measured.set(key, height);
    }
    if (changes.length === 0) return;
    const correction = scrollCorrection(changes, offsets, seen);
    if (correction !== 0) scrollOurselves(seen + correction);
    setHeightsVersion((v) => v + 1);
  });

  const onScroll = () => {
    const el = area.current;
    if (!el) return;
    const top = el.scrollTop;
    const own = expected.current !== null && Math.abs(top - expected.current) <= OWN_SCROLL_SLACK_PX;
    expected.current = null;
    if (!own && Math.abs(top - lastTop.current) > OWN_SCROLL_SLACK_PX) setFollowing(false);
    lastTop.current = top;
    setScrollTop(top);
  };

  if (rows === null) return <p class="meeting-empty">No transcript yet</p>;

  const drawn = [];
  for (let i = window_.first; i < window_.end; i++) {
    const row = list[i];
    const clock = formatClock(row.start_ms);
    const now = nowWord(row, position);
    const rowMarks = marksByRow.get(i) ?? [];
    const continued = i > 0 && labels[i - 1] === labels[i];
    drawn.push(
      <div key={row.id} class={i === playing ? "meeting-row meeting-row-playing" : "meeting-row"} data-row={i}>
        <button
          type="button"
          class="meeting-time-link"
          aria-label={`Play from ${clock}`}
          onClick={() => {
            setFollowing(true);
            store.playFrom(row.start_ms);
          }}
        >
          {clock}
        </button>
        {!continued && <span class="meeting-speaker">{labels[i]}</span>}
        <p class="meeting-words">
          {row.words.map((word, w) => {
            const match = rowMarks.find((m) => w >= m.first && w <= m.last);
            return (
              <Fragment key={w}>
                {w > 0 && " "}
                <span
                  class={wordClass("meeting-word", {
                    "meeting-word-highlight": inSpan(highlight, word.s, word.e),
                    "meeting-word-now": w === now,
                    "meeting-word-match": !!match,
                    "meeting-word-current-match": !!match && match.current && w === match.first,
                  })}
                  onClick={() => {
                    setFollowing(true);
                    store.playWord(word.s);
                  }}
                  onContextMenu={(event) => {
                    event.preventDefault();
                    store.onWordMenu?.({ word, anchor: event.currentTarget as HTMLElement });
                  }}
                >
                  {word.t}
                </span>
              </Fragment>
            );
          })}
        </p>
      </div>,
    );
  }

  return (
    <div class="meeting-transcript-frame">
      {!following && (
        <button type="button" class="meeting-back-to-now" onClick={() => setFollowing(true)}>
          Back to now
        </button>
      )}
      <div class="meeting-transcript" ref={area} onScroll={onScroll}>
        {window_.topSpacer > 0 && <div class="meeting-spacer" style={{ height: `${window_.topSpacer}px` }} />}
        {drawn}
        {window_.bottomSpacer > 0 && <div class="meeting-spacer" style={{ height: `${window_.bottomSpacer}px` }} />}
      </div>
    </div>
  );
}
