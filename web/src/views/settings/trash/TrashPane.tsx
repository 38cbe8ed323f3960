// The Recently deleted pane: the deleted items of four stores by kind, each
// restored or deleted for good, one by one or all of a kind at once.
import { useEffect, useRef, useState } from "preact/hooks";

import { fillText } from "../../../components/keys";
import { callCoded, callCommand, toCodedError } from "../../../frame/commands";
import { currentWindow } from "../../../frame/current_window";
import {
  deleteTyped,
  dictionaryRows,
  historyRows,
  KIND_LABELS,
  kindsFor,
  meetingRows,
  TRASH_TEXTS as T,
  type TrashKind,
  type TrashRow,
} from "./trash_rules";
import "./trash.css";

const GUARD_MS = 400;

type Lists = Record<TrashKind, TrashRow[]>;
const EMPTY: Lists = { recordings: [], history: [], words: [], corrections: [], snippets: [] };
const keyOf = (row: { kind: TrashKind; id: string }) => `${row.kind}:${row.id}`;

type Outcome = "ok" | "sameName" | "failed";

async function restoreOne(row: TrashRow): Promise<Outcome> {
  try {
    switch (row.kind) {
      case "recordings":
        await callCoded("recordings_restore", { id: row.id });
        return "ok";
      case "history":
        return (await callCommand("history_trash_restore", { id: row.id })) === false ? "failed" : "ok";
      case "words":
      case "corrections": {
        const back = await callCommand("dict_unremove_words", { ids: [row.id] });
        return Array.isArray(back) && back.length === 0 ? "sameName" : "ok";
      }
      case "snippets": {
        const back = await callCommand("dict_unremove_snippets", { ids: [row.id] });
        return Array.isArray(back) && back.length === 0 ? "sameName" : "ok";
      }
    }
  } catch (error) {
    if (row.kind === "recordings" && toCodedError(error).code === "invalid") return "sameName";
    return "failed";
  }
}

async function purgeOne(row: TrashRow): Promise<boolean> {
  try {
    switch (row.kind) {
      case "recordings":
        await callCoded("recordings_purge", { id: row.id }).catch((error) => {
          if (toCodedError(error).code !== "not_found") throw error;
        });
        return true;
      case "history":
        await callCommand("history_trash_purge", { id: row.id });
        return true;
      case "words":
      case "corrections":
        await callCommand("dict_purge_words", { ids: [row.id] });
        return true;
      case "snippets":
        await callCommand("dict_purge_snippets", { ids: [row.id] });
        return true;
    }
  } catch {
    return false;
  }
}

type Question = { kind: "row"; key: string } | { kind: "all" } | null;

