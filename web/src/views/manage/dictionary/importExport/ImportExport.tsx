// The Dictionary tab's import and export menu: detection, the Superwhisper
// reading, the review of what would be added, and the CSV export.
import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";

import { PageDialog } from "../../../../components/PageDialog";
import { fillText } from "../../../../components/keys";
import { callCommand } from "../../../../frame/commands";
import { parseDictList } from "../dictionary_rules";
import type { DictionaryHost } from "../slots";
import { parseSnippetList } from "../../snippets/snippet_rules";
import { dictionaryCsv, exportName, mergeTurnedOff, snippetsCsv, usablePairs } from "./csv";
import {
  convertWisprRows,
  countsText,
  countsTotal,
  leftOutKey,
  parseDetection,
  parseImportCounts,
  parseSuperwhisperSettings,
  planOf,
  proposeRows,
  rowCounts,
  rowsArgument,
  type ImportApp,
  type ImportRows,
  type ImportSnippet,
  type Pair,
} from "./import_rules";
import { APP_NAMES, IMPORT_TEXTS as T, SUPERWHISPER_PROBLEMS, type SuperwhisperProblem } from "./texts";
import "./import_export.css";

type WisprLine = "absent" | "unreadable" | "empty" | { rows: ImportRows };

interface DetectPanel {
  kind: "detect";
  number: number;
  superwhisper: "absent" | "ask";
  problem: SuperwhisperProblem | null;
  wispr: WisprLine;
}

interface ReviewPanel {
  kind: "review";
  number: number;
  app: ImportApp;
  source: ImportRows;
  existingSnippets: ImportSnippet[];
}

type Panel = DetectPanel | ReviewPanel;

