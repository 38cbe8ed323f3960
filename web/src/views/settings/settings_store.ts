// The one state of the settings view (and of the setup view, which shares
// it): every loaded value, the pending edits, the selected pane and the
// status line. Panes read it through useSettings and change it through
// the store's operations, never on their own.
import { useEffect, useState } from "preact/hooks";

import { callCommand } from "../../frame/commands";
import type { PaneId, RivozuvEngine } from "./panes";

export interface StatusLine {
  error: string;
  ok: string;
  // The status anchor (a section id, or "top"); null when none is known.
  section: string | null;
}

export const NO_STATUS: StatusLine = { error: "", ok: "", section: null };

export interface SecretsSummary {
  has_api_key: boolean;
  api_key: string;
  hotkey: string;
  paste_hotkey: string;
  audio_input: string;
  default_hotkey: string;
  fn_key: boolean;  // the hotkey can hear the Fn key (X11 sends none): the Fn preset is offered only then
}

export interface CatalogModel {
  key: string;
  display_name: string;
  tier: string;
  default: boolean;
  installed: boolean;
  active: boolean;
}

export type CatalogState = { kind: "loading" } | { kind: "failed" } | { kind: "ready"; models: CatalogModel[] };

export interface BackendSelection {
  backend: string;
  tier: string;
  model_key: string;
}

export interface SidecarStatus {
  status: string;
  message: string | null;
}

// The confirmations a pane may hold open; a pane change cancels every one.
export type Confirmation = "storage_off" | "clear_usage" | "clear_key" | "reset_settings";

export interface SettingsState {
  pane: PaneId;
  status: StatusLine;
  summary: SecretsSummary;
  displayName: string;
  // The name being typed; null while the field shows the saved name.
  nameDraft: string | null;
  failureSound: unknown;
  keepHistory: unknown;
  uiPrefs: unknown;
  telemetry: unknown;
  keepWarm: boolean;
  clipboardDelayMs: number | null;
  // The delay being typed in the Advanced pane; null while none is.
  delayDraft: string | null;
  keepInClipboardHistory: unknown;
  language: unknown;
  launchAtLogin: boolean;
  connectingSignal: unknown;
  audioInputs: unknown[];
  backend: BackendSelection;
  catalog: CatalogState;
  rivozuvEngine: RivozuvEngine;
  memoryGb: number | null;
  capturing: boolean;
  confirming: Confirmation | null;
  acknowledgements: boolean;
  sidecar: SidecarStatus | null;
  idle: boolean;
  switching: boolean;
  restart: "idle" | "running" | "failed";
  // The suggested model's download, while the suggestion follows one.
  download: SuggestedDownload | null;
}

export interface SuggestedDownload {
  key: string;
  pct: number | null;
  failed: boolean;
}

export function initialState(pane: PaneId): SettingsState {
  return {
    pane,
    status: NO_STATUS,
    summary: { has_api_key: false, api_key: "", hotkey: "", paste_hotkey: "", audio_input: "", default_hotkey: "", fn_key: true },
    displayName: "",
    nameDraft: null,
    failureSound: null,
    keepHistory: null,
    uiPrefs: null,
    telemetry: null,
    keepWarm: false,
    clipboardDelayMs: null,
    delayDraft: null,
    keepInClipboardHistory: null,
    language: null,
    launchAtLogin: false,
    connectingSignal: null,
    audioInputs: [],
    backend: { backend: "mlx_local", tier: "", model_key: "" },
    catalog: { kind: "loading" },
    rivozuvEngine: null,
    memoryGb: null,
    capturing: false,
    confirming: null,
    acknowledgements: false,
    sidecar: null,
    idle: true,
    switching: false,
    restart: "idle",
    download: null,
  };
}

type Patch = Partial<SettingsState> | ((state: SettingsState) => Partial<SettingsState>);

export class SettingsStore {
  private current: SettingsState;
  private readonly listeners = new Set<() => void>();

  constructor(state: SettingsState) {
    this.current = state;
  }

  get state(): SettingsState {
    return this.current;
  }

  set(patch: Patch): void {
    const part = typeof patch === "function" ? patch(this.current) : patch;
    this.current = { ...this.current, ...part };
    for (const listener of [...this.listeners]) listener();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }
}

export function useSettings(store: SettingsStore): SettingsState {
  const [, redraw] = useState(0);
  useEffect(() => store.subscribe(() => redraw((n) => n + 1)), [store]);
  return store.state;
}

