// The Models tab's rules: catalog rows, download states, sizes, the library's
// order and names, the machine check's record, and the texts of failures.
import { isRecord } from "../banners";

export interface ModelRow {
  key: string;
  display_name?: unknown;
  tier?: unknown;
  default?: unknown;
  installed?: unknown;
  downloadable?: unknown;
  disk_mb?: unknown;
  approx_disk_mb?: unknown;
  active?: unknown;
  serving?: unknown;
  held?: unknown;
}

export interface Catalog {
  models: ModelRow[];
  llm: ModelRow[];
  aligners: ModelRow[];
  activeModelKey: string | null;
  backendServing: boolean | null;
}

function rows(list: unknown): ModelRow[] {
  return Array.isArray(list) ? list.filter((r): r is ModelRow => isRecord(r) && typeof r.key === "string") : [];
}

export function parseCatalog(reply: unknown): Catalog {
  const r = isRecord(reply) ? reply : {};
  return {
    models: rows(r.models),
    llm: rows(r.llm),
    aligners: rows(r.aligners),
    activeModelKey: typeof r.active_model_key === "string" ? r.active_model_key : null,
    backendServing: typeof r.backend_serving === "boolean" ? r.backend_serving : null,
  };
}

export function catalogEmpty(catalog: Catalog): boolean {
  return catalog.models.length + catalog.llm.length + catalog.aligners.length === 0;
}

export const PARAKEET = "parakeet-tdt-0.6b-v3-8bit";
export const PARAKEET_FULL = "parakeet-tdt-0.6b-v3";
export const QWEN = "qwen3-asr-1.7b-8bit";
export const QWEN_RAM_GB = 16;
export const QWEN_USES_GB = 4;

export interface CardModel {
  key: string;
  name: string;
  detail: string;
  blurb: string;
}

export const DICTATION_CARDS: readonly CardModel[] = [
  {
    key: PARAKEET,
    name: "Parakeet",
    detail: "NVIDIA Parakeet TDT 0.6B v3",
    blurb: "Very fast and accurate. Best for dictating to an AI assistant, which fixes small errors from context.",
  },
  {
    key: QWEN,
    name: "Qwen3-ASR",
    detail: "Qwen3-ASR 1.7B",
    blurb: `More accurate, but slower. Best on computers with ${QWEN_RAM_GB} GB of memory (RAM) or more.`,
  },
];

export function inUse(model: ModelRow): boolean {
  if (typeof model.serving === "boolean") return model.serving;
  return model.active === true && model.installed === true;
}

export function deletable(model: ModelRow): boolean {
  return model.installed === true && model.active !== true && !inUse(model);
}

// Download states kept by the page, per model key.
export type Phase = "idle" | "downloading" | "verifying" | "done" | "error" | "paused";
export interface DownloadState {
  phase: Phase;
  pct: number | null;
  message: string | null;
}

const PHASES: readonly Phase[] = ["idle", "downloading", "verifying", "done", "error", "paused"];

export function mergeProgress(previous: DownloadState | undefined, event: Record<string, unknown>): DownloadState {
  const phase = (PHASES as readonly unknown[]).includes(event.phase) ? (event.phase as Phase) : "downloading";
  const pct = phase === "done" ? 100 : typeof event.pct === "number" ? event.pct : (previous?.pct ?? null);
  return { phase, pct, message: typeof event.message === "string" ? event.message : null };
}

// A model without a state of its own shows its remembered partial download.
export function effectiveState(model: ModelRow, own: DownloadState | undefined): DownloadState | undefined {
  if (own || model.installed === true || !isRecord(model.held)) return own;
  const pct = typeof model.held.pct === "number" ? model.held.pct : null;
  return { phase: model.held.state === "paused" ? "paused" : "error", pct, message: null };
}

export function underWay(state: DownloadState | undefined): boolean {
  return state?.phase === "downloading" || state?.phase === "verifying" || state?.phase === "paused";
}

export interface BarLook {
  label: string;
  fill: number;
  held: boolean;
}

