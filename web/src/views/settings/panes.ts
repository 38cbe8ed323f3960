// The settings view's panes and addressable sections, which pane an address
// or a request opens, and the window's size rule.

export const SETTINGS_WINDOW = {
  label: "settings",
  paneEvent: "settings_pane",
  width: 880,
  height: 728,
  minWidth: 880,
  maxWidth: 880,
  minHeight: 728,
  screenShare: 0.9,
  showFallbackMs: 1500,
} as const;

export const PANES = [
  { id: "general", title: "General" },
  { id: "shortcuts", title: "Shortcuts" },
  { id: "appearance", title: "Appearance" },
  { id: "sound", title: "Sound" },
  { id: "privacy", title: "Privacy" },
  { id: "rivozuv", title: "Rivozuv" },
  { id: "advanced", title: "Advanced" },
  { id: "trash", title: "Recently deleted" },
  { id: "about", title: "About" },
] as const;

export type PaneId = (typeof PANES)[number]["id"];

export const SECTIONS = {
  controls: { title: "Hotkeys", pane: "shortcuts" },
  microphone: { title: "Microphone", pane: "sound" },
  model: { title: "Dictation model", pane: "general" },
  storage: { title: "Storage", pane: "privacy" },
  appearance: { title: "Appearance", pane: "appearance" },
  usage: { title: "Usage statistics", pane: "privacy" },
  advanced: { title: "Advanced", pane: "advanced" },
  startup: { title: "Startup", pane: "general" },
} as const satisfies Record<string, { title: string; pane: PaneId }>;

export type SectionId = keyof typeof SECTIONS;

// The status anchors each pane draws a card for; a status line anchored
// elsewhere is drawn at the foot of the shown pane.
export const PANE_ANCHORS: Record<PaneId, readonly string[]> = {
  general: ["top", "model", "startup"],
  shortcuts: ["controls"],
  appearance: ["appearance"],
  sound: ["sounds", "microphone"],
  privacy: ["storage", "usage"],
  rivozuv: ["rivozuv"],
  advanced: ["advanced"],
  trash: [],
  about: [],
};

export function isPane(name: string): name is PaneId {
  return PANES.some((pane) => pane.id === name);
}

export function paneTitle(pane: PaneId): string {
  return PANES.find((p) => p.id === pane)?.title ?? pane;
}

const MICROPHONE_NAMES = new Set(["sound.microphone", "microphone"]);

export interface FirstPane {
  pane: PaneId;
  // The microphone highlight runs once the pane is drawn.
  microphone: boolean;
}

// The pane a name opens, or null for a name no pane or section knows.
export function paneNamed(name: string): PaneId | null {
  if (MICROPHONE_NAMES.has(name) || name === "sounds") return "sound";
  if (isPane(name)) return name;
  if (name in SECTIONS) return SECTIONS[name as SectionId].pane;
  return null;
}

// From the address: the audit build's section wins over the pane.
export function firstPane(params: URLSearchParams): FirstPane {
  const audit = params.get("auditSection");
  const requested = params.get("pane");
  const name = audit ?? requested;
  if (name === null) return { pane: "general", microphone: false };
  return {
    pane: paneNamed(name) ?? "general",
    microphone: audit === null && MICROPHONE_NAMES.has(name),
  };
}

export type PaneRequest = { kind: "microphone" } | { kind: "pane"; pane: PaneId } | { kind: "ignored" };

// A "settings_pane" request: the microphone names raise the highlight,
// a pane (or "sounds") is selected, anything else is ignored.
export function paneRequest(name: unknown): PaneRequest {
  if (typeof name !== "string") return { kind: "ignored" };
  if (MICROPHONE_NAMES.has(name)) return { kind: "microphone" };
  if (name === "sounds") return { kind: "pane", pane: "sound" };
  if (isPane(name)) return { kind: "pane", pane: name };
  return { kind: "ignored" };
}

export type RivozuvEngine = "cloud" | "local" | null;

// Listed for the cloud engine, or in developer builds on a machine of 8 GB or more.
export function rivozuvAvailable(dev: boolean, engine: RivozuvEngine, memoryGb: number | null): boolean {
  const cloud = engine === "cloud";
  return (dev || cloud) && (cloud || (memoryGb !== null && memoryGb >= 8));
}

// The pane drawn for the selected one: Rivozuv falls back to General while unavailable.
export function shownPane(selected: PaneId, rivozuv: boolean): PaneId {
  return selected === "rivozuv" && !rivozuv ? "general" : selected;
}

// The window's height for a monitor height in points (unknown: the default).
export function fitHeight(monitorHeight: number | null): number {
  const { height, minHeight, screenShare } = SETTINGS_WINDOW;
  if (monitorHeight === null || !Number.isFinite(monitorHeight) || monitorHeight <= 0) return Math.max(minHeight, height);
  return Math.max(minHeight, Math.min(height, Math.floor(monitorHeight * screenShare)));
}
