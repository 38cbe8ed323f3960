// The meeting page's pure rules: which audio plays, bookmark headlines and
// refits, search matches, the transcript's windowing and the panes' split.

export const PLAY_LEAD_MS = 2_000;
export const WORD_LEAD_MS = 500;
export const SKIP_MS = 10_000;
export const SCRUB_STEP_MS = 5_000;
export const REPORT_GAP_MS = 50;
export const MARK_PX = 24;
export const HEADLINE_WORDS = 14;
export const WINDOWING_ABOVE = 150;
export const OVERSCAN_PX = 700;
export const DEFAULT_VIEW_PX = 800;
export const FOLLOW_JUMP_MS = 1_500;
export const MENU_GAP_PX = 4;
export const MENU_MARGIN_PX = 8;
export const SPLIT_DEFAULT = 0.62;
export const SPLIT_MIN = 0.35;
export const SPLIT_MAX = 0.8;
export const SPLIT_LEFT_MIN_PX = 400;
export const SPLIT_RIGHT_MIN_PX = 340;
export const SPLIT_STEP = 0.02;

export const SIDEBAR_KEY = "brindor.recordings.sidebar-hidden";
export const SPLIT_KEY = "brindor.recordings.split";

export interface ManifestStream {
  id: string;
  file: string | null;
}

export interface Manifest {
  id: string;
  title: string;
  created_at: string;
  duration_ms: number;
  state: string;
  source: { kind: string };
  transcript: { state: string; revision: number };
  streams: ManifestStream[];
}

export interface Word {
  t: string;
  s: number;
  e: number;
}

export interface Speaker {
  id: string;
  stream: string;
  kind: string;
  index: number | null;
  name: string | null;
}

export interface Segment {
  id: string;
  stream: string;
  speaker: string | null;
  start_ms: number;
  end_ms: number;
  text: string;
  words: Word[];
  hidden: unknown;
}

export interface Transcript {
  recording_id: string;
  revision: number;
  speakers: Speaker[];
  segments: Segment[];
}

export interface Note {
  start_ms: number;
  end_ms: number;
  raw: string | null;
}

export interface Bookmark {
  id: string;
  at_ms: number;
  start_ms: number;
  end_ms: number;
  text: string;
  text_revision: number;
  note: Note | null;
}

export interface BookmarkFile {
  bookmarks: Bookmark[];
}

export interface Span {
  startMs: number;
  endMs: number;
}

// None of the streams holds audio: null; one: that stream; more: their mix.
export function playedStream(streams: readonly ManifestStream[]): string | null {
  const withAudio = streams.filter((stream) => !!stream.file);
  if (withAudio.length === 0) return null;
  return withAudio.length === 1 ? withAudio[0].id : "mix";
}

export function meetingAudioAddress(recordingId: string, stream: string): string {
  return `brindor-audio://localhost/recordings/${encodeURIComponent(recordingId)}/${encodeURIComponent(stream)}.m4a`;
}

export function visibleSegments(transcript: Transcript | null): Segment[] {
  return transcript ? transcript.segments.filter((segment) => segment.hidden === null || segment.hidden === undefined) : [];
}

// Whole milliseconds, never below 0.
export function wholeMs(ms: number): number {
  return Math.max(0, Math.round(Number.isFinite(ms) ? ms : 0));
}

// Skips and keys stay inside the recording (at least 1 ms long).
export function heldToLength(ms: number, lengthMs: number): number {
  return Math.min(Math.max(0, ms), Math.max(1, lengthMs));
}

export function percentDone(doneMs: number, totalMs: number): number | null {
  if (!(totalMs > 0)) return null;
  return Math.min(100, Math.floor((doneMs / totalMs) * 100));
}

// ---- bookmarks

export function sortedBookmarks(bookmarks: readonly Bookmark[]): Bookmark[] {
  return [...bookmarks].sort((a, b) => a.start_ms - b.start_ms || a.at_ms - b.at_ms);
}

export function staleBookmarks(bookmarks: readonly Bookmark[], transcript: Transcript | null): Bookmark[] {
  const revision = transcript?.revision ?? 0;
  return bookmarks.filter((bookmark) => bookmark.text_revision !== revision);
}