export function barLook(state: DownloadState): BarLook {
  const pct = state.pct === null ? null : Math.round(state.pct);
  if (state.phase === "verifying") return { label: "Verifying…", fill: 100, held: false };
  if (state.phase === "paused") return { label: `Paused at ${pct ?? 0}%`, fill: state.pct ?? 0, held: true };
  if (pct === null) return { label: "Downloading…", fill: 3, held: false };
  return { label: `Downloading… ${pct}%`, fill: state.pct ?? 0, held: false };
}

export function sizeText(mb: unknown): string {
  if (typeof mb !== "number" || !Number.isFinite(mb) || mb <= 0) return "Unknown size";
  if (mb >= 500) return `${(mb / 1000).toFixed(1)} GB`;
  return `${Math.round(mb)} MB`;
}

// The model's size: measured once installed, approximate before (and for an
// installed model the folder of which was not measured, such as the shipped one).
export function modelSize(model: ModelRow, markApproximate: boolean): string {
  if (model.installed === true && sizeText(model.disk_mb) !== "Unknown size") return sizeText(model.disk_mb);
  const text = sizeText(model.approx_disk_mb);
  return markApproximate && text !== "Unknown size" ? `~${text}` : text;
}

const TIER_ORDER = ["fast", "balanced", "accurate"];

function displayName(model: ModelRow): string {
  return typeof model.display_name === "string" && model.display_name ? model.display_name : model.key;
}

export function speechOrder(models: readonly ModelRow[]): ModelRow[] {
  const tierRank = (m: ModelRow) => {
    const at = TIER_ORDER.indexOf(typeof m.tier === "string" ? m.tier : "");
    return at < 0 ? TIER_ORDER.length : at;
  };
  return [...models].sort(
    (a, b) =>
      tierRank(a) - tierRank(b) ||
      Number(b.default === true) - Number(a.default === true) ||
      displayName(a).localeCompare(displayName(b)),
  );
}

function familyOf(key: string): string | null {
  if (key.startsWith("parakeet-")) return "Parakeet";
  if (key.startsWith("qwen3-asr-")) return "Qwen3-ASR";
  return null;
}

// A family name, unless another installed model shares the family.
export function libraryName(model: ModelRow, all: readonly ModelRow[]): string {
  const family = familyOf(model.key);
  if (family === null) return displayName(model);
  const twin = all.some((m) => m.key !== model.key && m.installed === true && familyOf(m.key) === family);
  return twin ? displayName(model) : family;
}

export const ROLE_LINES: Readonly<Record<string, string>> = {
  "parakeet-tdt-0.6b-v3-8bit": "Default dictation model",
  "parakeet-tdt-0.6b-v3": "Full-size copy of the default, uses more memory",
  "parakeet-tdt_ctc-110m": "Lightest dictation model, English only",
  "cohere-transcribe-mlx-8bit": "Steady on long recordings",
  "cohere-transcribe-mlx-fp16": "Full-size copy of Cohere Transcribe, uses more memory",
  "qwen3-asr-1.7b-8bit": "More accurate than the default, and slower",
  "whisper-large-v3-turbo": "Faster Whisper, slightly less accurate",
  "whisper-large-v3": "Better on less common languages, best with 16 GB of memory",
  "gemma-4-e4b-it-8bit": "For computers with 24 GB of memory or more",
  "gemma-4-e2b-it-4bit": "For computers with 8 to 23 GB of memory",
  "qwen2.5-1.5b-instruct-4bit": "Test model, not used by any feature",
  "qwen3-forced-aligner-0.6b-8bit": "Word timestamps",
};

export function librarySizeLine(model: ModelRow): string {
  const size = modelSize(model, true);
  if (model.installed === true) return inUse(model) ? size : `${size} · downloaded`;
  return model.downloadable === true ? size : `${size} · Not available in the app.`;
}

export interface LibraryGroup {
  id: "speech" | "llm" | "aligners";
  title: string;
  line: string | null;
  models: ModelRow[];
}

