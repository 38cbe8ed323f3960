// The settings view: the sidebar, the shown pane, the one status line, and
// the window's sizing, refresh and close. The setup window draws with the
// same state and loading in setup mode (its own content through `setup`).
//
// The mode is "settings" or "setup"; setup draws through setup(store, dev). SettingsStore
// (settings_store.ts) holds the one state of every pane; loadSettings reads the values in order and
// never writes the pending edits (typed name and delay, capture, confirmations) or the status line,
// so a refresh on focus keeps them; changeSetting is every one-value change (shown at once, sent,
// rolled back with its text on the status line). panes.ts holds the pane and section tables, the
// first-pane and request rules and the height rule; pane_views.tsx maps each pane to what it draws
// (the panes still to come draw their sections empty, and GeneralDevPanels is where the developer
// panels mount, keyed by the model signal so both start over). Folders: general/ the General pane;
// trash/ Recently deleted (trash_rules: rows, names, local-day counts); rivozuv/ the Rivozuv pane
// (rivozuv_pane_rules: captions, Run now); about/ the About pane and acknowledgements (about_rules:
// makers, versions, licences, repositories; the licence and hub addresses are
// VITE_BRINDOR_LICENSE_*_URL and VITE_BRINDOR_MODEL_HUB_URL at build); devpanels/ Active rules and
// Edge cases (panel_rules: the lenient readers, parameter flattening, clip matching); shortcuts/,
// appearance/, sound/, privacy/, advanced/.
import type { ComponentChildren } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { useRecordHold } from "../../components/HotkeyRow";
import { PANE_ICONS } from "../../components/icons";
import { listenPayload } from "../../frame/commands";
import { currentWindow } from "../../frame/current_window";
import { askDevBuild } from "../../frame/dev_build";
import { DRAG_REGION_ATTRIBUTE } from "../../frame/drag_region";
import { commitDelay } from "./advanced/AdvancedPane";
import { commitName, watchGeneral } from "./general/general_actions";
import { PANE_VIEWS, type PaneView } from "./pane_views";
import {
  PANES,
  PANE_ANCHORS,
  SETTINGS_WINDOW,
  firstPane,
  fitHeight,
  paneRequest,
  paneTitle,
  rivozuvAvailable,
  shownPane,
  type PaneId,
} from "./panes";
import { StatusLineView } from "./section";
import { NO_STATUS, SettingsStore, initialState, loadSettings, useSettings } from "./settings_store";
import "./settings.css";

export const SECTION_SCROLL_GAP = 16;

export type SettingsMode = "settings" | "setup";

export interface SettingsViewProps {
  mode: SettingsMode;
  // The page address's query ("?window=settings&pane=sound").
  search: string;
  // Setup mode's content, drawn with the shared state.
  setup?: (store: SettingsStore, dev: boolean) => ComponentChildren;
  // Tests and later panes put their own pane views in place.
  views?: Partial<Record<PaneId, PaneView>>;
  // Where the window's focus events arrive (the page's window).
  focusTarget?: EventTarget;
}

// Scrolls the pane area so the section's top sits 16 px below the area's top.
export function scrollToSection(main: HTMLElement | null, id: string): HTMLElement | null {
  const section = main?.ownerDocument.getElementById(`settings-${id}`) ?? null;
  if (!main || !section) return null;
  const offset = section.getBoundingClientRect().top - main.getBoundingClientRect().top;
  main.scrollTop = main.scrollTop + offset - SECTION_SCROLL_GAP;
  return section;
}

// A pane change cancels what the old pane held open; selecting the shown pane does nothing.
export function selectPane(store: SettingsStore, pane: PaneId, main: HTMLElement | null): void {
  if (store.state.pane === pane) return;
  store.set({ pane, confirming: null, capturing: false, acknowledgements: false, status: NO_STATUS });
  if (main) main.scrollTop = 0;
}

function highlightMicrophone(store: SettingsStore, main: () => HTMLElement | null): void {
  selectPane(store, "sound", main());
  setTimeout(() => {
    const section = scrollToSection(main(), "microphone");
    section?.querySelector<HTMLElement>("select")?.focus({ preventScroll: true });
  }, 0);
}

async function flushOnClose(store: SettingsStore): Promise<void> {
  try {
    if (!(await commitDelay(store))) throw new Error("the clipboard restore delay was not saved");
    await commitName(store);
  } catch (error) {
    console.warn("flush-on-close failed:", error);
  }
}

async function fitAndShow(): Promise<void> {
  try {
    const monitor = await currentWindow.currentMonitor();
    await currentWindow.setSize(SETTINGS_WINDOW.width, fitHeight(monitor?.size.height ?? null));
    await currentWindow.center();
  } catch (error) {
    console.warn("settings window: fit failed", error);
  }
  await showAsIs();
}

async function showAsIs(): Promise<void> {
  try {
    await currentWindow.show();
    await currentWindow.setFocus();
  } catch (error) {
    console.warn("settings window: show failed", error);
  }
}