export function ImportExport({ host }: { host: DictionaryHost }) {
  const [menuOpen, setMenuOpen] = useState(false);
  const [detecting, setDetecting] = useState(false);
  const [panel, setPanel] = useState<Panel | null>(null);
  const panelNumber = useRef(0);
  const panelRef = useRef(panel);
  panelRef.current = panel;
  const reading = useRef(false);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const hostRef = useRef(host);
  hostRef.current = host;

  const openPanel = (next: Omit<DetectPanel, "number"> | Omit<ReviewPanel, "number">) => {
    hostRef.current.closeEditPanel();
    const number = ++panelNumber.current;
    setPanel({ ...next, number } as Panel);
    return number;
  };
  const closePanel = () => {
    panelNumber.current++;
    setPanel(null);
  };
  const stillPanel = (number: number) => panelRef.current?.number === number && panelNumber.current === number;
  const importFailed = () => hostRef.current.showNote(T.importFailed);

  // The edit panel opening closes this one.
  useEffect(() => {
    if (host.editing && panelRef.current) closePanel();
  }, [host.editing]);

  useEffect(() => {
    if (!menuOpen) return;
    const onPress = (e: MouseEvent) => {
      const t = e.target as Node;
      if (!menu.current?.contains(t) && !button.current?.contains(t)) setMenuOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      setMenuOpen(false);
      button.current?.focus();
    };
    document.addEventListener("mousedown", onPress);
    window.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPress);
      window.removeEventListener("keydown", onKey);
    };
  }, [menuOpen]);

  // ---- detection

  const detect = () => {
    setMenuOpen(false);
    if (detecting) return;
    setDetecting(true);
    const before = panelNumber.current;
    callCommand("dict_import_detect")
      .catch((error) => {
        console.warn("dictionary: Detect failed", error);
        return null;
      })
      .then((reply) => {
        setDetecting(false);
        if (panelNumber.current !== before) return;
        const found = parseDetection(reply);
        let wispr: WisprLine = "absent";
        if (found.wispr.status === "unreadable") wispr = "unreadable";
        else if (found.wispr.status === "ok") {
          const rows = convertWisprRows(found.wispr.rows);
          wispr = countsTotal(rowCounts(rows)) === 0 ? "empty" : { rows };
        }
        openPanel({ kind: "detect", superwhisper: found.superwhisper ? "ask" : "absent", problem: null, wispr });
      });
  };

  const readSuperwhisper = (direct: boolean) => {
    const at = panelRef.current;
    if (reading.current || !at || at.kind !== "detect") return;
    reading.current = true;
    const number = at.number;
    const setProblem = (problem: SuperwhisperProblem) =>
      stillPanel(number) && setPanel((p) => (p && p.kind === "detect" ? { ...p, problem } : p));
    callCommand("dict_import_pick_superwhisper", direct ? { direct: true } : {})
      .then(
        (text) => {
          if (typeof text !== "string" || !stillPanel(number)) return;
          const read = parseSuperwhisperSettings(text);
          if (read.kind === "empty") return setProblem(direct ? "empty" : "pickedEmpty");
          if (read.kind === "unreadable") return setProblem(direct ? "unreadable" : "file");
          openPanel({ kind: "review", app: "superwhisper", source: { words: read.words, pairs: read.pairs, snippets: [] }, existingSnippets: [] });
        },
        (error) => {
          console.warn("dictionary: Superwhisper settings read failed", error);
          if (!direct) return setProblem("file");
          setProblem(error === "missing" || error === "denied" ? error : "unreadable");
        },
      )
      .finally(() => {
        reading.current = false;
      });
  };

  const importWispr = (rows: ImportRows) => {
    const at = panelRef.current;
    if (!at) return;
    const number = at.number;
    const review = (existingSnippets: ImportSnippet[]) =>
      openPanel({ kind: "review", app: "wispr", source: rows, existingSnippets });
    if (rows.snippets.length === 0) return review([]);
    callCommand("dict_snippet_list").then(
      (reply) => {
        const list = parseSnippetList(reply);
        if (!list) throw new Error("invalid snippet list");
        if (!stillPanel(number)) return;
        review(list.snippets.filter((s) => s.trigger.trim() && s.expansion.trim()));
      },
      (error) => {
        console.warn("dictionary: snippets read failed", error);
        if (!stillPanel(number)) return;
        closePanel();
        importFailed();
      },
    ).catch((error) => {
      console.warn("dictionary: snippets read failed", error);
      if (!stillPanel(number)) return;
      closePanel();
      importFailed();
    });
  };

  // ---- export

  const exportCsv = () => {
    setMenuOpen(false);
    Promise.all([callCommand("get_user_vocab"), callCommand("get_user_replacements"), callCommand("dict_list"), callCommand("dict_snippet_list")])
      .then(([vocab, replacements, listReply, snippetReply]) => {
        const list = parseDictList(listReply);
        const snippets = parseSnippetList(snippetReply);
        if (!Array.isArray(vocab) || !vocab.every((v) => typeof v === "string") || !Array.isArray(replacements) || !list || !snippets) {
          throw new Error("invalid export source");
        }
        const merged = mergeTurnedOff(vocab as string[], usablePairs(replacements), list.words);
        return callCommand("dict_export_save", {
          name: exportName(new Date()),
          files: [
            { name: "dictionary.csv", text: dictionaryCsv(merged.words, merged.pairs) },
            { name: "snippets.csv", text: snippetsCsv(snippets.snippets) },
          ],
        });
      })
      .catch((error) => {
        console.warn("dictionary: export failed", error);
        hostRef.current.showNote(T.exportFailed);
      });
  };

  // ---- apply

  const apply = (app: ImportApp, plan: ImportRows) => {
    closePanel();
    if (countsTotal(rowCounts(plan)) === 0) return;
    const listed = new Set(hostRef.current.words.map((w) => w.id));
    callCommand("dict_import", { rows: rowsArgument(plan), app, dryRun: false }).then(
      (reply) => {
        const counts = parseImportCounts(reply);
        if (!counts) throw new Error("invalid import counts");
        if (countsTotal(counts) > 0 && hostRef.current.active) hostRef.current.showNote(T.updating);
        return hostRef.current.reload().then(() => hostRef.current.markFresh(listed));
      },
      (error) => {
        console.warn("dictionary: import failed", error);
        importFailed();
      },
    ).catch((error) => {
      console.warn("dictionary: import failed", error);
      importFailed();
    });
  };

  return (
    <span class="import-anchor">
      <button
        type="button"
        class="role-secondary import-button"
        ref={button}
        aria-label={T.menu}
        title={T.menu}
        aria-expanded={menuOpen ? "true" : "false"}
        onClick={() => setMenuOpen((o) => !o)}
      >
        ⇅
      </button>
      {menuOpen && (
        <div class="import-menu" role="menu" ref={menu}>
          <button type="button" role="menuitem" class="import-item" disabled={detecting} onClick={detect}>
            {T.importItem}
          </button>
          <hr />
          <button type="button" role="menuitem" class="export-item" onClick={exportCsv}>
            {T.exportItem}
          </button>
        </div>
      )}
      {panel?.kind === "detect" && (
        <DetectView panel={panel} onClose={closePanel} onSuperwhisper={readSuperwhisper} onWispr={importWispr} />
      )}
      {panel?.kind === "review" && (
        <ReviewView key={panel.number} panel={panel} words={host.words} onClose={closePanel} onApply={apply} />
      )}
    </span>
  );
}

