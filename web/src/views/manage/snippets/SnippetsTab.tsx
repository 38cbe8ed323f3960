// The Snippets tab: search, sort, add and edit in place, removal with undo,
// and the starter snippets the first time it is shown.
//
// snippet_rules: phrase keys, the has-words rule, orders, the long-text test; SnippetEditor.
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";

import { ListRow } from "../../../components/ListRow";
import { Marked } from "../../../components/Marked";
import { SearchBox } from "../../../components/SearchBox";
import { SortMenu, type SortKey } from "../../../components/SortMenu";
import { UndoToast } from "../../../components/UndoToast";
import { PlusIcon } from "../../../components/icons";
import { fillText } from "../../../components/keys";
import { useTimedNote, useUndoToast } from "../../../components/timed";
import { callCommand } from "../../../frame/commands";
import { currentWindow } from "../../../frame/current_window";
import { UNDO_WINDOW_MS } from "../../../texts/shared";
import { SnippetEditor, readyToSave, type EditorState } from "./SnippetEditor";
import {
  STARTER_SNIPPETS,
  filterSnippets,
  isDuplicate,
  isLong,
  parseSnippetList,
  parseSnippetRows,
  parseSnippetSave,
  shownText,
  sortSnippets,
  type SnippetList,
  type SnippetRow,
} from "./snippet_rules";
import { NOTE_MS, TEXTS } from "./texts";
import "../dictionary/dictionary.css";

function toTop(snippets: readonly SnippetRow[], rows: readonly SnippetRow[]): SnippetRow[] {
  const ids = new Set(rows.map((r) => r.id));
  return [...rows, ...snippets.filter((s) => !ids.has(s.id))];
}

function replaceOrTop(snippets: readonly SnippetRow[], row: SnippetRow): SnippetRow[] {
  const at = snippets.findIndex((s) => s.id === row.id);
  if (at < 0) return [row, ...snippets];
  const next = [...snippets];
  next[at] = row;
  return next;
}

