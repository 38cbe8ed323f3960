// One store per opened recording: the player, bookmarks and transcript share
// the playing position, the highlighted span, the selection and the marks.
import { useEffect, useState } from "preact/hooks";

import { PLAY_LEAD_MS, WORD_LEAD_MS, wholeMs, type Span, type Word } from "./page_rules";

export interface TrackMark {
  id: string;
  atMs: number;
}

export interface PlayerHandle {
  seekTo(ms: number, play: boolean): void;
}

export interface WordMenuRequest {
  word: Word;
  anchor: HTMLElement;
}

export interface PageState {
  positionMs: number;
  highlight: Span | null;
  selectedBookmarkId: string | null;
  marks: TrackMark[];
}

export class PageStore {
  private state: PageState = { positionMs: 0, highlight: null, selectedBookmarkId: null, marks: [] };
  private readonly watchers = new Set<() => void>();
  private player: PlayerHandle | null = null;
  onWordMenu: ((request: WordMenuRequest) => void) | null = null;

  get(): PageState {
    return this.state;
  }

  subscribe(watcher: () => void): () => void {
    this.watchers.add(watcher);
    return () => this.watchers.delete(watcher);
  }

  private set(change: Partial<PageState>): void {
    this.state = { ...this.state, ...change };
    for (const watcher of [...this.watchers]) watcher();
  }

  attachPlayer(player: PlayerHandle | null): void {
    this.player = player;
  }

  seek(ms: number, play = false): void {
    const at = wholeMs(ms);
    this.player?.seekTo(at, play);
    this.set({ positionMs: at });
  }

  playFrom(ms: number): void {
    this.seek(ms - PLAY_LEAD_MS, true);
  }

  cueFrom(ms: number): void {
    this.seek(ms - PLAY_LEAD_MS, false);
  }

  playWord(ms: number): void {
    this.seek(ms - WORD_LEAD_MS, true);
  }

  reportPosition(ms: number): void {
    const at = wholeMs(ms);
    if (at !== this.state.positionMs) this.set({ positionMs: at });
  }

  setHighlight(highlight: Span | null): void {
    this.set({ highlight });
  }

  select(selectedBookmarkId: string | null, highlight: Span | null): void {
    this.set({ selectedBookmarkId, highlight });
  }

  setMarks(marks: TrackMark[]): void {
    this.set({ marks });
  }
}

export function usePageState<T>(store: PageStore, pick: (state: PageState) => T): T {
  const [value, setValue] = useState(() => pick(store.get()));
  useEffect(() => {
    const update = () => setValue(() => pick(store.get()));
    update();
    return store.subscribe(update);
  }, [store]);
  return value;
}
