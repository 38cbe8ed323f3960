// What the General pane does to the system: the name, a model switch, the
// restart, the two switches, and the watchers the frame keeps running while
// the view lives (the sidecar's status, idleness, the switch-on-install note).
import { callCommand, listenPayload } from "../../../frame/commands";
import {
  NO_STATUS,
  changeSetting,
  loadBackend,
  loadCatalog,
  type CatalogModel,
  type SettingsStore,
} from "../settings_store";
import { clearInstallNote, readInstallNote, writeInstallNote } from "./install_note";
import { normalizeDisplayName } from "./name";

export const GENERAL_TEXTS = {
  nameNotSaved: "Name not saved. Try again.",
  couldNotRestart: "Dictation could not restart. Try again.",
  keepWarmNotSaved: "Keep the model warm setting not saved. Try again.",
  launchNotSaved: "Launch at login not saved. Try again.",
  needsApproval: "Allow Brindor in Desktop Settings, Autostart",
} as const;

const LOCAL_BACKEND = "mlx_local";
export const CLOUD_BACKEND = "cohere_api";

// Compares the trimmed text with the saved name; sends the normalised text
// only when they differ, and shows the name the system stored.
export async function commitName(store: SettingsStore): Promise<void> {
  const draft = store.state.nameDraft;
  if (draft === null) return;
  store.set({ nameDraft: null });
  if (draft.trim() === store.state.displayName) return;
  const name = normalizeDisplayName(draft);
  await changeSetting(store, {
    section: "top",
    field: "displayName",
    value: name,
    send: () => callCommand("set_display_name", { name }),
    answer: (reply) => (typeof reply === "string" ? reply : name),
    warn: "display name save failed",
    failText: GENERAL_TEXTS.nameNotSaved,
  });
}

export async function switchModel(store: SettingsStore, model: CatalogModel): Promise<void> {
  const tier = model.tier || store.state.backend.tier;
  store.set({ switching: true, status: { ...NO_STATUS, section: "model" } });
  try {
    await callCommand("select_backend", { backend: LOCAL_BACKEND, tier, modelKey: model.key });
  } catch (error) {
    console.warn("model switch failed:", error);
    store.set({ status: { ...NO_STATUS, error: GENERAL_TEXTS.couldNotRestart, section: "model" } });
  }
  await loadBackend(store);
  await loadCatalog(store);
  store.set({ switching: false });
}

export async function restartDictation(store: SettingsStore): Promise<void> {
  store.set({ restart: "running" });
  try {
    await callCommand("restart_inference");
    store.set({ restart: "idle" });
  } catch (error) {
    console.warn("restart dictation failed:", error);
    store.set({ restart: "failed" });
  }
}

export function setKeepWarm(store: SettingsStore, enabled: boolean): Promise<boolean> {
  return changeSetting(store, {
    section: "model",
    field: "keepWarm",
    value: enabled,
    send: () => callCommand("set_keep_warm_plugged", { enabled }),
    warn: "keep warm save failed",
    failText: GENERAL_TEXTS.keepWarmNotSaved,
  });
}

function isNeedsApproval(error: unknown): boolean {
  if (error === "needs_approval") return true;
  return typeof error === "object" && error !== null && (error as { code?: unknown }).code === "needs_approval";
}

export function setLaunchAtLogin(store: SettingsStore, enabled: boolean): Promise<boolean> {
  return changeSetting(store, {
    section: "startup",
    field: "launchAtLogin",
    value: enabled,
    send: () => callCommand("set_launch_at_login", { enabled }),
    answer: (reply) => reply === true,
    warn: "launch at login save failed",
    failText: (error) => (isNeedsApproval(error) ? GENERAL_TEXTS.needsApproval : GENERAL_TEXTS.launchNotSaved),
  });
}

// "Download and Switch": the note first, so a window opened later still switches.
export async function downloadAndSwitch(store: SettingsStore, key: string, now: number): Promise<void> {
  writeInstallNote(key, now);
  store.set({ download: { key, pct: 0, failed: false } });
  try {
    await callCommand("download_model", { key });
  } catch (error) {
    console.warn("model download failed:", error);
    clearInstallNote();
    store.set({ download: { key, pct: null, failed: true } });
  }
}

interface Progress {
  key?: unknown;
  pct?: unknown;
  phase?: unknown;
}

function onProgress(store: SettingsStore, payload: Progress): void {
  const note = store.state.download;
  if (typeof payload?.key !== "string" || !note || note.key !== payload.key) return;
  const phase = payload.phase;
  if (phase === "error" || phase === "paused") {
    clearInstallNote();
    store.set({ download: { key: note.key, pct: null, failed: true } });
    return;
  }
  if (phase === "done") {
    store.set({ download: null });
    void loadCatalog(store);
    return;
  }
  if (typeof payload.pct === "number") store.set({ download: { key: note.key, pct: payload.pct, failed: false } });
}

// Switches to the noted model once it is installed and dictation is idle;
// once per model, and never to the model already active.
function switchOnInstall(store: SettingsStore, now: () => number, done: Set<string>): void {
  const { catalog, idle, switching } = store.state;
  if (catalog.kind !== "ready" || !idle || switching) return;
  const note = readInstallNote(now());
  if (!note) return;
  const model = catalog.models.find((m) => m.key === note.key);
  if (!model?.installed) return;
  clearInstallNote();
  if (model.active || done.has(model.key)) return;
  done.add(model.key);
  store.set({ download: null });
  void switchModel(store, model);
}

function isIdle(payload: unknown): boolean {
  return typeof payload === "object" && payload !== null && (payload as { state?: unknown }).state === "idle";
}

export function watchGeneral(store: SettingsStore, now: () => number = Date.now): () => void {
  const switched = new Set<string>();
  const stops = [
    listenPayload<{ status?: unknown; message?: unknown }>("inference_status", (payload) => {
      const status = typeof payload?.status === "string" ? payload.status : "";
      const message = typeof payload?.message === "string" ? payload.message : null;
      store.set({ sidecar: { status, message }, ...(status === "running" ? { restart: "idle" as const } : {}) });
      if (status === "running") void loadCatalog(store);
    }),
    listenPayload("state_changed", (payload) => store.set({ idle: isIdle(payload) })),
    listenPayload<Progress>("model_download_progress", (payload) => onProgress(store, payload)),
    store.subscribe(() => switchOnInstall(store, now, switched)),
  ];
  callCommand("get_state").then(
    (state) => store.set({ idle: isIdle(state) }),
    (error) => console.warn("get_state failed:", error),
  );
  // A note left by an earlier window follows its download here too.
  const note = readInstallNote(now());
  if (note) store.set({ download: { key: note.key, pct: null, failed: false } });
  return () => stops.forEach((stop) => stop());
}