// The window's part: first load, then fit and show (or show as it is after
// 1.5 s); a refresh on every focus after that; the close waits for the flush.
function useSettingsWindow(store: SettingsStore, dev: () => Promise<boolean>, focusTarget: EventTarget) {
  useEffect(() => {
    let gone = false;
    let loaded = false;
    let shown = false;
    let loading = false;
    let isDev = false;
    const fallback = setTimeout(() => {
      if (loaded || gone) return;
      shown = true;
      void showAsIs();
    }, SETTINGS_WINDOW.showFallbackMs);
    const load = async () => {
      loading = true;
      try {
        await loadSettings(store, isDev);
      } finally {
        loading = false;
      }
    };
    void (async () => {
      isDev = await dev();
      await load();
      if (gone) return;
      loaded = true;
      clearTimeout(fallback);
      if (!shown) {
        shown = true;
        await fitAndShow();
      }
    })();
    const stopFocus = currentWindow.onFocusChanged((focused) => {
      if (focused && loaded && shown && !loading && !gone) void load();
    }, focusTarget);
    const stopClose = currentWindow.onCloseRequested(() => flushOnClose(store));
    return () => {
      gone = true;
      clearTimeout(fallback);
      stopFocus();
      stopClose();
    };
  }, [store, dev, focusTarget]);
}

function useFullscreen(target: EventTarget): boolean {
  const [full, setFull] = useState(false);
  useEffect(() => {
    const ask = () =>
      currentWindow.isFullscreen().then(
        (value) => setFull(value === true),
        () => {},
      );
    void ask();
    target.addEventListener("resize", ask);
    return () => target.removeEventListener("resize", ask);
  }, [target]);
  return full;
}

function Sidebar(props: { selected: PaneId; rivozuv: boolean; onSelect: (pane: PaneId) => void }) {
  return (
    <nav class="settings-sidebar" aria-label="Settings">
      {PANES.filter((pane) => pane.id !== "rivozuv" || props.rivozuv).map((pane) => (
        <button
          key={pane.id}
          type="button"
          class={`settings-sidebar-item${pane.id === props.selected ? " selected" : ""}`}
          data-pane={pane.id}
          onClick={() => props.onSelect(pane.id)}
        >
          <span class={`settings-sidebar-icon settings-icon-${pane.id}`} aria-hidden="true">
            {PANE_ICONS[pane.id]?.()}
          </span>
          <span class="settings-sidebar-title">{pane.title}</span>
        </button>
      ))}
    </nav>
  );
}

export function SettingsView({ mode, search, setup, views, focusTarget }: SettingsViewProps) {
  const params = useMemo(() => new URLSearchParams(search), [search]);
  const first = useMemo(() => firstPane(params), [params]);
  const store = useMemo(() => new SettingsStore(initialState(first.pane)), [first]);
  const state = useSettings(store);
  const win = focusTarget ?? window;
  const [dev, setDev] = useState(false);
  const devAsk = useMemo(() => {
    let once: Promise<boolean> | null = null;
    return () => (once ??= askDevBuild().then((value) => (setDev(value), value)));
  }, []);

  useEffect(() => watchGeneral(store), [store]);
  useEffect(() => {
    if (mode !== "setup") return;
    void devAsk().then((isDev) => loadSettings(store, isDev));
  }, [mode, store, devAsk]);

  return mode === "setup" ? (
    <>{setup?.(store, dev)}</>
  ) : (
    <SettingsFrame store={store} state={state} params={params} first={first} views={views} win={win} devAsk={devAsk} dev={dev} />
  );
}

interface FrameProps {
  store: SettingsStore;
  state: ReturnType<typeof useSettings>;
  params: URLSearchParams;
  first: ReturnType<typeof firstPane>;
  views?: Partial<Record<PaneId, PaneView>>;
  win: EventTarget;
  devAsk: () => Promise<boolean>;
  dev: boolean;
}

function SettingsFrame({ store, state, params, first, views, win, devAsk, dev }: FrameProps) {
  const main = useRef<HTMLDivElement>(null);
  useSettingsWindow(store, devAsk, win);
  // Off once on open, so a hold a closed window left behind does not stay.
  useRecordHold(state.capturing);
  const full = useFullscreen(win);
  const getMain = () => main.current;

  useEffect(
    () =>
      listenPayload(SETTINGS_WINDOW.paneEvent, (name) => {
        const request = paneRequest(name);
        if (request.kind === "microphone") highlightMicrophone(store, getMain);
        else if (request.kind === "pane") selectPane(store, request.pane, getMain());
      }),
    [store],
  );
  useEffect(() => {
    if (first.microphone) highlightMicrophone(store, getMain);
    const audit = params.get("auditSection");
    if (audit) setTimeout(() => scrollToSection(getMain(), audit), 0);
  }, [store, first, params]);

  const rivozuv = rivozuvAvailable(dev, state.rivozuvEngine, state.memoryGb);
  const pane = shownPane(state.pane, rivozuv);
  const View = views?.[pane] ?? PANE_VIEWS[pane];
  const atFoot = state.status.section === null || !PANE_ANCHORS[pane].includes(state.status.section);
  return (
    <div class="settings-window">
      {!full && <div class="settings-titlestrip" {...{ [DRAG_REGION_ATTRIBUTE]: "" }} />}
      <main class="setup settings-panel">
        <form class="settings-form" onSubmit={(event) => event.preventDefault()}>
          <Sidebar selected={pane} rivozuv={rivozuv} onSelect={(next) => selectPane(store, next, getMain())} />
          <div class="settings-main" ref={main}>
            <div id={`settings-pane-${pane}`} class="settings-pane">
              <h1 class="settings-pane-title">{paneTitle(pane)}</h1>
              {View({ store, state, dev })}
              {atFoot && <StatusLineView status={state.status} />}
            </div>
          </div>
        </form>
      </main>
    </div>
  );
}
