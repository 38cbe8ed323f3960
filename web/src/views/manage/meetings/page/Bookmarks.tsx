// The bookmarks panel, the refit of stale bookmarks and the word menu.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

import { callCoded, settleCoded, type CodedError } from "../../../../frame/commands";
import { formatClock, meetingErrorText } from "../shared";
import {
  headline,
  menuPlace,
  noteLine,
  refitKey,
  staleBookmarks,
  visibleSegments,
  wordMenuChoices,
  type Bookmark,
  type Span,
  type Transcript,
  type Word,
} from "./page_rules";
import { usePageState, type PageStore, type WordMenuRequest } from "./page_store";

const spanOf = (bookmark: Bookmark): Span | null =>
  bookmark.end_ms > bookmark.start_ms ? { startMs: bookmark.start_ms, endMs: bookmark.end_ms } : null;

export function selectBookmark(store: PageStore, bookmark: Bookmark): void {
  store.select(bookmark.id, spanOf(bookmark));
}

export interface BookmarksProps {
  store: PageStore;
  recordingId: string;
  bookmarks: Bookmark[];
  transcript: Transcript | null;
  reload: () => void;
}

export function Bookmarks({ store, recordingId, bookmarks, transcript, reload }: BookmarksProps) {
  const selected = usePageState(store, (state) => state.selectedBookmarkId);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const refitted = useRef(new Set<string>());
  const rows = visibleSegments(transcript);

  useEffect(() => store.setMarks(bookmarks.map((b) => ({ id: b.id, atMs: b.start_ms }))), [bookmarks, store]);

  // The highlight follows the selected bookmark's span; a bookmark gone clears both.
  useEffect(() => {
    const id = store.get().selectedBookmarkId;
    if (id === null) return;
    const current = bookmarks.find((b) => b.id === id);
    if (!current) store.select(null, null);
    else store.setHighlight(spanOf(current));
  }, [bookmarks, store]);

  useEffect(() => {
    const stale = staleBookmarks(bookmarks, transcript);
    if (stale.length === 0) return;
    const key = refitKey(recordingId, transcript, stale);
    if (refitted.current.has(key)) return;
    refitted.current.add(key);
    const args = { id: recordingId, bookmarkId: stale[0].id, startMs: null, endMs: null };
    void settleCoded(callCoded("recordings_bookmark_set_span", args)).then((settled) => settled.ok && reload());
  }, [bookmarks, transcript, recordingId]);

  const press = (bookmark: Bookmark) => {
    setConfirming(null);
    if (store.get().selectedBookmarkId === bookmark.id) {
      store.select(null, null);
      return;
    }
    selectBookmark(store, bookmark);
    store.cueFrom(bookmark.start_ms);
  };

  const remove = async (bookmark: Bookmark) => {
    setConfirming(null);
    const settled = await settleCoded(callCoded("recordings_bookmark_delete", { id: recordingId, bookmarkId: bookmark.id }));
    if (!settled.ok) {
      setError(meetingErrorText(settled.error));
      return;
    }
    setError(null);
    if (store.get().selectedBookmarkId === bookmark.id) store.select(null, null);
    reload();
  };

  return (
    <section class="meeting-bookmarks" aria-label="Bookmarks">
      <h3>Bookmarks</h3>
      {error && (
        <p class="meeting-error" role="alert">
          {error}
        </p>
      )}
      {bookmarks.length === 0 ? (
        <p class="meeting-empty">No bookmarks yet. Right-click a word to add one</p>
      ) : (
        <ul class="meeting-bookmark-list">
          {bookmarks.map((bookmark) => {
            const isSelected = bookmark.id === selected;
            const head = headline(bookmark, transcript ? rows : null);
            const note = noteLine(bookmark, transcript);
            const clock = formatClock(bookmark.start_ms);
            return (
              <li
                key={bookmark.id}
                class={isSelected ? "meeting-bookmark meeting-bookmark-selected" : "meeting-bookmark"}
                tabIndex={0}
                aria-selected={isSelected}
                data-bookmark={bookmark.id}
                onClick={() => press(bookmark)}
                onKeyDown={(event) => {
                  if (event.target !== event.currentTarget || (event.key !== "Enter" && event.key !== " ")) return;
                  event.preventDefault();
                  press(bookmark);
                }}
              >
                <span class="meeting-bookmark-dot" aria-hidden="true" />
                <button
                  type="button"
                  class="meeting-time-link"
                  aria-label={`Play from ${clock}`}
                  onClick={(event) => {
                    event.stopPropagation();
                    store.playFrom(bookmark.start_ms);
                  }}
                >
                  {clock}
                </button>
                {head && <span class="meeting-bookmark-headline">{head}</span>}
                {note && <span class="meeting-bookmark-note">{note}</span>}
                {isSelected &&
                  (confirming === bookmark.id ? (
                    <span class="meeting-bookmark-confirm" onClick={(event) => event.stopPropagation()}>
                      <button type="button" onClick={() => setConfirming(null)}>
                        Cancel
                      </button>
                      <button
                        type="button"
                        class="meeting-delete"
                        onClick={(event) => {
                          if (event.detail > 1) return;
                          void remove(bookmark);
                        }}
                      >
                        Delete bookmark
                      </button>
                    </span>
                  ) : (
                    <button
                      type="button"
                      onClick={(event) => {
                        event.stopPropagation();
                        setConfirming(bookmark.id);
                      }}
                    >
                      Delete
                    </button>
                  ))}
              </li>
            );
          })}
        </ul>
      )}
      <WordMenu store={store} recordingId={recordingId} bookmarks={bookmarks} reload={reload} onError={(e) => setError(e && meetingErrorText(e))} />
    </section>
  );
}

