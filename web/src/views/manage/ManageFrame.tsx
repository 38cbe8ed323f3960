// The manage window: side navigation, status banners, every tab's content,
// the scheduled vocabulary run and the developer tour of the degraded states.
//
// ManageFrame draws the title strip, the banners (banners.ts: kinds, order, dismissals, texts), the
// navigation and every tab at once, hidden unless shown; it routes ?tab= and "switch_tab" through
// tabs.resolveTabName, runs the scheduled vocabulary run (vocab_tick) and the developer degraded
// tour (degraded_tour). tab_mounts.TAB_MOUNTS is the one place a tab mounts: each tab's entry takes
// active and the frame's FrameOffer (developer flag, vocabulary nonce, report focus and start text,
// the show-tab, open-settings and request-model actions); unbuilt tabs draw TabPlaceholder. models/
// is the Models tab (model_rules holds its pure rules).
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";

import { callCoded, callCommand, listenPayload, settleCoded } from "../../frame/commands";
import { currentWindow } from "../../frame/current_window";
import { useFullscreen } from "../../frame/use_fullscreen";
import { useDevBuildFlag } from "../../frame/dev_build";
import { toUiPrefsView, type UiPrefsView } from "../../frame/appearance";
import { BannerStrip } from "./BannerStrip";
import {
  applyProgress,
  applySnapshot,
  asksMicrophone,
  catalogFacts,
  currentKinds,
  downloadingModel,
  isRecord,
  keptDismissals,
  microphoneBlocked,
  toDegradedKind,
  type BannerKind,
  type DegradedKind,
} from "./banners";
import { modelRequestText } from "./request_model";
import { TAB_MOUNTS, type FrameOffer } from "./tab_mounts";
import { NAV_ENTRIES, drawnTab, resolveTabName, type NavEntry, type TabKey } from "./tabs";
import { tourChip, tourSteps, type TourStep } from "./degraded_tour";
import { LOCAL_ENGINE, createTickRunner, parseEngine, type RivozuvEngine } from "./vocab_tick";
import "./manage.css";

function openManage(tab: string): void {
  callCommand("open_manage", { tab }).catch(() => {});
}

// The tab the window opens on, from its address.
export function initialTab(search: string): { tab: TabKey; report: boolean } {
  const resolved = resolveTabName(new URLSearchParams(search).get("tab"));
  if (resolved.kind === "tab") return { tab: resolved.tab, report: resolved.report };
  return { tab: "home", report: false };
}

function useBanners(tour: TourStep | null) {
  const [degraded, setDegraded] = useState<DegradedKind | null>(null);
  const [micBlocked, setMicBlocked] = useState(false);
  const [facts, setFacts] = useState<{ missing: boolean | null; keys: string[] }>({ missing: null, keys: [] });
  const [inFlight, setInFlight] = useState<ReadonlyMap<string, number | null>>(new Map());
  const named = useRef(new Set<string>());
  const degradedTurn = useRef(0);

  const takeDegraded = useCallback((value: unknown) => {
    const kind = toDegradedKind(value);
    const turn = ++degradedTurn.current;
    if (!asksMicrophone(kind)) {
      setDegraded(kind);
      setMicBlocked(false);
      return;
    }
    callCommand("microphone_authorization_status").then(
      (answer) => turn === degradedTurn.current && (setDegraded(kind), setMicBlocked(microphoneBlocked(answer))),
      () => turn === degradedTurn.current && (setDegraded(kind), setMicBlocked(false)),
    );
  }, []);
  // A change announced while a question was out is newer than its answer.
  const degradedEvents = useRef(0);
  const announceDegraded = useCallback(
    (value: unknown) => {
      degradedEvents.current += 1;
      takeDegraded(value);
    },
    [takeDegraded],
  );
  const askDegraded = useCallback(() => {
    const asked = degradedEvents.current;
    callCommand("degraded_status").then(
      (value) => asked === degradedEvents.current && takeDegraded(value),
      () => {},
    );
  }, [takeDegraded]);
  const askCatalog = useCallback(() => {
    callCommand("models_catalog").then(
      (reply) => {
        const next = catalogFacts(reply);
        // A reply without a list leaves the banners as they were.
        if (next.missing !== null) setFacts(next);
      },
      () => {},
    );
  }, []);

  useEffect(() => {
    const stops = [
      listenPayload("degraded_changed", announceDegraded),
      listenPayload("model_download_progress", (event) => {
        if (isRecord(event) && typeof event.key === "string") named.current.add(event.key);
        setInFlight((map) => applyProgress(map, event));
        if (isRecord(event) && event.phase === "done") askCatalog();
      }),
      currentWindow.onFocusChanged((focused) => {
        if (!focused) return;
        askDegraded();
        askCatalog();
      }),
    ];
    askDegraded();
    askCatalog();
    callCommand("model_downloads_snapshot").then(
      (rows) => setInFlight((map) => applySnapshot(map, rows, named.current)),
      () => {},
    );
    return () => stops.forEach((stop) => stop());
  }, [takeDegraded, askDegraded, askCatalog]);

  const kinds = useMemo(
    () =>
      currentKinds({
        degraded,
        micBlocked: tour ? tour.micBlocked : micBlocked,
        modelMissing: tour ? tour.modelMissing : facts.missing,
        keys: facts.keys,
        inFlight,
      }),
    [degraded, micBlocked, facts, inFlight, tour],
  );
  const downloading = downloadingModel(facts.keys, inFlight);
  return { kinds, downloadingPct: downloading?.pct ?? null };
}