// A read that fails warns "<command> failed:" and leaves the field as it was.
async function read<T>(command: string, apply: (value: T) => void, args: Record<string, unknown> = {}): Promise<void> {
  try {
    apply(await callCommand<T>(command, args));
  } catch (error) {
    console.warn(`${command} failed:`, error);
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function text(value: unknown, fallback = ""): string {
  return typeof value === "string" ? value : fallback;
}

export function toCatalog(reply: unknown): CatalogModel[] {
  const list = isObject(reply) && Array.isArray(reply.models) ? reply.models : [];
  return list.filter(isObject).flatMap((row) => {
    const key = text(row.key);
    if (!key) return [];
    return [
      {
        key,
        display_name: text(row.display_name),
        tier: text(row.tier),
        default: row.default === true,
        installed: row.installed === true,
        active: row.active === true,
      },
    ];
  });
}

function toEngine(reply: unknown): RivozuvEngine {
  const value = isObject(reply) ? reply.engine : reply;
  return value === "cloud" || value === "local" ? value : null;
}

export async function loadCatalog(store: SettingsStore): Promise<void> {
  try {
    const models = toCatalog(await callCommand("models_catalog"));
    store.set({ catalog: { kind: "ready", models } });
  } catch (error) {
    console.warn("models_catalog failed:", error);
    // A catalog already shown stays; only a first failure shows the retry.
    if (store.state.catalog.kind !== "ready") store.set({ catalog: { kind: "failed" } });
  }
}

export async function loadBackend(store: SettingsStore): Promise<void> {
  await read<unknown>("get_backend_selection", (v) => {
    if (!isObject(v)) return;
    store.set({ backend: { backend: text(v.backend, "mlx_local"), tier: text(v.tier), model_key: text(v.model_key) } });
  });
}

// Reads every value in order. Pending edits (the typed name and delay, a
// capture, an open confirmation) and the status line live in fields of their
// own that loading never writes, so a refresh keeps them.
export async function loadSettings(store: SettingsStore, dev: boolean): Promise<void> {
  const set = (patch: Partial<SettingsState>) => store.set(patch);
  await read<unknown>("get_secrets_summary", (v) => {
    if (!isObject(v)) return;
    const s = store.state.summary;
    set({
      summary: {
        has_api_key: v.has_api_key === true,
        api_key: text(v.api_key),
        hotkey: text(v.hotkey, s.hotkey),
        paste_hotkey: text(v.paste_hotkey, s.paste_hotkey),
        audio_input: text(v.audio_input),
        default_hotkey: text(v.default_hotkey, s.default_hotkey),
        // A reply without the field comes from a side that predates it, where Fn was always heard.
        fn_key: v.fn_key !== false,
      },
    });
  });
  await read<unknown>("get_display_name", (v) => set({ displayName: text(v) }));
  await read<unknown>("get_failure_sound", (v) => set({ failureSound: v }));
  await read<unknown>("get_keep_history", (v) => set({ keepHistory: v }));
  await read<unknown>("get_ui_prefs", (v) => set({ uiPrefs: v }));
  await read<unknown>("get_telemetry_state", (v) => set({ telemetry: v }));
  await read<unknown>("get_keep_warm_plugged", (v) => set({ keepWarm: v === true }));
  await read<unknown>("get_clipboard_restore_delay_ms", (v) =>
    set({ clipboardDelayMs: typeof v === "number" ? v : null }),
  );
  await read<unknown>("get_keep_in_clipboard_history", (v) => set({ keepInClipboardHistory: v }));
  await read<unknown>("get_language_setting", (v) => set({ language: v }));
  await read<unknown>("get_launch_at_login", (v) => set({ launchAtLogin: v === true }));
  await read<unknown>("get_connecting_signal", (v) => set({ connectingSignal: v }));
  await read<unknown>("list_audio_inputs", (v) => set({ audioInputs: Array.isArray(v) ? v : [] }));
  await loadBackend(store);
  await loadCatalog(store);
  await read<unknown>("get_rivozuv_engine", (v) => set({ rivozuvEngine: toEngine(v) }));
  if (dev) {
    await read<unknown>("get_hardware_profile", (v) => {
      if (isObject(v) && typeof v.ram_gb === "number") set({ memoryGb: v.ram_gb });
    });
  }
}

export interface Change<K extends keyof SettingsState> {
  // The status anchor the change reports at.
  section: string;
  field: K;
  value: SettingsState[K];
  send: () => Promise<unknown>;
  // Names the operation in the console warning ("<warn>: <error>").
  warn: string;
  failText: string | ((error: unknown) => string);
  // The value the system answered, when it answers one.
  answer?: (reply: unknown) => SettingsState[K];
  okText?: string;
}

// Every one-value change of every pane: the value shows at once, then is
// sent; a failure puts the old value back and says so on the status line.
export async function changeSetting<K extends keyof SettingsState>(
  store: SettingsStore,
  change: Change<K>,
): Promise<boolean> {
  const previous = store.state[change.field];
  store.set({ [change.field]: change.value, status: { ...NO_STATUS, section: change.section } } as Partial<SettingsState>);
  try {
    const reply = await change.send();
    const patch: Partial<SettingsState> = {};
    if (change.answer) Object.assign(patch, { [change.field]: change.answer(reply) });
    if (change.okText) patch.status = { ...NO_STATUS, ok: change.okText, section: change.section };
    store.set(patch);
    return true;
  } catch (error) {
    console.warn(`${change.warn}:`, error);
    const failText = typeof change.failText === "function" ? change.failText(error) : change.failText;
    store.set({
      [change.field]: previous,
      status: { ...NO_STATUS, error: failText, section: change.section },
    } as Partial<SettingsState>);
    return false;
  }
}

export function clearStatus(store: SettingsStore): void {
  store.set({ status: NO_STATUS });
}