function DetectView({
  panel,
  onClose,
  onSuperwhisper,
  onWispr,
}: {
  panel: DetectPanel;
  onClose: () => void;
  onSuperwhisper: (direct: boolean) => void;
  onWispr: (rows: ImportRows) => void;
}) {
  const none = panel.superwhisper === "absent" && panel.wispr === "absent";
  const wispr = panel.wispr;
  return (
    <PageDialog label={T.detectTitle} onClose={onClose}>
      <div class="import-detect">
        <h2>{T.detectTitle}</h2>
        {none && <p class="import-none">{T.noneFound}</p>}
        {panel.superwhisper === "ask" && (
          <div class="import-source import-superwhisper">
            <span class="import-source-name">{T.superwhisper}</span>
            {panel.problem === null && (
              <button type="button" class="role-primary" onClick={() => onSuperwhisper(true)}>
                {T.import}
              </button>
            )}
            {panel.problem === "empty" && <span class="import-source-note">{T.nothing}</span>}
            {panel.problem !== null && panel.problem !== "empty" && (
              <>
                <span class="import-source-note" role="alert">
                  {SUPERWHISPER_PROBLEMS[panel.problem]}
                </span>
                <button type="button" class="role-secondary" onClick={() => onSuperwhisper(false)}>
                  {T.chooseFile}
                </button>
              </>
            )}
          </div>
        )}
        {wispr !== "absent" && (
          <div class="import-source import-wispr">
            <span class="import-source-name">{T.wispr}</span>
            {wispr === "unreadable" && <span class="import-source-note">{T.wisprUnreadable}</span>}
            {wispr === "empty" && <span class="import-source-note">{T.nothing}</span>}
            {typeof wispr === "object" && (
              <>
                <span class="import-source-note">{countsText(rowCounts(proposeRows(wispr.rows, [], [])))}</span>
                <button type="button" class="role-primary" onClick={() => onWispr(wispr.rows)}>
                  {T.import}
                </button>
              </>
            )}
          </div>
        )}
        <div class="dialog-buttons">
          <button type="button" class="role-secondary" onClick={onClose}>
            {T.cancel}
          </button>
        </div>
      </div>
    </PageDialog>
  );
}

type Segment = "words" | "pairs" | "snippets";
const SEGMENT_LABELS: Record<Segment, string> = { words: T.words, pairs: T.corrections, snippets: T.snippets };

interface Item {
  key: string;
  label: string;
  view: ComponentChildren;
}

function itemsOf(segment: Segment, rows: ImportRows): Item[] {
  if (segment === "words") return rows.words.map((w) => ({ key: leftOutKey.word(w), label: w, view: w }));
  if (segment === "pairs") {
    return rows.pairs.map((p: Pair) => ({
      key: leftOutKey.pair(p),
      label: `${p[0]} → ${p[1]}`,
      view: (
        <>
          <span class="import-heard">{p[0]}</span> → <span class="import-written">{p[1]}</span>
        </>
      ),
    }));
  }
  return rows.snippets.map((s) => ({
    key: leftOutKey.snippet(s),
    label: s.trigger,
    view: (
      <>
        <span class="import-trigger">{s.trigger}</span> <span class="import-expansion">{s.expansion}</span>
      </>
    ),
  }));
}