function useMeetingLive(on: boolean): boolean {
  const [live, setLive] = useState(false);
  useEffect(() => {
    if (!on) return;
    let heard = false;
    let gone = false;
    const stop = listenPayload("recordings_live_state", (state) => {
      heard = true;
      setLive(isRecord(state) && state.ended_reason === null);
    });
    settleCoded(callCoded("recordings_live_state")).then((settled) => {
      if (gone || heard) return;
      setLive(settled.ok && settled.value !== null && settled.value !== undefined);
    });
    return () => {
      gone = true;
      stop();
    };
  }, [on]);
  return live;
}

function systemDark(): boolean {
  try {
    return window.matchMedia?.("(prefers-color-scheme: dark)").matches === true;
  } catch {
    return false;
  }
}

const logFailure = (what: string) => (error: unknown) => console.warn(`${what} failed:`, error);

interface TourState {
  steps: TourStep[];
  at: number;
  prefs: UiPrefsView;
}

// The developer tour: twelve steps of forced degraded states in both appearances.
function useDegradedTour(on: boolean) {
  const [tour, setTourState] = useState<TourState | null>(null);
  // Keys read the tour from here: presses that come before the next render still advance it one step each.
  const current = useRef<TourState | null>(null);
  const setTour = useCallback((next: TourState | null) => {
    current.current = next;
    setTourState(next);
  }, []);
  const apply = (step: TourStep, prefs: UiPrefsView) => {
    callCommand("dev_degraded_override", { kind: step.kind }).catch(logFailure("dev_degraded_override"));
    callCommand("set_ui_prefs", { appearance: step.appearance, labeling: prefs.labeling, hudAnchor: prefs.hudAnchor }).catch(
      logFailure("set_ui_prefs"),
    );
  };
  const finish = useCallback((prefs: UiPrefsView) => {
    setTour(null);
    const restore = Promise.all([
      callCommand("dev_degraded_override", { kind: null }).catch(logFailure("dev_degraded_override")),
      callCommand("set_ui_prefs", { appearance: prefs.appearance, labeling: prefs.labeling, hudAnchor: prefs.hudAnchor }).catch(
        logFailure("set_ui_prefs"),
      ),
    ]);
    return restore.then(() => undefined);
  }, [setTour]);
  const start = useCallback(() => {
    callCommand("get_ui_prefs").then(
      (reply) => {
        const prefs = toUiPrefsView(reply);
        const steps = tourSteps(prefs.appearance, systemDark());
        apply(steps[0], prefs);
        setTour({ steps, at: 0, prefs });
      },
      logFailure("get_ui_prefs"),
    );
  }, [setTour]);

  useEffect(() => {
    if (!on) return;
    const key = (event: KeyboardEvent) => {
      const tour = current.current;
      if (!tour) {
        if ((event.metaKey || event.ctrlKey) && event.shiftKey && event.key.toLowerCase() === "d") {
          event.preventDefault();
          start();
        }
        return;
      }
      if (event.key === "Escape") {
        event.preventDefault();
        void finish(tour.prefs);
      } else if (event.key === " ") {
        event.preventDefault();
        const at = tour.at + 1;
        if (at >= tour.steps.length) {
          void finish(tour.prefs);
        } else {
          apply(tour.steps[at], tour.prefs);
          setTour({ ...tour, at });
        }
      }
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [on, start, finish, setTour]);

  // A close during the tour puts the state back before the window goes.
  const prefs = tour?.prefs;
  useEffect(() => {
    if (!prefs) return;
    return currentWindow.onCloseRequested(() => finish(prefs));
  }, [prefs, finish]);

  return tour ? { step: tour.steps[tour.at], chip: tourChip(tour.at, tour.steps.length) } : null;
}

export interface ManageFrameProps {
  search: string;
  // Tests mount views of their own in place of some tabs.
  mounts?: Partial<typeof TAB_MOUNTS>;
}

export function ManageFrame({ search, mounts }: ManageFrameProps) {
  const first = useMemo(() => initialTab(search), [search]);
  const devBuild = useDevBuildFlag();
  const [engine, setEngine] = useState<RivozuvEngine>(LOCAL_ENGINE);
  const [shown, setShown] = useState<TabKey>(first.tab);
  const [reportFocus, setReportFocus] = useState(first.report ? 1 : 0);
  const [reportStart, setReportStart] = useState<string | null>(null);
  const [vocabNonce, setVocabNonce] = useState(0);
  const [dismissed, setDismissed] = useState<BannerKind[]>([]);
  const tour = useDegradedTour(devBuild);
  const { kinds, downloadingPct } = useBanners(tour?.step ?? null);
  const meetingLive = useMeetingLive(devBuild);
  const fullscreen = useFullscreen();
  const rivozuvShown = devBuild || engine.engine === "cloud";
  const devRef = useRef(devBuild);
  devRef.current = devBuild;

  useEffect(() => {
    const resolved = resolveTabName(new URLSearchParams(search).get("tab"));
    if (resolved.kind === "settings") openManage(resolved.request);
    callCommand("get_rivozuv_engine").then(
      (reply) => setEngine(parseEngine(reply)),
      () => {},
    );
  }, [search]);

  useEffect(
    () =>
      listenPayload("switch_tab", (name) => {
        const resolved = resolveTabName(name);
        if (resolved.kind === "settings") return openManage(resolved.request);
        if (resolved.kind !== "tab") return;
        if (resolved.tab === "recordings" && !devRef.current) return;
        setShown(resolved.tab);
        if (resolved.report) {
          setReportStart(null);
          setReportFocus((n) => n + 1);
        }
      }),
    [],
  );

  useEffect(() => {
    if (!rivozuvShown) return;
    const tick = createTickRunner({ call: callCommand, found: () => setVocabNonce((n) => n + 1) });
    return listenPayload("rivozuv_tick", () => void tick());
  }, [rivozuvShown]);

  useEffect(() => setDismissed((list) => keptDismissals(list, kinds)), [kinds]);

  const requestModel = useCallback(() => {
    Promise.allSettled([callCommand("plugin:app|version"), callCommand("get_hardware_profile")]).then(([version, hardware]) => {
      const value = (r: PromiseSettledResult<unknown>) => (r.status === "fulfilled" ? r.value : null);
      setReportStart(modelRequestText(value(version), value(hardware)));
      setReportFocus((n) => n + 1);
      setShown("help");
    });
  }, []);

  const offer: FrameOffer = {
    devBuild,
    rivozuvShown,
    vocabNonce,
    reportFocus,
    reportStart,
    showTab: setShown,
    openSettings: (pane) => openManage(pane ? `settings:${pane}` : "settings"),
    requestModel,
  };
  const visible = drawnTab(shown, devBuild);
  const entries = NAV_ENTRIES.filter((entry) => !entry.devOnly || devBuild);
  const navButton = (entry: NavEntry) => (
    <button
      type="button"
      key={entry.key}
      class={`manage-nav-item${entry.key === visible ? " active" : ""}`}
      data-tab={entry.key}
      onClick={() => (entry.key === "settings" ? openManage("settings") : setShown(entry.key))}
    >
      {entry.label}
      {entry.key === "recordings" && meetingLive && <i class="manage-recdot" />}
    </button>
  );
  const mounted = (Object.keys(TAB_MOUNTS) as TabKey[]).filter((key) => key !== "recordings" || devBuild);

  return (
    <div class={`manage${fullscreen ? " manage--fullscreen" : ""}`}>
      {!fullscreen && (
        <div class="manage-titlestrip">
          <div class="manage-titlestrip-nav" data-shell-drag-region="" />
          <div class="manage-titlestrip-content" data-shell-drag-region="" />
        </div>
      )}
      <BannerStrip
        kinds={kinds.filter((kind) => !dismissed.includes(kind))}
        downloadingPct={downloadingPct}
        dismiss={(kind) => setDismissed((list) => [...list, kind])}
        openModels={() => setShown("models")}
      />
      <div class="manage-body">
        <nav class="manage-sidebar">
          <div class="manage-sidebar-top">{entries.filter((e) => e.group === 1).map(navButton)}</div>
          <div class="manage-sidebar-bottom">{entries.filter((e) => e.group === 2).map(navButton)}</div>
        </nav>
        <main class="manage-content">
          {mounted.map((key) => (
            <section key={key} class={`manage-tab manage-tab-${key}`} data-tab={key} hidden={key !== visible}>
              {(mounts?.[key] ?? TAB_MOUNTS[key])(key === visible, offer)}
            </section>
          ))}
        </main>
      </div>
      {tour && <div class="degraded-tour-chip">{tour.chip}</div>}
    </div>
  );
}
