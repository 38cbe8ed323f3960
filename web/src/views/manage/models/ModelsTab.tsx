// The Models tab: the two dictation model cards, and in developer builds the
// machine check and the library of every model the catalog lists.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";

import { callCommand, listenPayload } from "../../../frame/commands";
import { currentWindow } from "../../../frame/current_window";
import { isRecord } from "../banners";
import { DownloadBar } from "./DownloadBar";
import { InfoIcon, MoreIcon } from "./icons";
import { MachineCheckArea, useMachineCheck } from "./MachineCheck";
import { ModelLibrary } from "./ModelLibrary";
import {
  DICTATION_CARDS,
  QWEN,
  alreadyDownloading,
  catalogEmpty,
  deletable,
  deleteErrorText,
  effectiveState,
  errorText,
  inUse,
  measures,
  memoryNote,
  mergeProgress,
  modelSize,
  parseCatalog,
  speedLine,
  switchErrorText,
  underWay,
  type CardModel,
  type Catalog,
  type DownloadState,
  type ModelRow,
} from "./model_rules";

export const LOADING = "Loading models…";
export const LOAD_FAILED =
  "Models did not load. Try again. If it keeps failing, choose Help, then Restart Dictation, from the Brindor icon in the panel's tray.";
export const EMPTY = "No models available. Choose Help, then Restart Dictation, from the Brindor icon in the panel's tray.";

export type Section = "cards" | "library";

// What the cards and the library share: the catalog, the download states and
// the requests under way.
export interface ModelActions {
  catalog: Catalog | null;
  states: Readonly<Record<string, DownloadState>>;
  stateOf: (model: ModelRow) => DownloadState | undefined;
  pausing: ReadonlySet<string>;
  switching: string | null;
  deleting: string | null;
  confirm: { section: Section; key: string } | null;
  // The last delete and switch failures, each under the section that asked.
  deleteError: { section: Section; text: string } | null;
  switchError: { section: Section; text: string } | null;
  download: (key: string, fromPct: number) => void;
  pause: (key: string) => void;
  remove: (section: Section, key: string) => void;
  use: (section: Section, model: ModelRow, tier: unknown) => void;
  setConfirm: (confirm: { section: Section; key: string } | null) => void;
}

function useModels(active: boolean) {
  const [catalog, setCatalog] = useState<Catalog | null>(null);
  const [load, setLoad] = useState<"loading" | "ok" | "failed">("loading");
  const [states, setStates] = useState<Record<string, DownloadState>>({});
  const [pausing, setPausing] = useState<ReadonlySet<string>>(new Set());
  const [switching, setSwitching] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<{ section: Section; key: string } | null>(null);
  const [deleteError, setDeleteError] = useState<ModelActions["deleteError"]>(null);
  const [switchError, setSwitchError] = useState<ModelActions["switchError"]>(null);
  const [focusAfterDelete, setFocusAfterDelete] = useState<string | null>(null);
  const turn = useRef(0);
  const activeRef = useRef(active);
  activeRef.current = active;

  const reload = useCallback((): Promise<void> => {
    const mine = ++turn.current;
    return callCommand("models_catalog").then(
      (reply) => {
        if (mine !== turn.current) return;
        setCatalog(parseCatalog(reply));
        setLoad("ok");
      },
      (error) => {
        if (mine !== turn.current) return;
        console.warn("Could not load model catalog:", error);
        setCatalog(null);
        setLoad("failed");
      },
    );
  }, []);

  useEffect(() => {
    const stops = [
      listenPayload("model_download_progress", (event) => {
        if (!isRecord(event) || typeof event.key !== "string") return;
        const key = event.key;
        setStates((all) => ({ ...all, [key]: mergeProgress(all[key], event) }));
        if (event.phase === "done") reload();
      }),
      listenPayload("inference_status", (event) => {
        if (activeRef.current && isRecord(event) && event.status === "running") reload();
      }),
      currentWindow.onFocusChanged((focused) => focused && activeRef.current && reload()),
    ];
    callCommand("model_downloads_snapshot").then(
      (rows) => {
        if (!Array.isArray(rows)) return;
        setStates((all) => {
          const next = { ...all };
          for (const row of rows) {
            if (!isRecord(row) || typeof row.key !== "string") continue;
            if (row.phase !== "downloading" && row.phase !== "verifying") continue;
            if (next[row.key] && next[row.key].phase !== "idle") continue;
            next[row.key] = mergeProgress(undefined, row);
          }
          return next;
        });
      },
      () => {},
    );
    reload();
    return () => stops.forEach((stop) => stop());
  }, [reload]);

  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    if (active) reload();
  }, [active, reload]);

  const setState = (key: string, state: DownloadState) => setStates((all) => ({ ...all, [key]: state }));

  const actions: ModelActions = {
    catalog,
    states,
    stateOf: (model) => effectiveState(model, states[model.key]),
    pausing,
    switching,
    deleting,
    confirm,
    deleteError,
    switchError,
    setConfirm,
    download: (key, fromPct) => {
      setSwitchError(null);
      setState(key, { phase: "downloading", pct: fromPct, message: null });
      callCommand("download_model", { key }).then(() => void reload(), (error) => {
        if (alreadyDownloading(error, key)) return;
        console.warn("Model download failed:", error);
        setState(key, { phase: "error", pct: null, message: errorText(error) });
      });
    },
    pause: (key) => {
      setPausing((set) => new Set(set).add(key));
      callCommand("pause_model_download", { key })
        .catch((error) => console.warn("Model download pause failed:", error))
        .finally(() =>
          setPausing((set) => {
            const next = new Set(set);
            next.delete(key);
            return next;
          }),
        );
    },
    remove: (section, key) => {
      setDeleting(key);
      setDeleteError(null);
      callCommand("delete_model", { key })
        .then(
          // The focus moves once the reloaded catalog drew the card again.
          () => void reload().then(() => setFocusAfterDelete(key)),
          (error) => setDeleteError({ section, text: deleteErrorText(error) }),
        )
        .finally(() => {
          setDeleting(null);
          setConfirm(null);
        });
    },
    use: (section, model, tier) => {
      setDeleteError(null);
      setSwitchError(null);
      setSwitching(model.key);
      callCommand("select_backend", { backend: "mlx_local", tier, modelKey: model.key })
        .then(() => void reload(), (error) => {
          console.warn("Model switch failed:", error);
          setSwitchError({ section, text: switchErrorText(error) });
        })
        .finally(() => setSwitching(null));
    },
  };
  return { actions, load, reload, focusAfterDelete, clearFocus: () => setFocusAfterDelete(null) };
}

