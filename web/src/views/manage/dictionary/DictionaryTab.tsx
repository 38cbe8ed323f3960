// The Dictionary tab: the composer that adds and searches, the word lists,
// the edit panel, turning words off and on, and removal with undo.
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";

import { ListRow } from "../../../components/ListRow";
import { Marked } from "../../../components/Marked";
import { SortMenu, type SortKey } from "../../../components/SortMenu";
import { UndoToast } from "../../../components/UndoToast";
import { InfoIcon } from "../models/icons";
import { fillText, isFindChord } from "../../../components/keys";
import { useTimedNote, useTimedSet, useUndoToast } from "../../../components/timed";
import { callCommand } from "../../../frame/commands";
import { currentWindow } from "../../../frame/current_window";
import { readStored, writeStored } from "../../../frame/storage";
import { UNDO_WINDOW_MS } from "../../../texts/shared";
import {
  acceptedFirst,
  buildLookup,
  cleanForms,
  draftChanged,
  entryKey,
  parseAddOutcome,
  parseDictList,
  parseSaveOutcome,
  parseWordRow,
  parseWordRows,
  readAddOrder,
  searchWords,
  sortWords,
  type AddOutcome,
  type DictList,
  type WordRow,
} from "./dictionary_rules";
import { Composer } from "./Composer";
import { EditPanel, type Draft } from "./EditPanel";
import { NO_SLOTS, type DictionaryHost, type DictionarySlots } from "./slots";
import { ADD_ORDER_KEY, FRESH_MS, NOTE_MS, OFF_OPEN_KEY, TEXTS } from "./texts";
import "./dictionary.css";

export interface DictionaryTabProps {
  active: boolean;
  rivozuvShown: boolean;
  vocabNonce: number;
  devBuild: boolean;
  slots?: DictionarySlots;
}

function draftOf(word: WordRow): Draft {
  return {
    wordId: word.id,
    text: word.text,
    forms: word.forms.map((f, i) => ({ key: i, id: f.id, text: f.text })),
    addField: null,
    nextKey: word.forms.length,
  };
}

function upsert(words: readonly WordRow[], word: WordRow): WordRow[] {
  const at = words.findIndex((w) => w.id === word.id);
  if (at < 0) return [...words, word];
  const next = [...words];
  next[at] = word;
  return next;
}