export function libraryGroups(catalog: Catalog): LibraryGroup[] {
  return [
    { id: "speech" as const, title: "Speech to text", line: null, models: speechOrder(catalog.models) },
    { id: "llm" as const, title: "Language models", line: "Powers vocabulary suggestions.", models: catalog.llm },
    {
      id: "aligners" as const,
      title: "Word timestamps",
      line: "Word timestamps for upcoming features. No feature uses them yet.",
      models: catalog.aligners,
    },
  ].filter((group) => group.models.length > 0);
}

// The machine check, taken only in its current form.
export interface MachineCheck {
  modelKey: string | null;
  medianMs: number;
  rtf: number;
  ramGb: number | null;
  chip: string | null;
}

const positive = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v > 0;

export function parseMachineCheck(record: unknown): MachineCheck | null {
  if (!isRecord(record) || record.version !== 2) return null;
  const { rtf, median_ms, audio_s } = record;
  if (!positive(rtf) || !positive(median_ms) || !positive(audio_s) || audio_s !== 120) return null;
  return {
    modelKey: typeof record.model_key === "string" ? record.model_key : null,
    medianMs: median_ms,
    rtf,
    ramGb: typeof record.ram_gb === "number" ? Math.round(record.ram_gb) : null,
    chip: typeof record.chip === "string" ? record.chip : null,
  };
}

export function measures(check: MachineCheck, cardKey: string): boolean {
  if (cardKey === PARAKEET) return check.modelKey === PARAKEET || check.modelKey === PARAKEET_FULL;
  return check.modelKey === cardKey;
}

export function speedLine(medianMs: number): string {
  const seconds = Math.round(medianMs / 1000);
  if (seconds < 1) return "A 2 minute dictation takes less than a second on this computer.";
  if (seconds === 1) return "A 2 minute dictation takes about 1 second on this computer.";
  return `A 2 minute dictation takes about ${seconds} seconds on this computer.`;
}

export function activeKey(catalog: Catalog): string | null {
  return catalog.activeModelKey ?? catalog.models.find((m) => m.active === true)?.key ?? null;
}

export function checkAvailable(catalog: Catalog): boolean {
  const key = activeKey(catalog);
  if (key !== PARAKEET && key !== PARAKEET_FULL) return false;
  if (catalog.backendServing !== null) return catalog.backendServing;
  return catalog.models.find((m) => m.key === key)?.installed === true;
}

// The memory note that Qwen3-ASR's download shows on a small machine, or none.
export function memoryNote(ramGb: number | null): string | null {
  if (ramGb === null || !Number.isFinite(ramGb) || ramGb >= QWEN_RAM_GB) return null;
  const ram = Number.isInteger(ramGb) ? String(ramGb) : ramGb.toFixed(1);
  return (
    `This computer has ${ram} GB of memory (RAM). Qwen3-ASR uses about ${QWEN_USES_GB} GB of it while you dictate, ` +
    "so other apps may slow down. Parakeet is the better fit for this computer."
  );
}

const errorText = (error: unknown) => (typeof error === "string" ? error : JSON.stringify(error) ?? String(error));

export function alreadyDownloading(error: unknown, key: string): boolean {
  const text = errorText(error);
  return text.includes("409") && /already in progress/i.test(text) && text.includes(key);
}

export const DELETE_IN_USE = "This model is in use. Switch to a different model first, then delete it.";
export const DELETE_FAILED = "Couldn't delete this model. Try again.";
export const SWITCH_NOT_READY = "Dictation could not restart. Try again.";
export const SWITCH_FAILED = "Couldn't switch models. Try again.";

export function deleteErrorText(error: unknown): string {
  const text = errorText(error);
  return text.includes("409") && /cannot delete active model/i.test(text) ? DELETE_IN_USE : DELETE_FAILED;
}

export function switchErrorText(error: unknown): string {
  return /not ready|did not become ready|spawn/i.test(errorText(error)) ? SWITCH_NOT_READY : SWITCH_FAILED;
}

export { errorText };