interface CardProps {
  card: CardModel;
  model: ModelRow;
  actions: ModelActions;
  ramGb: number | null;
  speed: string | null;
}

function ModelCard({ card, model, actions, ramGb, speed }: CardProps) {
  const [menuOpen, setMenuOpen] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const keepRef = useRef<HTMLButtonElement>(null);
  const state = actions.stateOf(model);
  const confirming = actions.confirm?.section === "cards" && actions.confirm.key === model.key;
  const otherConfirm = actions.confirm?.section === "cards" && actions.confirm.key !== model.key;
  const locked = actions.switching !== null || otherConfirm;
  const deletingThis = actions.deleting === model.key;
  const failed = state?.phase === "error";
  const showMore = deletable(model) && !underWay(state) && !failed && actions.confirm === null;

  useEffect(() => {
    if (note) keepRef.current?.focus();
  }, [note]);

  const startDownload = () => {
    const text = card.key === QWEN ? memoryNote(ramGb) : null;
    if (text) return setNote(text);
    actions.download(model.key, 0);
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== "Escape") return;
    if (menuOpen) setMenuOpen(false);
    else if (confirming && !deletingThis) actions.setConfirm(null);
  };

  const foot = () => {
    if (state && underWay(state)) return <DownloadBar state={state} pausing={actions.pausing.has(model.key)} actions={actions} modelKey={model.key} />;
    const size = modelSize(model, false) + (model.installed === true ? "" : " download");
    return (
      <>
        <span class="models-size">{size}</span>
        {failed ? (
          <>
            <span class="models-interrupted">Download interrupted</span>
            <button type="button" class="role-secondary models-retry" onClick={() => actions.download(model.key, 0)}>
              Try again
            </button>
          </>
        ) : confirming ? (
          <>
            <button
              type="button"
              class="role-delete models-confirm-delete"
              disabled={deletingThis}
              onClick={() => actions.remove("cards", model.key)}
            >
              {deletingThis ? "Deleting…" : "Confirm delete"}
            </button>
            <button type="button" class="role-secondary models-cancel" disabled={deletingThis} onClick={() => actions.setConfirm(null)}>
              Cancel
            </button>
          </>
        ) : inUse(model) ? (
          <span class="models-badge">In use</span>
        ) : model.installed === true ? (
          <button type="button" class="role-primary models-use" disabled={locked} onClick={() => actions.use("cards", model, model.tier)}>
            {actions.switching === model.key ? "Switching…" : "Use"}
          </button>
        ) : model.downloadable === true && note === null ? (
          <button type="button" class="role-primary models-download" disabled={locked} onClick={startDownload}>
            Download
          </button>
        ) : null}
      </>
    );
  };

  return (
    <article class="models-card" data-key={model.key} tabIndex={-1} onKeyDown={onKey}>
      <header class="models-card-head">
        <h3 class="models-card-name">{card.name}</h3>
        <button type="button" class="role-icon models-info" aria-label="Model details" title={card.detail}>
          <InfoIcon />
        </button>
        {showMore && (
          <div class="models-more">
            <button
              type="button"
              class="role-icon models-more-button"
              aria-label={`More for ${card.name}`}
              disabled={locked}
              onClick={() => setMenuOpen((open) => !open)}
            >
              <MoreIcon />
            </button>
            {menuOpen && (
              <div class="models-menu" role="menu">
                <button
                  type="button"
                  role="menuitem"
                  class="models-menu-delete"
                  onClick={() => {
                    setMenuOpen(false);
                    actions.setConfirm({ section: "cards", key: model.key });
                  }}
                >
                  Delete
                </button>
              </div>
            )}
          </div>
        )}
      </header>
      <p class="models-card-blurb">{card.blurb}</p>
      {speed && <p class="models-speed">{speed}</p>}
      {note && (
        <div class="models-memory-note">
          <p>{note}</p>
          <button
            type="button"
            class="role-secondary models-download-anyway"
            onClick={() => {
              setNote(null);
              actions.download(model.key, 0);
            }}
          >
            Download anyway
          </button>
          <button type="button" class="role-primary models-keep-parakeet" ref={keepRef} onClick={() => setNote(null)}>
            Keep Parakeet
          </button>
        </div>
      )}
      <footer class="models-card-foot">{foot()}</footer>
    </article>
  );
}