export function SnippetsTab({ active }: { active: boolean }) {
  const [list, setList] = useState<SnippetList | null>(null);
  const [query, setQuery] = useState("");
  const [sort, setSort] = useState<SortKey>("newest");
  const [editor, setEditor] = useState<EditorState | null>(null);
  const note = useTimedNote(NOTE_MS);
  const toast = useUndoToast<{ row: SnippetRow }>(UNDO_WINDOW_MS);

  const activeRef = useRef(active);
  activeRef.current = active;
  const editorRef = useRef(editor);
  editorRef.current = editor;
  const listRef = useRef(list);
  listRef.current = list;
  const seeded = useRef(false);
  const addButton = useRef<HTMLButtonElement>(null);
  const rows = useRef(new Map<string, HTMLLIElement>());
  const focusNext = useRef<string | "add" | null>(null);

  const snippets = list?.snippets ?? [];
  const changeSnippets = (change: (all: SnippetRow[]) => SnippetRow[]) =>
    setList((l) => ({ readOnly: l?.readOnly ?? false, snippets: change(l?.snippets ?? []) }));
  const updating = () => activeRef.current && note.show(TEXTS.updating);
  const failed = (line: string, error: unknown) => {
    console.warn(line, error);
    note.show(TEXTS.notSaved, true);
  };

  const load = useCallback(
    (): Promise<void> =>
      callCommand("dict_snippet_list").then(
        (reply) => {
          const parsed = parseSnippetList(reply);
          if (parsed) setList(parsed);
          else {
            console.warn("snippets: list answered no list");
            setList((l) => l ?? { readOnly: false, snippets: [] });
          }
        },
        (error) => {
          console.warn("snippets: list failed", error);
          setList((l) => l ?? { readOnly: false, snippets: [] });
        },
      ),
    [],
  );

  useEffect(() => {
    if (!active) {
      note.hide();
      return;
    }
    if (seeded.current) {
      void load();
      return;
    }
    seeded.current = true;
    // The decoder wants a label with each seed.
    const seeds = STARTER_SNIPPETS.map((s) => ({ ...s, label: "" }));
    callCommand("seed_snippets", { seeds })
      .then(
        (wrote) => {
          if (wrote === true) updating();
        },
        (error) => console.warn("snippets: seeding failed", error),
      )
      .then(load);
  }, [active]);

  useEffect(() => currentWindow.onFocusChanged((focused) => focused && activeRef.current && !editorRef.current && void load()), [load]);

  useEffect(() => {
    const target = focusNext.current;
    if (target === null) return;
    focusNext.current = null;
    if (target === "add") addButton.current?.focus();
    else rows.current.get(target)?.focus();
  });

  const shown = useMemo(() => sortSnippets(filterSnippets(snippets, query), sort), [snippets, query, sort]);

  // ---- save

  const save = (confirmedLong: boolean) => {
    const current = editorRef.current;
    if (!current) return;
    const all = listRef.current?.snippets ?? [];
    const stored = current.id === null ? null : (all.find((s) => s.id === current.id) ?? null);
    if (!readyToSave(current, isDuplicate(current.trigger, all, current.id))) return;
    if (!confirmedLong && isLong(current.expansion, stored?.expansion ?? null)) {
      setEditor({ ...current, warning: true });
      return;
    }
    const s = { trigger: current.trigger.trim(), expansion: current.expansion, label: current.label };
    setEditor(null);
    if (stored && s.trigger === stored.trigger && s.expansion === stored.expansion) return;
    const call = stored ? callCommand("dict_save_snippet", { id: stored.id, s }) : callCommand("dict_add_snippet", { s });
    call.then(
      (reply) => {
        const outcome = parseSnippetSave(reply);
        if (!outcome) {
          failed("snippets: save failed", reply);
          void load();
          return;
        }
        if (outcome.outcome === "unchanged") return;
        changeSnippets((rows) => replaceOrTop(rows, outcome.snippet));
        updating();
      },
      (error) => {
        failed("snippets: save failed", error);
        void load();
      },
    );
  };

  // ---- removal and undo

  const remove = (row: SnippetRow) => {
    const order = shown.map((s) => s.id);
    const at = order.indexOf(row.id);
    focusNext.current = order[at + 1] ?? (at > 0 ? order[at - 1] : "add");
    const place = snippets.findIndex((s) => s.id === row.id);
    if (editorRef.current?.id === row.id) setEditor(null);
    changeSnippets((all) => all.filter((s) => s.id !== row.id));
    const mine = toast.offer(fillText(TEXTS.deleted, { label: row.trigger }), { row });
    updating();
    callCommand("dict_remove_snippets", { ids: [row.id] }).catch((error) => {
      failed("snippets: delete failed", error);
      // Only the removed row comes back: rows saved meanwhile were saved.
      changeSnippets((all) => {
        if (all.some((s) => s.id === row.id)) return all;
        const next = [...all];
        next.splice(Math.min(Math.max(place, 0), next.length), 0, row);
        return next;
      });
      toast.hide(mine);
    });
  };

  const undo = () => {
    const pending = toast.pending;
    if (!pending) return;
    toast.hide();
    callCommand("dict_unremove_snippets", { ids: [pending.item.row.id] }).then(
      (reply) => {
        const back = parseSnippetRows(reply);
        if (back.length === 0) return;
        changeSnippets((all) => toTop(all, back));
        updating();
      },
      (error) => failed("snippets: undo failed", error),
    );
  };

  if (!list) return <div class="snippets-tab" aria-busy="true" />;

  const trimmedQuery = query.trim();
  const editorFor = (state: EditorState) => (
    <SnippetEditor
      key={state.id ?? "new"}
      editor={state}
      duplicate={isDuplicate(state.trigger, snippets, state.id)}
      setEditor={(update) => setEditor((e) => (e ? update(e) : e))}
      onSave={() => save(false)}
      onSaveAnyway={() => save(true)}
      onCancel={() => setEditor(null)}
      onDelete={() => {
        const row = snippets.find((s) => s.id === state.id);
        setEditor(null);
        if (row) remove(row);
      }}
    />
  );

  return (
    <div class="snippets-tab" aria-busy="false">
      <div class="dict-head">
        <h1 class="page-title">{TEXTS.title}</h1>
        <div class="dict-tools">
          <SearchBox
            active={active}
            label={TEXTS.searchLabel}
            tooltip={TEXTS.searchTip}
            placeholder={TEXTS.searchPlaceholder}
            query={query}
            setQuery={setQuery}
          />
          <SortMenu label={TEXTS.sortLabel} value={sort} onChange={setSort} />
        </div>
      </div>
      <p class="snip-intro">{TEXTS.intro}</p>
      <div class="dict-note-slot">
        {note.note && (
          <p class={note.note.error ? "dict-note dict-note-error" : "dict-note"} role={note.note.error ? "alert" : "status"}>
            {note.note.text}
          </p>
        )}
      </div>
      <ul class="list-rows snip-list">
        {editor?.id === null ? (
          editorFor(editor)
        ) : (
          <li class="snip-add-item">
            <button
              type="button"
              ref={addButton}
              class="snip-add"
              onClick={() => setEditor({ id: null, trigger: "", expansion: "", label: "", warning: false })}
            >
              <PlusIcon /> {TEXTS.addRow}
            </button>
          </li>
        )}
        {shown.map((row) =>
          editor?.id === row.id ? (
            editorFor(editor)
          ) : (
            <ListRow
              key={row.id}
              dataKey={row.id}
              rowRef={(el: HTMLLIElement | null) => {
                if (el) rows.current.set(row.id, el);
                else rows.current.delete(row.id);
              }}
              main={<Marked text={row.trigger} query={trimmedQuery} />}
              detail={
                row.expansion.trim() === "" ? (
                  <span class="snip-placeholder">{TEXTS.placeholder}</span>
                ) : (
                  <Marked text={shownText(row.expansion)} query={trimmedQuery} />
                )
              }
              clampDetail
              onOpen={() => setEditor({ id: row.id, trigger: row.trigger, expansion: row.expansion, label: row.label, warning: false })}
              onRemove={() => remove(row)}
              removeLabel={fillText(TEXTS.deleteLabel, { phrase: row.trigger })}
            />
          ),
        )}
      </ul>
      {snippets.length === 0 && (
        <div class="snip-empty">
          <p>{TEXTS.empty}</p>
          <p>{TEXTS.tip}</p>
        </div>
      )}
      {snippets.length > 0 && shown.length === 0 && trimmedQuery && (
        <p class="snip-empty">{fillText(TEXTS.noMatch, { query: trimmedQuery })}</p>
      )}
      {toast.pending && <UndoToast label={toast.pending.label} onUndo={undo} />}
    </div>
  );
}