interface WordMenuProps {
  store: PageStore;
  recordingId: string;
  bookmarks: Bookmark[];
  reload: () => void;
  onError: (error: CodedError | null) => void;
}

function WordMenu({ store, recordingId, bookmarks, reload, onError }: WordMenuProps) {
  const [open, setOpen] = useState<WordMenuRequest | null>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const menu = useRef<HTMLDivElement>(null);
  const selected = usePageState(store, (state) => state.selectedBookmarkId);

  useEffect(() => {
    store.onWordMenu = (request) => {
      setPlace(null);
      setOpen(request);
    };
    return () => {
      store.onWordMenu = null;
    };
  }, [store]);

  useLayoutEffect(() => {
    if (!open || !menu.current) return;
    const word = open.anchor.getBoundingClientRect();
    const box = menu.current.getBoundingClientRect();
    setPlace(menuPlace(word, box, { width: window.innerWidth, height: window.innerHeight }));
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const close = () => setOpen(null);
    const onDown = (event: Event) => {
      if (!(event.target instanceof Node && menu.current?.contains(event.target))) close();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      close();
    };
    window.addEventListener("pointerdown", onDown, true);
    window.addEventListener("scroll", close, true);
    window.addEventListener("keydown", onKey);
    window.addEventListener("blur", close);
    window.addEventListener("resize", close);
    return () => {
      window.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("scroll", close, true);
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("blur", close);
      window.removeEventListener("resize", close);
    };
  }, [open]);

  if (!open) return null;
  const current = bookmarks.find((b) => b.id === selected) ?? null;
  const choices = wordMenuChoices(current, open.word);

  const run = async (command: string, args: Record<string, unknown>) => {
    setOpen(null);
    const settled = await settleCoded(callCoded<Bookmark>(command, { id: recordingId, ...args }));
    if (!settled.ok) {
      onError(settled.error);
      return;
    }
    onError(null);
    if (settled.value && typeof settled.value === "object") selectBookmark(store, settled.value);
    reload();
  };
  const word: Word = open.word;

  return (
    <div
      ref={menu}
      class="meeting-word-menu"
      role="menu"
      style={place ? { left: `${place.left}px`, top: `${place.top}px` } : { visibility: "hidden" }}
    >
      <button
        type="button"
        role="menuitem"
        disabled={!choices.starts}
        onClick={() => current && run("recordings_bookmark_set_span", { bookmarkId: current.id, startMs: word.s, endMs: null })}
      >
        Bookmark starts here
      </button>
      <button
        type="button"
        role="menuitem"
        disabled={!choices.ends}
        onClick={() => current && run("recordings_bookmark_set_span", { bookmarkId: current.id, startMs: null, endMs: word.e })}
      >
        Bookmark ends here
      </button>
      <hr />
      <button type="button" role="menuitem" onClick={() => run("recordings_bookmark_add", { atMs: word.s })}>
        New bookmark here
      </button>
    </div>
  );
}