// One refit per recording, revision and stale set; the key tells them apart.
export function refitKey(recordingId: string, transcript: Transcript | null, stale: readonly Bookmark[]): string {
  return JSON.stringify([recordingId, transcript?.revision ?? 0, stale.map((bookmark) => bookmark.id).sort()]);
}

const inSpan = (word: Word, startMs: number, endMs: number) => word.s < endMs && word.e > startMs;

export function headline(bookmark: Bookmark, segments: readonly Segment[] | null): string {
  let words: string[];
  if (segments && bookmark.end_ms > bookmark.start_ms) {
    words = segments.flatMap((segment) =>
      segment.words.filter((word) => inSpan(word, bookmark.start_ms, bookmark.end_ms)).map((word) => word.t),
    );
  } else {
    words = bookmark.text.split(/\s+/).filter((word) => word !== "");
  }
  return words.slice(0, HEADLINE_WORDS).join(" ");
}

// The microphone's segments (hidden or not) that overlap a note's span.
export function noteSegmentIds(bookmarks: readonly Bookmark[], transcript: Transcript | null): Map<string, string[]> {
  const found = new Map<string, string[]>();
  if (!transcript) return found;
  for (const bookmark of bookmarks) {
    const note = bookmark.note;
    if (!note) continue;
    const ids = transcript.segments
      .filter((segment) => segment.stream === "input" && segment.start_ms < note.end_ms && segment.end_ms > note.start_ms)
      .map((segment) => segment.id);
    found.set(bookmark.id, ids);
  }
  return found;
}

export function noteLine(bookmark: Bookmark, transcript: Transcript | null): string {
  const note = bookmark.note;
  if (!note) return "";
  if (note.raw && note.raw.trim() !== "") return note.raw;
  if (!transcript) return "";
  const ids = new Set(noteSegmentIds([bookmark], transcript).get(bookmark.id) ?? []);
  return visibleSegments(transcript)
    .filter((segment) => ids.has(segment.id))
    .map((segment) => segment.text)
    .join(" ");
}

export interface WordMenuChoices {
  starts: boolean;
  ends: boolean;
}

export function wordMenuChoices(selected: Bookmark | null, word: Word): WordMenuChoices {
  if (!selected) return { starts: false, ends: false };
  return { starts: word.s < selected.end_ms, ends: word.e > selected.start_ms };
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

// Under the word by the gap, kept the margin inside the window, above the
// word when it would pass the bottom.
export function menuPlace(word: Box, menu: { width: number; height: number }, view: { width: number; height: number }) {
  const left = Math.max(MENU_MARGIN_PX, Math.min(word.left, view.width - MENU_MARGIN_PX - menu.width));
  let top = word.top + word.height + MENU_GAP_PX;
  if (top + menu.height > view.height - MENU_MARGIN_PX) top = Math.max(MENU_MARGIN_PX, word.top - MENU_GAP_PX - menu.height);
  return { left, top };
}

// ---- search

export interface Match {
  row: number;
  firstWord: number;
  lastWord: number;
  startMs: number;
  endMs: number;
}

export function findMatches(rows: readonly Segment[], query: string): Match[] {
  const needle = query.trim().toLowerCase();
  if (needle === "") return [];
  const matches: Match[] = [];
  rows.forEach((row, rowIndex) => {
    if (row.words.length === 0) return;
    const starts: number[] = [];
    let joined = "";
    row.words.forEach((word, i) => {
      if (i > 0) joined += " ";
      starts.push(joined.length);
      joined += word.t.toLowerCase();
    });
    const wordAt = (char: number) => {
      let lo = 0;
      let hi = starts.length - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (starts[mid] <= char) lo = mid;
        else hi = mid - 1;
      }
      return lo;
    };
    for (let at = joined.indexOf(needle); at !== -1; at = joined.indexOf(needle, at + needle.length)) {
      const firstWord = wordAt(at);
      const lastWord = wordAt(at + needle.length - 1);
      matches.push({
        row: rowIndex,
        firstWord,
        lastWord,
        startMs: row.words[firstWord].s,
        endMs: row.words[lastWord].e,
      });
    }
  });
  return matches;
}

// ---- transcript

