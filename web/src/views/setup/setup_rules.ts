// The setup flow's pure rules: the terms acceptance, the model row and its
// status on the Try it page, the network-message matcher and the try-it report.
import { isRecord } from "../manage/banners";
import type { Catalog, DownloadState, ModelRow } from "../manage/models/model_rules";

export const PREFERRED_MODEL = "parakeet-tdt-0.6b-v3-8bit";

export interface Acceptance {
  version: string;
}

// An acceptance counts only when it names a version.
export function toAcceptance(reply: unknown): Acceptance | null {
  if (!isRecord(reply) || typeof reply.version !== "string" || reply.version === "") return null;
  return { version: reply.version };
}

export function toHonoured(reply: unknown): string[] {
  return Array.isArray(reply) ? reply.filter((v): v is string => typeof v === "string") : [];
}

export function acceptanceStale(acceptance: Acceptance | null, current: string, honoured: readonly string[]): boolean {
  if (!acceptance) return true;
  return acceptance.version !== current && !honoured.includes(acceptance.version);
}

const CHANGES: Readonly<Record<string, readonly string[]>> = {
  "2026-11-20": [
    "Changes to these terms are now announced 30 days before they take effect, and Brindor asks you to accept them.",
    "Usage and performance statistics are off unless you turn them on, and you can turn them off at any time in Settings.",
    "Rivozuv, the optional vocabulary service, is described in its own section.",
    "Diagnostics and bug reports are sent only when you choose to send one.",
  ],
};

// The change list of the terms as dated by their first "Last updated: " line.
export function changeList(terms: string): readonly string[] {
  for (const line of terms.split("\n")) {
    const date = /^Last updated: (\d{4}-\d{2}-\d{2})$/.exec(line.trim());
    if (date) return Object.hasOwn(CHANGES, date[1]) ? CHANGES[date[1]] : [];
  }
  return [];
}

const NETWORK_PATTERNS: readonly RegExp[] = [
  /connect/i,
  /resolve/i,
  /network/i,
  /offline/i,
  /unreachable/i,
  /timed out/i,
  /timeout/i,
  /stall/i,
  /no bytes/i,
  /\bslow \(/i,
  /max retries/i,
  /nodename/i,
  /no route/i,
  /cannot find the requested files/i,
  /\berrno (8|51|61|64|65)(?![0-9])/i,
  /enotfound/i,
  /econnrefused/i,
  /econnreset/i,
  /ehostunreach/i,
];

export function looksLikeNetworkFailure(message: string): boolean {
  return NETWORK_PATTERNS.some((pattern) => pattern.test(message));
}

export function installed(row: ModelRow): boolean {
  return row.installed === true;
}

function obtainable(row: ModelRow): boolean {
  return row.installed === true || row.downloadable === true;
}

// The row setup offers: the preferred model, else the first obtainable default, else the first obtainable.
export function chooseModelRow(catalog: Catalog): ModelRow | null {
  return (
    catalog.models.find((row) => row.key === PREFERRED_MODEL) ??
    catalog.models.find((row) => row.default === true && obtainable(row)) ??
    catalog.models.find(obtainable) ??
    null
  );
}

export function backendServing(catalog: Catalog): boolean {
  if (catalog.backendServing !== null) return catalog.backendServing;
  const active = catalog.models.find((row) => row.active === true);
  return active ? active.installed === true : true;
}

// Setup chooses a model only when nothing serves and the row can be had.
export function shouldChooseModel(catalog: Catalog, row: ModelRow | null): boolean {
  return row !== null && !backendServing(catalog) && obtainable(row);
}

export type FailureKind = "network" | "download" | "service";
export type ModelStatus =
  | { kind: "ready" }
  | { kind: "downloading"; state: DownloadState }
  | { kind: "activating"; label: "Loading…" | "Preparing…" }
  | { kind: "failed"; failure: FailureKind };

export interface StatusInput {
  row: ModelRow | null;
  serving: boolean;
  download: DownloadState | undefined;
  sidecar: string | null;
  activationError: string | null;
  // The model start runs and no catalog has come yet.
  starting: boolean;
}

// The first matching row of the table wins.
export function modelStatus(input: StatusInput): ModelStatus {
  const { row, download, sidecar } = input;
  if (!row) return input.starting ? { kind: "activating", label: "Preparing…" } : { kind: "failed", failure: "service" };
  if (input.serving && sidecar !== "starting" && sidecar !== "down") return { kind: "ready" };
  if (download && (download.phase === "downloading" || download.phase === "verifying")) {
    return { kind: "downloading", state: download };
  }
  if (download?.phase === "error") {
    return { kind: "failed", failure: looksLikeNetworkFailure(download.message ?? "") ? "network" : "download" };
  }
  if (sidecar === "down" || input.activationError !== null) return { kind: "failed", failure: "service" };
  if (installed(row) || download?.phase === "done" || sidecar === "starting") {
    return { kind: "activating", label: "Loading…" };
  }
  return { kind: "failed", failure: "download" };
}

export type FirstPress = "never" | "under_5" | "5_to_10" | "10_to_30" | "over_30";

export function firstPress(ms: number | null): FirstPress {
  if (ms === null) return "never";
  if (ms < 5_000) return "under_5";
  if (ms < 10_000) return "5_to_10";
  if (ms < 30_000) return "10_to_30";
  return "over_30";
}

const CHANGED_NAMES: Readonly<Record<string, string>> = {
  fntap: "fn",
  optiondouble: "option_double",
  cmddouble: "command_double",
  controldouble: "control_double",
};

export function hotkeyChangedTo(start: string, end: string): string {
  const last = end.trim().toLowerCase();
  if (last === start.trim().toLowerCase()) return "none";
  return Object.hasOwn(CHANGED_NAMES, last) ? CHANGED_NAMES[last] : "custom";
}

export interface TryItReport {
  firstPress: FirstPress;
  hotkeyChangedTo: string;
  endedBy: "dictation" | "skip";
}