export function TrashPane({ dev }: { dev: boolean }) {
  const kinds = kindsFor(dev);
  const [lists, setLists] = useState<Lists>(EMPTY);
  const [tab, setTab] = useState<TrashKind>(kinds[0]);
  const [note, setNote] = useState<string | null>(null);
  const [bulk, setBulk] = useState(false);
  const [question, setQuestion] = useState<Question>(null);
  const [typed, setTyped] = useState("");
  const busy = useRef(new Set<string>());
  const guard = useRef<ReturnType<typeof setTimeout> | null>(null);
  const loadTurn = useRef(0);
  const listsRef = useRef(lists);
  listsRef.current = lists;
  const tabs = useRef<HTMLDivElement>(null);
  const pane = useRef<HTMLDivElement>(null);
  const focusAfter = useRef<string | null>(null);

  const startGuard = () => {
    if (guard.current !== null) clearTimeout(guard.current);
    guard.current = setTimeout(() => (guard.current = null), GUARD_MS);
  };
  const guarded = () => guard.current !== null;

  const load = async (): Promise<Lists> => {
    const mine = ++loadTurn.current;
    const now = new Date();
    let failed = false;
    const read = <T,>(pending: Promise<unknown>, parse: (reply: unknown) => T | null, empty: T): Promise<T> =>
      pending.then(
        (reply) => parse(reply) ?? ((failed = true), empty),
        () => ((failed = true), empty),
      );
    const [recordings, history, dict] = await Promise.all([
      dev ? read(callCoded("recordings_trash_list"), (r) => meetingRows(r, now), []) : Promise.resolve([]),
      read(callCommand("history_trash_list"), (r) => historyRows(r, now), []),
      read(callCommand("dict_trash_list"), (r) => dictionaryRows(r, now), { words: [], corrections: [], snippets: [] }),
    ]);
    const next: Lists = { recordings, history, ...dict };
    if (mine === loadTurn.current) {
      setLists(next);
      listsRef.current = next;
      if (failed) setNote(T.readFailed);
    }
    return next;
  };

  const loadNow = useRef(load);
  loadNow.current = load;
  useEffect(() => {
    const stop = currentWindow.onFocusChanged((focused) => focused && void loadNow.current());
    return () => {
      stop();
      if (guard.current !== null) clearTimeout(guard.current);
    };
  }, []);
  // The developer flag may arrive after the first draw: the pane then opens
  // again on its first kind and reads the meetings too.
  useEffect(() => {
    setTab(kindsFor(dev)[0]);
    setQuestion(null);
    void load();
  }, [dev]);

  const rows = lists[tab];
  useEffect(() => {
    if (rows.length === 0) setQuestion(null);
  }, [rows.length]);
  useEffect(() => setTyped(""), [question]);

  useEffect(() => {
    const target = focusAfter.current;
    if (target === null) return;
    focusAfter.current = null;
    pane.current?.querySelector<HTMLElement>(target)?.focus();
  });

  const still = (all: Lists, row: TrashRow) => all[row.kind].some((r) => r.id === row.id);

  const act = async (row: TrashRow, run: () => Promise<string | null>, isPurge: boolean) => {
    const key = keyOf(row);
    if (bulk || busy.current.has(key) || guarded()) return;
    busy.current.add(key);
    setNote(null);
    setQuestion(null);
    const text = await run();
    const after = await load();
    busy.current.delete(key);
    const present = still(after, row);
    if (isPurge && present) setNote(T.purgeFailed);
    else if (text) setNote(text);
    if (!present) startGuard();
    focusAfter.current = `[data-tab="${row.kind}"]`;
    setTab((t) => t);
  };

  const restore = (row: TrashRow) =>
    void act(
      row,
      async () => {
        const outcome = await restoreOne(row);
        return outcome === "sameName" ? T.sameName : outcome === "failed" ? T.restoreFailed : null;
      },
      false,
    );
  const purge = (row: TrashRow) => void act(row, async () => ((await purgeOne(row)) ? null : T.purgeFailed), true);

  const all = async (purging: boolean) => {
    if (bulk || rows.length === 0 || guarded()) {
      setQuestion(null);
      return;
    }
    setQuestion(null);
    setBulk(true);
    setNote(null);
    const kind = tab;
    const items = [...rows];
    let failures = 0;
    let clashes = 0;
    if (kind === "history") {
      const ids = items.map((r) => r.id);
      try {
        if (purging) await callCommand("history_trash_purge_all", { ids });
        else {
          const back = await callCommand("history_trash_restore_all", { ids });
          const restored = new Set(Array.isArray(back) ? back : []);
          failures = ids.filter((id) => !restored.has(id)).length;
        }
      } catch {
        failures = ids.length;
      }
    } else if (purging && kind !== "recordings") {
      const command = kind === "snippets" ? "dict_purge_snippets" : "dict_purge_words";
      await callCommand(command, { ids: items.map((r) => r.id) }).catch(() => (failures = items.length));
    } else {
      for (const row of items) {
        if (purging) {
          if (!(await purgeOne(row))) failures++;
        } else {
          const outcome = await restoreOne(row);
          if (outcome === "failed") failures++;
          if (outcome === "sameName") clashes++;
        }
      }
    }
    const after = await load();
    setBulk(false);
    const left = items.filter((r) => still(after, r));
    if (left.length < items.length) startGuard();
    if (purging && (failures > 0 || left.length > 0)) setNote(T.purgeSomeFailed);
    else if (!purging && failures > 0) setNote(T.recoverSomeFailed);
    else if (!purging && clashes > 0) setNote(T.someSameName);
  };

  const switchTab = (next: TrashKind, focus: boolean) => {
    setTab(next);
    setQuestion(null);
    if (focus) focusAfter.current = `[data-tab="${next}"]`;
  };

  const askAll = () => {
    if (bulk || rows.length === 0 || guarded()) return;
    setQuestion({ kind: "all" });
    focusAfter.current = tab === "history" ? ".trash-typed" : ".trash-all-no";
  };

  const allQuestion = question?.kind === "all" && (
    <div class="trash-question" role="group" aria-label={T.askAll}>
      <span>{T.askAll}</span>
      {tab === "history" && (
        <input
          class="trash-typed"
          type="text"
          spellcheck={false}
          autocomplete="off"
          aria-label={T.typeHint}
          placeholder={T.typeHint}
          value={typed}
          onInput={(e) => setTyped((e.currentTarget as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && deleteTyped(typed)) {
              e.preventDefault();
              void all(true);
            }
          }}
        />
      )}
      <button type="button" class="role-delete trash-all-yes" disabled={tab === "history" && !deleteTyped(typed)} onClick={() => void all(true)}>
        {T.yes}
      </button>
      <button type="button" class="role-secondary trash-all-no" onClick={() => setQuestion(null)}>
        {T.no}
      </button>
    </div>
  );

  return (
    <div class="trash-pane" ref={pane}>
      <section id="settings-trash" class="settings-section">
        {/* The heading row: what acts on the whole of the selected tab. */}
        <div class="trash-head">
          <button type="button" class="role-secondary trash-recover-all" disabled={bulk || rows.length === 0} onClick={() => void all(false)}>
            {T.recoverAll}
          </button>
          <button type="button" class="role-delete trash-delete-all" disabled={bulk || rows.length === 0} onClick={askAll}>
            {T.deleteAll}
          </button>
        </div>
        <p class="trash-keep">{T.keep}</p>
        {allQuestion}
        {note && (
          <p class="trash-note" role="status">
            {note}
          </p>
        )}
        <div
          class="trash-tabs"
          role="tablist"
          aria-label={T.tabs}
          ref={tabs}
          onKeyDown={(e) => {
            if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
            e.preventDefault();
            const at = kinds.indexOf(tab);
            switchTab(kinds[(at + (e.key === "ArrowLeft" ? -1 : 1) + kinds.length) % kinds.length], true);
          }}
        >
          {kinds.map((k) => (
            <button
              key={k}
              type="button"
              role="tab"
              data-tab={k}
              class="trash-tab"
              aria-selected={k === tab ? "true" : "false"}
              tabIndex={k === tab ? 0 : -1}
              onClick={() => switchTab(k, false)}
            >
              {KIND_LABELS[k]} <span class="trash-count">{lists[k].length}</span>
            </button>
          ))}
        </div>
        {rows.length === 0 ? (
          <p class="trash-empty">{T.nothing}</p>
        ) : (
          <ul class="trash-rows">
            {rows.map((row) => {
              const asking = question?.kind === "row" && question.key === keyOf(row);
              return (
                <li key={keyOf(row)} class="trash-row" data-key={keyOf(row)}>
                  <span class="trash-row-text">
                    <span class="trash-name">{row.name}</span>
                    <span class="trash-detail">{asking ? T.askOne : row.detail}</span>
                  </span>
                  {asking ? (
                    <>
                      <button type="button" class="role-delete trash-yes" onClick={() => purge(row)}>
                        {T.yes}
                      </button>
                      <button
                        type="button"
                        class="role-secondary trash-no"
                        onClick={() => {
                          setQuestion(null);
                          focusAfter.current = `[data-key="${keyOf(row)}"] .trash-purge`;
                        }}
                      >
                        {T.no}
                      </button>
                    </>
                  ) : (
                    <>
                      <button
                        type="button"
                        class="role-secondary trash-restore"
                        aria-label={fillText(T.restoreLabel, { name: row.name })}
                        onClick={() => restore(row)}
                      >
                        {T.restore}
                      </button>
                      <button
                        type="button"
                        class="role-delete trash-purge"
                        aria-label={fillText(T.purgeLabel, { name: row.name })}
                        onClick={() => {
                          if (bulk || guarded()) return;
                          setQuestion({ kind: "row", key: keyOf(row) });
                          focusAfter.current = `[data-key="${keyOf(row)}"] .trash-no`;
                        }}
                      >
                        {T.purge}
                      </button>
                    </>
                  )}
                </li>
              );
            })}
          </ul>
        )}
      </section>
    </div>
  );
}