export function DictionaryTab({ active, rivozuvShown, vocabNonce, slots = NO_SLOTS }: DictionaryTabProps) {
  const [list, setList] = useState<DictList | null>(null);
  const [sort, setSort] = useState<SortKey>("newest");
  const [composer, setComposer] = useState("");
  const [correction, setCorrection] = useState("");
  const [correctionOpen, setCorrectionOpen] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const [draft, setDraft] = useState<Draft | null>(null);
  const [accepted, setAccepted] = useState<string[]>([]);
  const [offOpen, setOffOpen] = useState(() => readStored(OFF_OPEN_KEY) === "1");
  const fresh = useTimedSet(FRESH_MS);
  const note = useTimedNote(NOTE_MS);
  const toast = useUndoToast<{ ids: string[] }>(UNDO_WINDOW_MS);
  const addOrder = useMemo(() => readAddOrder(readStored(ADD_ORDER_KEY)), []);

  const activeRef = useRef(active);
  activeRef.current = active;
  const listRef = useRef(list);
  listRef.current = list;
  const draftRef = useRef(draft);
  draftRef.current = draft;
  const composerField = useRef<HTMLInputElement>(null);
  const correctionField = useRef<HTMLInputElement>(null);
  const rows = useRef(new Map<string, HTMLLIElement>());
  const scrollTo = useRef<string | null>(null);
  const turn = useRef(0);
  const seeded = useRef(false);
  // Ids listed before an import; the words of the next list not among them are fresh.
  const freshAfter = useRef<ReadonlySet<string> | null>(null);
  const [freshTurn, setFreshTurn] = useState(0);

  const words = list?.words ?? [];
  const readOnly = list?.readOnly ?? false;

  const changeWords = (change: (words: WordRow[]) => WordRow[]) =>
    setList((l) => (l ? { ...l, words: change(l.words) } : { readOnly: false, words: change([]), movedAt: null }));
  const updating = () => activeRef.current && note.show(TEXTS.updating);
  const failed = (line: string, error?: unknown) => {
    if (line) console.warn(line, error ?? "");
    note.show(TEXTS.failure);
  };
  const wordById = (id: string) => listRef.current?.words.find((w) => w.id === id);

  const reload = useCallback((): Promise<void> => {
    const mine = ++turn.current;
    return callCommand("dict_list").then(
      (reply) => {
        const parsed = parseDictList(reply);
        if (parsed && mine === turn.current) setList(parsed);
        else if (!parsed) console.warn("dictionary: list answered no list");
      },
      (error) => console.warn("dictionary: list failed", error),
    );
  }, []);

  const refresh = useCallback(() => {
    void reload();
    slots.onRefresh?.();
  }, [reload, slots]);

  useEffect(() => {
    if (!active) {
      setAccepted([]);
      note.hide();
      return;
    }
    refresh();
    if (seeded.current) return;
    seeded.current = true;
    // The recogniser takes the seeded words in like any other change.
    callCommand("seed_identity_vocab").then(
      (added) => {
        if (added !== true) return;
        void reload();
        updating();
      },
      (error) => console.warn("dictionary: identity seeding failed", error),
    );
  }, [active]);

  useEffect(() => {
    if (rivozuvShown) refresh();
  }, [vocabNonce, rivozuvShown]);

  useEffect(() => currentWindow.onFocusChanged((focused) => focused && activeRef.current && refresh()), [refresh]);

  useEffect(() => {
    if (!active) return;
    const onKey = (event: KeyboardEvent) => {
      if (!isFindChord(event)) return;
      event.preventDefault();
      slots.onFind?.();
      composerField.current?.focus();
      composerField.current?.select();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [active, slots]);

  useEffect(() => {
    const before = freshAfter.current;
    if (!before || !list) return;
    freshAfter.current = null;
    for (const word of list.words) if (!before.has(word.id)) fresh.add(word.id);
  }, [list, freshTurn]);

  useEffect(() => {
    const id = scrollTo.current;
    if (id === null) return;
    scrollTo.current = null;
    rows.current.get(id)?.scrollIntoView?.({ block: "nearest" });
  });

  // ---- opening and outcomes

  const openPanel = (id: string, notes: Readonly<Record<string, string>> = {}) => {
    const word = wordById(id);
    if (!word) return;
    const next = draftOf(word);
    next.forms = next.forms.map((f) => (f.id !== null && notes[f.id] ? { ...f, note: notes[f.id] } : f));
    setDraft(next);
    setSelected(id);
    scrollTo.current = id;
  };

  const landed = (word: WordRow) => {
    changeWords((all) => upsert(all, word));
    setAccepted((keys) => (keys.length === 0 ? keys : [entryKey(word.text), ...keys.filter((k) => k !== entryKey(word.text))]));
    setSelected(null);
    updating();
    fresh.add(word.id);
    scrollTo.current = word.id;
  };

  // True when the outcome was understood.
  const applyAdd = (outcome: AddOutcome | null, written = ""): boolean => {
    if (!outcome) return false;
    switch (outcome.outcome) {
      case "added":
      case "turnedOn":
        landed(outcome.word);
        return true;
      case "exists":
      case "isForm":
        openPanel(outcome.id);
        return true;
      case "formTaken":
        openPanel(outcome.wordId, { [outcome.formId]: fillText(TEXTS.typedFor, { written }) });
        return true;
    }
  };

  const add = () => {
    const text = composer.trim();
    if (!text) return;
    composerField.current?.focus();
    if (readOnly) return failed("");
    callCommand("dict_add_word", { text }).then(
      (reply) => {
        const outcome = parseAddOutcome(reply, false);
        if (!applyAdd(outcome)) return failed("dictionary: add failed", reply);
        if (outcome?.outcome === "added" || outcome?.outcome === "turnedOn") setComposer("");
      },
      (error) => failed("dictionary: add failed", error),
    );
  };

  const addCorrection = () => {
    const heard = composer.trim();
    const written = correction.trim();
    if (!heard || !written) return;
    if (readOnly) return failed("");
    setComposer("");
    setCorrection("");
    setCorrectionOpen(false);
    composerField.current?.focus();
    callCommand("dict_add_correction", { heard, written }).then(
      (reply) => {
        if (!applyAdd(parseAddOutcome(reply, true), written)) failed("dictionary: correction failed", reply);
      },
      (error) => failed("dictionary: correction failed", error),
    );
  };

  // ---- remove, undo, off and on

  const remove = (word: WordRow) => {
    if (readOnly) return failed("");
    const at = words.findIndex((w) => w.id === word.id);
    changeWords((all) => all.filter((w) => w.id !== word.id));
    if (selected === word.id) setSelected(null);
    const mine = toast.offer(fillText(TEXTS.deleted, { label: word.text }), { ids: [word.id] });
    updating();
    callCommand("dict_remove_words", { ids: [word.id] }).catch((error) => {
      failed("dictionary: delete failed", error);
      changeWords((all) => {
        if (all.some((w) => w.id === word.id)) return all;
        const next = [...all];
        next.splice(Math.min(Math.max(at, 0), next.length), 0, word);
        return next;
      });
      toast.hide(mine);
    });
  };

  const undo = () => {
    const pending = toast.pending;
    if (!pending) return;
    toast.hide();
    callCommand("dict_unremove_words", { ids: pending.item.ids }).then(
      (reply) => {
        const back = parseWordRows(reply);
        if (back.length === 0) return;
        changeWords((all) => back.reduce(upsert, all));
        updating();
      },
      (error) => failed("dictionary: undo failed", error),
    );
  };

  const setOff = (word: WordRow, off: boolean): Promise<boolean> => {
    if (readOnly) {
      failed("");
      return Promise.resolve(false);
    }
    return callCommand("dict_set_off", { id: word.id, off }).then(
      (reply) => {
        const row = parseWordRow(reply);
        if (!row) {
          failed("dictionary: set_off answered no row", reply);
          return false;
        }
        changeWords((all) => upsert(all, row));
        updating();
        if (!off) {
          fresh.add(row.id);
          scrollTo.current = row.id;
        }
        return true;
      },
      (error) => {
        failed("dictionary: turn off or on failed", error);
        return false;
      },
    );
  };

  // ---- the edit panel

  const closePanel = () => setDraft(null);

  // Resolves to the word as saved (or as it was when nothing changed), or null.
  const savePanel = (): Promise<WordRow | null> => {
    const current = draftRef.current;
    const word = current && wordById(current.wordId);
    if (!current || !word) return Promise.resolve(null);
    const text = current.text.trim();
    const forms = cleanForms(current.forms);
    if (!draftChanged(word, text, forms)) {
      closePanel();
      return Promise.resolve(word);
    }
    if (readOnly) {
      failed("");
      return Promise.resolve(null);
    }
    const stillThis = () => draftRef.current?.wordId === word.id;
    return callCommand("dict_save_word", { id: word.id, text, forms }).then(
      (reply) => {
        const outcome = parseSaveOutcome(reply);
        if (!outcome) {
          failed("dictionary: save failed", reply);
          return null;
        }
        switch (outcome.outcome) {
          case "saved":
            changeWords((all) => upsert(all, outcome.word));
            updating();
            if (stillThis()) closePanel();
            return outcome.word;
          case "unchanged":
            closePanel();
            return word;
          case "wordExists":
          case "isForm": {
            closePanel();
            if (wordById(outcome.id)?.off) setOffOpen(true);
            setSelected(outcome.id);
            scrollTo.current = outcome.id;
            return null;
          }
          case "formTaken": {
            const owner = wordById(outcome.wordId)?.text ?? "";
            const key = entryKey(outcome.formText);
            const text = fillText(TEXTS.formOfOther, { word: owner });
            setDraft((d) => d && { ...d, forms: d.forms.map((f) => (entryKey(f.text) === key ? { ...f, note: text } : f)) });
            return null;
          }
        }
      },
      (error) => {
        failed("dictionary: save failed", error);
        return null;
      },
    );
  };

  const togglePanelOff = () => {
    void savePanel().then((row) => {
      if (!row) return;
      closePanel();
      void setOff(row, !row.off).then((ok) => ok && setSelected(null));
    });
  };

  // ---- drawing

  const search = composer.trim();
  const searching = search !== "";
  const lookup = useMemo(() => buildLookup(words), [words]);
  const found = searching ? lookup.get(entryKey(search)) : undefined;
  const sorted = useMemo(
    () => sortWords(searchWords(words, search), sort, { movedAt: list?.movedAt ?? null, addOrder }),
    [words, search, sort, list?.movedAt, addOrder],
  );
  const onWords = sorted.filter((w) => !w.off);
  const offWords = sorted.filter((w) => w.off);
  const shownOn = !searching && sort !== "newest" ? acceptedFirst(onWords, accepted) : onWords;
  const allOff = words.filter((w) => w.off).length;
  const showOffHeader = searching ? offWords.length > 0 : allOff > 0;
  const offShownOpen = searching || offOpen;
  const suggestionMatch = searching && (slots.hasSuggestionMatch?.(search) ?? false);
  const emptyText =
    searching && onWords.length === 0 && offWords.length === 0 && !suggestionMatch
      ? TEXTS.noMatch
      : !searching && words.length === 0
        ? TEXTS.noWords
        : null;

  const host: DictionaryHost = {
    active,
    readOnly,
    words,
    searching,
    search,
    reload,
    accept: (key) => setAccepted((keys) => [key, ...keys.filter((k) => k !== key)]),
    acceptedTerms: accepted,
    setAcceptedTerms: (keys) => setAccepted([...keys]),
    focusComposer: () => composerField.current?.focus(),
    editing: draft !== null,
    closeEditPanel: () => setDraft(null),
    markFresh: (before) => {
      freshAfter.current = before;
      setFreshTurn((n) => n + 1);
    },
    showNote: (text) => note.show(text),
  };

  if (!list) return <div class="dictionary-tab" aria-busy="true" />;

  const hint = !found ? TEXTS.hintAdd : found.off ? TEXTS.hintTurnOn : TEXTS.hintOpen;
  const row = (word: WordRow) => (
    <ListRow
      key={word.id}
      dataKey={word.id}
      rowRef={(el: HTMLLIElement | null) => {
        if (el) rows.current.set(word.id, el);
        else rows.current.delete(word.id);
      }}
      main={<Marked text={word.text} query={search} />}
      detail={
        word.forms.length > 0 ? (
          <>
            {TEXTS.heardAs}{" "}
            {word.forms.map((f, i) => (
              <span key={f.id}>
                {i > 0 && ", "}
                <Marked text={f.text} query={search} />
              </span>
            ))}
          </>
        ) : undefined
      }
      off={word.off}
      selected={selected === word.id}
      fresh={fresh.keys.has(word.id)}
      onOpen={() => openPanel(word.id)}
      onRemove={readOnly ? undefined : () => remove(word)}
      removeLabel={fillText(TEXTS.deleteLabel, { label: word.text })}
      onTurnOn={word.off && !readOnly ? () => void setOff(word, false) : undefined}
      turnOnLabel={fillText(TEXTS.turnOnLabel, { label: word.text })}
    />
  );

  return (
    <div class="dictionary-tab" aria-busy="false" data-read-only={readOnly ? "" : undefined}>
      <div class="dict-head">
        <h1 class="page-title">
          {TEXTS.title}
          <span class="dict-info" title={TEXTS.info} aria-label={TEXTS.infoTip} role="img">
            <InfoIcon />
          </span>
        </h1>
        <div class="dict-tools">
          {slots.toolsBefore?.(host)}
          <SortMenu label={TEXTS.sortLabel} value={sort} onChange={setSort} />
          {slots.toolsAfter?.(host)}
        </div>
      </div>
      {/* The note's line is kept while it is away, so the field below never moves under the pointer. */}
      <div class="dict-note-slot">
        {note.note && (
          <p class={note.note.error ? "dict-note dict-note-error" : "dict-note"} role="status">
            {note.note.text}
          </p>
        )}
      </div>
      {slots.arrival?.(host)}
      <Composer
        fieldRef={composerField}
        correctionRef={correctionField}
        text={composer}
        setText={setComposer}
        correction={correction}
        setCorrection={setCorrection}
        correctionOpen={correctionOpen}
        setCorrectionOpen={setCorrectionOpen}
        hint={hint}
        emphasised={searching}
        offerCorrection={!found}
        onAdd={add}
        onAddCorrection={addCorrection}
      />
      {slots.review?.(host)}
      <div class="dict-lists">
        {shownOn.length > 0 && (
          <section class="dict-on">
            <h2 class="dict-caption">{TEXTS.yourWords}</h2>
            <ul class="list-rows">{shownOn.map(row)}</ul>
          </section>
        )}
        {emptyText && <p class="dict-empty">{emptyText}</p>}
        {showOffHeader && (
          <section class="dict-off">
            <button
              type="button"
              class="dict-off-header"
              aria-expanded={offShownOpen ? "true" : "false"}
              onClick={() => {
                if (searching) return;
                writeStored(OFF_OPEN_KEY, offOpen ? "0" : "1");
                setOffOpen(!offOpen);
              }}
            >
              {offShownOpen ? TEXTS.turnedOff : fillText(TEXTS.turnedOffCount, { n: String(allOff) })}
            </button>
            {offShownOpen && <ul class="list-rows">{offWords.map(row)}</ul>}
          </section>
        )}
      </div>
      {toast.pending && <UndoToast label={toast.pending.label} onUndo={undo} />}
      {draft && (
        <EditPanel
          draft={draft}
          off={wordById(draft.wordId)?.off ?? false}
          setDraft={(update) => setDraft((d) => (d ? update(d) : d))}
          onClose={closePanel}
          onSave={() => void savePanel()}
          onToggleOff={togglePanelOff}
          onDelete={() => {
            const word = wordById(draft.wordId);
            closePanel();
            if (word) remove(word);
          }}
        />
      )}
    </div>
  );
}