function ReviewView({
  panel,
  words,
  onClose,
  onApply,
}: {
  panel: ReviewPanel;
  words: DictionaryHost["words"];
  onClose: () => void;
  onApply: (app: ImportApp, plan: ImportRows) => void;
}) {
  const proposed = useMemo(() => proposeRows(panel.source, words, panel.existingSnippets), [panel]);
  const kinds = (["words", "pairs", "snippets"] as Segment[]).filter((k) => proposed[k].length > 0);
  const [leftOut, setLeftOut] = useState<ReadonlySet<string>>(new Set());
  const [segment, setSegment] = useState<Segment>(kinds[0] ?? "words");
  const [counted, setCounted] = useState<{ plan: string; total: number } | null>(null);
  const plan = useMemo(() => planOf(proposed, leftOut), [proposed, leftOut]);
  const planKey = JSON.stringify(plan);
  const list = useRef<HTMLUListElement>(null);
  const bar = useRef<HTMLDivElement>(null);
  const refocus = useRef<number | null>(null);
  const height = useRef<number | null>(null);

  useEffect(() => {
    if (kinds.length === 0) return;
    const mine = planKey;
    callCommand("dict_import", { rows: rowsArgument(plan), app: panel.app, dryRun: true }).then(
      (reply) => {
        const counts = parseImportCounts(reply);
        if (!counts) return console.warn("dictionary: import count failed", reply);
        setCounted({ plan: mine, total: countsTotal(counts) });
      },
      (error) => console.warn("dictionary: import count failed", error),
    );
  }, [planKey]);

  useLayoutEffect(() => {
    const el = list.current;
    if (el && height.current === null && el.offsetHeight > 0) height.current = Math.min(el.offsetHeight, 352);
    const at = refocus.current;
    if (at === null) return;
    refocus.current = null;
    const buttons = el ? [...el.querySelectorAll<HTMLElement>(".import-leave-out")] : [];
    if (buttons.length === 0) bar.current?.querySelector<HTMLElement>("[aria-selected=true]")?.focus();
    else buttons[Math.min(at, buttons.length - 1)].focus();
  });

  if (kinds.length === 0) {
    return (
      <PageDialog label={fillText(T.reviewTitle, { app: APP_NAMES[panel.app] })} onClose={onClose}>
        <div class="import-review">
          <h2>{fillText(T.reviewTitle, { app: APP_NAMES[panel.app] })}</h2>
          <p class="import-everything">{T.everythingThere}</p>
          <div class="dialog-buttons">
            <button type="button" class="role-secondary" onClick={onClose}>
              {T.cancel}
            </button>
          </div>
        </div>
      </PageDialog>
    );
  }

  const total = counted && counted.plan === planKey ? counted.total : countsTotal(rowCounts(plan));
  const items = itemsOf(segment, plan);
  const move = (step: number) => {
    const at = kinds.indexOf(segment);
    const next = kinds[(at + step + kinds.length) % kinds.length];
    setSegment(next);
    bar.current?.querySelector<HTMLElement>(`[data-segment=${next}]`)?.focus();
  };

  return (
    <PageDialog label={fillText(T.reviewTitle, { app: APP_NAMES[panel.app] })} onClose={onClose}>
      <div class="import-review">
        <h2>{fillText(T.reviewTitle, { app: APP_NAMES[panel.app] })}</h2>
        {kinds.length > 1 && (
          <div
            class="import-segments"
            role="tablist"
            aria-label={T.segments}
            ref={bar}
            onKeyDown={(e) => {
              if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
                e.preventDefault();
                move(e.key === "ArrowLeft" ? -1 : 1);
              }
            }}
          >
            {kinds.map((k) => (
              <button
                key={k}
                type="button"
                role="tab"
                data-segment={k}
                aria-selected={k === segment ? "true" : "false"}
                tabIndex={k === segment ? 0 : -1}
                class={plan[k].length === 0 ? "import-segment import-segment-zero" : "import-segment"}
                onClick={() => setSegment(k)}
              >
                {SEGMENT_LABELS[k]} <span class="import-segment-count">{plan[k].length}</span>
              </button>
            ))}
          </div>
        )}
        <ul class="import-items" ref={list} style={height.current !== null ? { minHeight: `${height.current}px` } : undefined}>
          {items.length === 0 && <li class="import-nothing-left">{T.nothingLeft}</li>}
          {items.map((item, index) => (
            <li key={item.key} class="import-item-row">
              <span class="import-item-text">{item.view}</span>
              <button
                type="button"
                class="role-link import-leave-out"
                aria-label={fillText(T.leaveOut, { label: item.label })}
                onClick={() => {
                  refocus.current = index;
                  setLeftOut((all) => new Set(all).add(item.key));
                }}
              >
                ✕
              </button>
            </li>
          ))}
        </ul>
        <div class="dialog-buttons">
          <button type="button" class="role-secondary" onClick={onClose}>
            {T.cancel}
          </button>
          <button type="button" class="role-primary import-apply" disabled={total === 0} onClick={() => onApply(panel.app, plan)}>
            {total > 0 ? fillText(T.addN, { n: total.toLocaleString("en-US") }) : T.add}
          </button>
        </div>
      </div>
    </PageDialog>
  );
}

