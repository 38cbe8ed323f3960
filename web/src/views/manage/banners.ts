// The status banners of the manage window: which kinds are current, and what each says.

export const DEGRADED_KINDS = ["accessibility", "accessibility_restart", "hotkey_refused", "microphone"] as const;
export type DegradedKind = (typeof DEGRADED_KINDS)[number];
export const BANNER_ORDER = [...DEGRADED_KINDS, "model", "model_downloading"] as const;
export type BannerKind = (typeof BANNER_ORDER)[number];

export function toDegradedKind(value: unknown): DegradedKind | null {
  return (DEGRADED_KINDS as readonly unknown[]).includes(value) ? (value as DegradedKind) : null;
}

// The kinds whose banner also asks about the microphone.
export function asksMicrophone(kind: DegradedKind | null): boolean {
  return kind === "accessibility" || kind === "accessibility_restart" || kind === "hotkey_refused";
}

export function microphoneBlocked(answer: unknown): boolean {
  return answer === "denied" || answer === "restricted";
}

// What a catalog reply says for the banners: null `missing` when the reply has no list.
export interface CatalogFacts {
  missing: boolean | null;
  keys: string[];
}

export function catalogFacts(reply: unknown): CatalogFacts {
  const models = isRecord(reply) ? reply.models : undefined;
  if (!Array.isArray(models)) return { missing: null, keys: [] };
  const rows = models.filter(isRecord);
  return {
    missing: !rows.some((row) => row.installed === true),
    keys: rows.map((row) => row.key).filter((key): key is string => typeof key === "string"),
  };
}

// Model downloads in flight by key: the percentage, or null without one.
export type InFlight = ReadonlyMap<string, number | null>;

export function applyProgress(map: InFlight, event: unknown): Map<string, number | null> {
  const next = new Map(map);
  if (!isRecord(event) || typeof event.key !== "string") return next;
  if (event.phase === "downloading" || event.phase === "verifying") {
    next.set(event.key, typeof event.pct === "number" ? event.pct : null);
  } else {
    next.delete(event.key);
  }
  return next;
}

// The snapshot fills in only keys no event has named.
export function applySnapshot(map: InFlight, rows: unknown, named: ReadonlySet<string>): Map<string, number | null> {
  let next = new Map(map);
  if (!Array.isArray(rows)) return next;
  for (const row of rows) {
    if (isRecord(row) && typeof row.key === "string" && !named.has(row.key)) next = applyProgress(next, row);
  }
  return next;
}

export interface BannerInputs {
  degraded: DegradedKind | null;
  micBlocked: boolean;
  modelMissing: boolean | null;
  keys: readonly string[];
  inFlight: InFlight;
}

// The first catalog key with a download in flight, with its percentage.
export function downloadingModel(keys: readonly string[], inFlight: InFlight): { key: string; pct: number | null } | null {
  const key = keys.find((k) => inFlight.has(k));
  return key === undefined ? null : { key, pct: inFlight.get(key) ?? null };
}

export function currentKinds(inputs: BannerInputs): BannerKind[] {
  const kinds = new Set<BannerKind>();
  if (inputs.degraded) kinds.add(inputs.degraded);
  if (inputs.micBlocked && asksMicrophone(inputs.degraded)) kinds.add("microphone");
  if (inputs.modelMissing === true && kinds.size === 0) {
    kinds.add(downloadingModel(inputs.keys, inputs.inFlight) ? "model_downloading" : "model");
  }
  return BANNER_ORDER.filter((kind) => kinds.has(kind));
}

// A dismissal lasts while its kind stays current.
export function keptDismissals(dismissed: readonly BannerKind[], current: readonly BannerKind[]): BannerKind[] {
  return dismissed.filter((kind) => current.includes(kind));
}

export type BannerAction = "open_models" | "relaunch";

export interface BannerText {
  headline: string;
  body: string | null;
  tone: "bad" | "calm";
  action: { label: string; does: BannerAction };
  steps: readonly string[];
}

export const HOW_TO_GRANT = "How to grant it";
export const RELAUNCH_FAILED = "Brindor could not relaunch itself. Choose Quit from the Brindor icon in the panel's tray, then open Brindor again.";

const RELAUNCH = { label: "Relaunch Brindor", does: "relaunch" } as const;
const OPEN_MODELS = { label: "Open Models", does: "open_models" } as const;

export function downloadingHeadline(pct: number | null): string {
  const base = "Your dictation model is still downloading";
  if (pct === null || !Number.isFinite(pct)) return base;
  return `${base}, ${Math.round(Math.min(100, Math.max(0, pct)))}%`;
}

export function bannerText(kind: BannerKind, pct: number | null): BannerText {
  switch (kind) {
    case "accessibility":
      return {
        headline: "Accessibility permission needed",
        body: "Brindor reads the hotkey and pastes through the X server, and this session has none.",
        tone: "bad",
        action: RELAUNCH,
        steps: ["Sign out, then sign in to an X11 session, not one with Wayland alone.", "Open Brindor again."],
      };
    case "accessibility_restart":
      return { headline: "The hotkey could not start. Relaunch Brindor to try again.", body: null, tone: "bad", action: RELAUNCH, steps: [] };
    case "hotkey_refused":
      return {
        headline: "The hotkey stopped responding. Relaunch Brindor to turn it back on.",
        body: null,
        tone: "bad",
        action: RELAUNCH,
        steps: [],
      };
    case "microphone":
      return {
        headline: "Microphone access needed",
        body: null,
        tone: "bad",
        action: RELAUNCH,
        steps: [
          "Brindor records from PulseAudio's input: in your desktop's sound settings, check that the microphone is not muted.",
          "Then relaunch Brindor.",
        ],
      };
    case "model":
      return { headline: "No dictation model installed", body: "Download one to start dictating.", tone: "bad", action: OPEN_MODELS, steps: [] };
    case "model_downloading":
      return {
        headline: downloadingHeadline(pct),
        body: "Dictation will work as soon as it is ready.",
        tone: "calm",
        action: OPEN_MODELS,
        steps: [],
      };
  }
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
