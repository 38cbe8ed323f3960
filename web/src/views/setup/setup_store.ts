// The setup flow's one state and the operations on it: the model start and
// choice, the permissions, the privacy step and the try-it report. Views read
// it through useSetup and never change it on their own.
import { useEffect, useState } from "preact/hooks";

import { callCommand } from "../../frame/commands";
import { isRecord } from "../manage/banners";
import { mergeProgress, parseCatalog, type Catalog, type DownloadState, type ModelRow } from "../manage/models/model_rules";
import { SETUP_TEXTS } from "./setup_texts";
import {
  chooseModelRow,
  firstPress,
  hotkeyChangedTo,
  installed,
  modelStatus,
  shouldChooseModel,
  backendServing,
  type ModelStatus,
  type TryItReport,
} from "./setup_rules";

export type SetupPage = "welcome" | "privacy" | "permissions" | "tryit";
export const PAGE_ORDER: readonly SetupPage[] = ["welcome", "privacy", "permissions", "tryit"];

export type MicStatus = "authorized" | "denied" | "restricted" | "not_determined";

export interface InputDevice {
  name: string;
  transport: string;
}

export interface TryItVisit {
  startHotkey: string;
  readyAt: number | null;
  heardAt: number | null;
  changed: boolean;
}

export interface SetupState {
  page: SetupPage;
  consent: boolean;
  privacyError: string;
  privacyTerms: boolean;
  trusted: boolean;
  axRefused: boolean;
  axError: string;
  mic: MicStatus | null;
  micRequesting: boolean;
  micError: string;
  devices: InputDevice[];
  input: string | null;
  inputError: string;
  catalog: Catalog | null;
  catalogError: string | null;
  loading: boolean;
  row: ModelRow | null;
  downloads: Record<string, DownloadState>;
  activationError: string | null;
  sidecar: string | null;
  modelStarted: boolean;
  modelChosen: boolean;
  // The recording hotkey this run knows (the summary's, or the chooser's save).
  hotkey: string;
  wentTo: "window" | "app" | null;
  expected: string | null;
  landed: boolean;
  holdHint: boolean;
  visit: TryItVisit | null;
  reportSent: boolean;
}

export function initialSetup(hotkey = ""): SetupState {
  return {
    page: "welcome",
    consent: false,
    privacyError: "",
    privacyTerms: false,
    trusted: false,
    axRefused: false,
    axError: "",
    mic: null,
    micRequesting: false,
    micError: "",
    devices: [],
    input: null,
    inputError: "",
    catalog: null,
    catalogError: null,
    loading: false,
    row: null,
    downloads: {},
    activationError: null,
    sidecar: null,
    modelStarted: false,
    modelChosen: false,
    hotkey,
    wentTo: null,
    expected: null,
    landed: false,
    holdHint: false,
    visit: null,
    reportSent: false,
  };
}

type Patch = Partial<SetupState> | ((state: SetupState) => Partial<SetupState>);

export class SetupStore {
  private current: SetupState;
  private readonly listeners = new Set<() => void>();

  constructor(state: SetupState, readonly now: () => number = Date.now) {
    this.current = state;
  }