// The last row starting at or before the position; -1 before the first.
export function playingRow(rows: readonly Segment[], positionMs: number): number {
  let lo = 0;
  let hi = rows.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (rows[mid].start_ms <= positionMs) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found;
}

// The row's "now" word: the last one starting at or before the position,
// while the position lies within the row.
export function nowWord(row: Segment, positionMs: number): number {
  if (positionMs < row.start_ms || positionMs > row.end_ms) return -1;
  let found = -1;
  row.words.forEach((word, i) => {
    if (word.s <= positionMs) found = i;
  });
  return found;
}

export function rowEstimate(text: string): number {
  return Math.max(1, Math.ceil(text.length / 72)) * 22 + 12;
}

// Measured heights are kept per recording by stream and start.
export function rowKey(row: Segment): string {
  return `${row.stream}:${row.start_ms}`;
}

// What a row's height needs, worked out once per transcript.
export interface RowBasis {
  keys: string[];
  estimates: Float64Array;
}

export function rowBasis(rows: readonly Segment[]): RowBasis {
  const estimates = new Float64Array(rows.length);
  rows.forEach((row, i) => (estimates[i] = rowEstimate(row.text)));
  return { keys: rows.map(rowKey), estimates };
}

export function rowHeights(basis: RowBasis, measured: ReadonlyMap<string, number>): Float64Array {
  const heights = new Float64Array(basis.keys.length);
  for (let i = 0; i < heights.length; i++) heights[i] = measured.get(basis.keys[i]) ?? basis.estimates[i];
  return heights;
}

// offsets[i] is the top of row i; offsets[n] the whole height.
export function rowOffsets(heights: ArrayLike<number>): Float64Array {
  const offsets = new Float64Array(heights.length + 1);
  for (let i = 0; i < heights.length; i++) offsets[i + 1] = offsets[i] + heights[i];
  return offsets;
}

export interface RowWindow {
  first: number;
  end: number;
  topSpacer: number;
  bottomSpacer: number;
}

function firstEndingAfter(offsets: Float64Array, y: number): number {
  let lo = 0;
  let hi = offsets.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] > y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// The rows from the overscan above to the overscan below the visible area;
// every row when there are not more than the windowing limit.
export function rowWindow(offsets: Float64Array, scrollTop: number, viewHeight: number): RowWindow {
  const count = offsets.length - 1;
  if (count <= WINDOWING_ABOVE) return { first: 0, end: count, topSpacer: 0, bottomSpacer: 0 };
  const view = viewHeight > 0 ? viewHeight : DEFAULT_VIEW_PX;
  const top = scrollTop - OVERSCAN_PX;
  const bottom = scrollTop + view + OVERSCAN_PX;
  const first = firstEndingAfter(offsets, top);
  let end = firstEndingAfter(offsets, bottom);
  if (end < count && offsets[end] < bottom) end += 1;
  end = Math.max(first, Math.min(count, end));
  return { first, end, topSpacer: offsets[first], bottomSpacer: offsets[count] - offsets[end] };
}

export interface HeightChange {
  index: number;
  before: number;
  after: number;
}

// How far the scroll position moves so the view stays put: the change of
// the rows that lay wholly above it.
export function scrollCorrection(changes: readonly HeightChange[], offsetsBefore: Float64Array, scrollTop: number): number {
  let delta = 0;
  for (const change of changes) if (offsetsBefore[change.index + 1] <= scrollTop) delta += change.after - change.before;
  return delta;
}

// ---- split

export function fitSplit(share: number, panesWidth: number): number {
  let fitted = Number.isFinite(share) ? share : SPLIT_DEFAULT;
  if (panesWidth > 0) {
    const low = SPLIT_LEFT_MIN_PX / panesWidth;
    const high = 1 - SPLIT_RIGHT_MIN_PX / panesWidth;
    fitted = low <= high ? Math.min(Math.max(fitted, low), high) : (low + high) / 2;
  }
  return Math.min(Math.max(fitted, SPLIT_MIN), SPLIT_MAX);
}

export function storedSplit(text: string | null): number {
  const value = text === null ? NaN : Number(text);
  return value > 0 && value < 1 ? value : SPLIT_DEFAULT;
}