export function SectionErrors({ actions, section }: { actions: ModelActions; section: Section }) {
  const texts = [actions.deleteError, actions.switchError].filter((e) => e?.section === section).map((e) => e!.text);
  return (
    <>
      {texts.map((text) => (
        <p key={text} class="models-error" role="alert">
          {text}
        </p>
      ))}
    </>
  );
}

export interface ModelsTabProps {
  active: boolean;
  devBuild: boolean;
  requestModel: () => void;
}

function useRamGb(): number | null {
  const [ram, setRam] = useState<number | null>(null);
  useEffect(() => {
    callCommand("get_hardware_profile").then(
      (reply) => isRecord(reply) && typeof reply.ram_gb === "number" && setRam(reply.ram_gb),
      () => {},
    );
  }, []);
  return ram;
}

export function LoadState({ load, catalog, reload }: { load: string; catalog: Catalog | null; reload: () => void }) {
  if (load === "failed") {
    return (
      <div class="models-state" data-state="failed">
        <p>{LOAD_FAILED}</p>
        <button type="button" class="role-secondary models-try-again" onClick={reload}>
          Try again
        </button>
      </div>
    );
  }
  if (!catalog)
    return (
      <p class="models-state" data-state="loading">
        {LOADING}
      </p>
    );
  if (catalogEmpty(catalog))
    return (
      <p class="models-state" data-state="empty">
        {EMPTY}
      </p>
    );
  return null;
}

export function ModelsTab({ active, devBuild, requestModel }: ModelsTabProps) {
  const { actions, load, reload, focusAfterDelete, clearFocus } = useModels(active);
  const ramGb = useRamGb();
  const check = useMachineCheck(devBuild, active, actions.catalog);
  const root = useRef<HTMLDivElement>(null);
  const cards = DICTATION_CARDS.flatMap((card) => {
    const model = actions.catalog?.models.find((m) => m.key === card.key);
    return model ? [{ card, model }] : [];
  });

  useEffect(() => {
    if (!focusAfterDelete || !root.current) return;
    const card = root.current.querySelector<HTMLElement>(`[data-key="${CSS.escape(focusAfterDelete)}"]`);
    (card?.querySelector<HTMLElement>(".models-download") ?? card)?.focus();
    clearFocus();
  }, [focusAfterDelete, actions.catalog]);

  return (
    <div class="models" ref={root}>
      {cards.length > 0 && (
        <section class="models-section">
          <h2 class="models-heading">Dictation model</h2>
          <p class="models-lede">Brindor supports two dictation models. Both run on your computer.</p>
          <div class="models-cards">
            {cards.map(({ card, model }) => (
              <ModelCard
                key={card.key}
                card={card}
                model={model}
                actions={actions}
                ramGb={ramGb}
                speed={check.open && check.result && measures(check.result, card.key) ? speedLine(check.result.medianMs) : null}
              />
            ))}
          </div>
          <SectionErrors actions={actions} section="cards" />
          {devBuild && <MachineCheckArea check={check} />}
        </section>
      )}
      {!devBuild && cards.length === 0 && <LoadState load={load} catalog={actions.catalog} reload={reload} />}
      {devBuild && <ModelLibrary actions={actions} load={load} reload={reload} requestModel={requestModel} />}
    </div>
  );
}