  get state(): SetupState {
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

export function useSetup(store: SetupStore): SetupState {
  const [, redraw] = useState(0);
  useEffect(() => store.subscribe(() => redraw((n) => n + 1)), [store]);
  return store.state;
}

export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (isRecord(error) && typeof error.message === "string") return error.message;
  if (isRecord(error) && typeof error.detail === "string") return error.detail;
  return String(error);
}

function setDownload(store: SetupStore, key: string, state: DownloadState | null): void {
  store.set((s) => {
    const downloads = { ...s.downloads };
    if (state) downloads[key] = state;
    else delete downloads[key];
    return { downloads };
  });
}

export function currentStatus(s: SetupState): ModelStatus {
  return modelStatus({
    row: s.row,
    serving: s.catalog !== null && backendServing(s.catalog),
    download: s.row ? s.downloads[s.row.key] : undefined,
    sidecar: s.sidecar,
    activationError: s.activationError,
    starting: s.loading && s.catalog === null,
  });
}

// The model the catalog offers is asked for; the reconcile decides what follows.
export async function chooseModel(store: SetupStore, row: ModelRow): Promise<void> {
  store.set({ modelChosen: true, activationError: null });
  if (!installed(row)) setDownload(store, row.key, { phase: "downloading", pct: 0, message: null });
  try {
    const reply = await callCommand("set_onboarding_model", { key: row.key });
    if (!installed(row) && reply !== "download" && reply !== "wait") setDownload(store, row.key, null);
  } catch (error) {
    console.warn("set_onboarding_model failed:", error);
    const text = errorText(error);
    if (installed(row)) store.set({ activationError: text });
    else setDownload(store, row.key, { phase: "error", pct: null, message: text });
  }
}

function applyCatalog(store: SetupStore, reply: unknown, choose: boolean): void {
  const catalog = parseCatalog(reply);
  const row = chooseModelRow(catalog);
  store.set({ catalog, row });
  if (choose && !store.state.modelChosen && row && shouldChooseModel(catalog, row)) void chooseModel(store, row);
}

export async function readCatalog(store: SetupStore): Promise<void> {
  try {
    applyCatalog(store, await callCommand("models_catalog"), false);
  } catch (error) {
    console.warn("models_catalog failed:", error);
  }
}

async function catalogWithRestart(): Promise<unknown> {
  try {
    return await callCommand("models_catalog");
  } catch (error) {
    console.warn("models_catalog failed:", error);
  }
  try {
    await callCommand("restart_inference");
  } catch (error) {
    console.warn("restart_inference failed:", error);
  }
  return callCommand("models_catalog");
}

export async function modelStart(store: SetupStore): Promise<void> {
  store.set({ modelStarted: true, loading: true, catalogError: null });
  let reply: unknown;
  try {
    reply = await catalogWithRestart();
  } catch (error) {
    console.warn("models_catalog failed:", error);
    store.set({ loading: false, catalogError: SETUP_TEXTS.modelsFailed });
    return;
  }
  store.set({ loading: false });
  applyCatalog(store, reply, true);
}

export function kickModelStart(store: SetupStore): void {
  if (!store.state.modelStarted) void modelStart(store);
}

export function retryModel(store: SetupStore): void {
  const { catalog, row } = store.state;
  if (!catalog || !row) void modelStart(store);
  else void chooseModel(store, row);
}

export function onDownloadProgress(store: SetupStore, event: unknown): void {
  if (!isRecord(event) || typeof event.key !== "string") return;
  setDownload(store, event.key, mergeProgress(store.state.downloads[event.key], event));
  if (event.phase === "done") void readCatalog(store);
}

export function onInferenceStatus(store: SetupStore, event: unknown): void {
  if (!isRecord(event) || typeof event.status !== "string") return;
  store.set({ sidecar: event.status });
  if (event.status === "running") void readCatalog(store);
}

export function onOnboardingStatus(store: SetupStore, event: unknown): void {
  if (!isRecord(event)) return;
  if (event.phase === "failed") {
    const message = typeof event.message === "string" && event.message ? event.message : SETUP_TEXTS.modelNotLoaded;
    store.set({ activationError: message });
  } else if (event.phase === "idle") store.set({ activationError: null });
}

export function applySnapshot(store: SetupStore, rows: unknown): void {
  if (!Array.isArray(rows)) return;
  for (const row of rows) {
    if (!isRecord(row) || typeof row.key !== "string") continue;
    if (row.phase !== "downloading" && row.phase !== "verifying") continue;
    if (!store.state.downloads[row.key]) setDownload(store, row.key, mergeProgress(undefined, row));
  }
}

// Privacy Continue: both statistics switches, then the terms; false keeps the page.
export async function acceptPrivacy(store: SetupStore, version: string | null): Promise<boolean> {
  const enabled = store.state.consent;
  for (const command of ["set_telemetry_enabled", "set_telemetry_performance_enabled"]) {
    await callCommand(command, { enabled }).catch((error) => console.warn(`${command} failed:`, error));
  }
  if (!version) {
    console.warn("terms version unavailable; acceptance not recorded");
    store.set({ privacyError: SETUP_TEXTS.termsNotSaved });
    return false;
  }
  try {
    await callCommand("record_terms_acceptance", { version });
  } catch (error) {
    console.warn("record_terms_acceptance failed:", error);
    store.set({ privacyError: SETUP_TEXTS.termsNotSaved });
    return false;
  }
  store.set({ privacyError: "", page: "permissions" });
  return true;
}

function toMic(reply: unknown): MicStatus {
  return reply === "authorized" || reply === "denied" || reply === "restricted" ? reply : "not_determined";
}

export async function checkPermissions(store: SetupStore): Promise<void> {
  const [trusted, mic] = await Promise.allSettled([
    callCommand("accessibility_trusted"),
    callCommand("microphone_authorization_status"),
  ]);
  if (trusted.status === "fulfilled") store.set({ trusted: trusted.value === true });
  if (mic.status === "fulfilled") store.set({ mic: toMic(mic.value), micError: "" });
  else store.set({ micError: SETUP_TEXTS.micCheckFailed });
}

function toDevices(reply: unknown): InputDevice[] {
  if (!Array.isArray(reply)) return [];
  return reply.filter(isRecord).flatMap((d) =>
    typeof d.name === "string" ? [{ name: d.name, transport: typeof d.transport === "string" ? d.transport : "" }] : [],
  );
}

export async function listDevices(store: SetupStore, wait: (ms: number) => Promise<void>): Promise<void> {
  const read = () =>
    callCommand("list_audio_inputs").then(toDevices, (error) => {
      console.warn("list_audio_inputs failed:", error);
      return [] as InputDevice[];
    });
  let devices = await read();
  if (devices.length === 0) {
    await wait(200);
    devices = await read();
  }
  store.set({ devices });
  if (store.state.input === null) {
    const builtIn = devices.find((d) => d.transport === "built_in");
    if (builtIn) store.set({ input: builtIn.name });
  }
}

export async function requestMicrophone(store: SetupStore): Promise<boolean> {
  store.set({ micRequesting: true, micError: "" });
  try {
    const granted = (await callCommand("request_microphone_access")) === true;
    store.set({ mic: granted ? "authorized" : "denied" });
    return granted;
  } catch (error) {
    console.warn("request_microphone_access failed:", error);
    store.set({ micError: SETUP_TEXTS.micRequestFailed });
    return false;
  } finally {
    store.set({ micRequesting: false });
  }
}

export async function promptAccessibility(store: SetupStore): Promise<void> {
  try {
    const trusted = (await callCommand("prompt_accessibility")) === true;
    store.set({ trusted, axRefused: !trusted, axError: "" });
  } catch (error) {
    console.warn("prompt_accessibility failed:", error);
    store.set({ axError: SETUP_TEXTS.axRequestFailed });
  }
}

export async function savePermissions(store: SetupStore): Promise<void> {
  try {
    await callCommand("set_audio_input", { value: store.state.input ?? "" });
  } catch (error) {
    console.warn("set_audio_input failed:", error);
    store.set({ inputError: SETUP_TEXTS.inputNotSaved });
    return;
  }
  store.set({ inputError: "", page: "tryit" });
}

// The hotkey was heard: the first time after ready is the report's first press.
export function heard(store: SetupStore): void {
  const visit = store.state.visit;
  if (!visit || visit.readyAt === null || visit.heardAt !== null) return;
  store.set({ visit: { ...visit, heardAt: store.now() } });
}

export function markReady(store: SetupStore): void {
  const visit = store.state.visit;
  if (visit && visit.readyAt === null) store.set({ visit: { ...visit, readyAt: store.now() } });
}

export function tryItReport(s: SetupState): TryItReport | null {
  const visit = s.visit;
  if (!visit || visit.readyAt === null || s.reportSent) return null;
  return {
    firstPress: firstPress(visit.heardAt === null ? null : visit.heardAt - visit.readyAt),
    hotkeyChangedTo: hotkeyChangedTo(visit.startHotkey, s.hotkey),
    endedBy: s.landed ? "dictation" : "skip",
  };
}
