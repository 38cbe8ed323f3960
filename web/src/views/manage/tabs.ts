// The manage window's tabs and the names outside callers may ask for.

export type TabKey = "home" | "recordings" | "stats" | "dictionary" | "snippets" | "models" | "help";
export type NavKey = TabKey | "settings";

export interface NavEntry {
  key: NavKey;
  label: string;
  group: 1 | 2;
  devOnly?: boolean;
}

export const NAV_ENTRIES: readonly NavEntry[] = [
  { key: "home", label: "Dictation", group: 1 },
  { key: "recordings", label: "Meetings", group: 1, devOnly: true },
  { key: "stats", label: "Insights", group: 1 },
  { key: "dictionary", label: "Dictionary", group: 1 },
  { key: "snippets", label: "Snippets", group: 1 },
  { key: "models", label: "Models", group: 2 },
  { key: "settings", label: "Settings", group: 2 },
  { key: "help", label: "Help", group: 2 },
];

const KNOWN_TABS: readonly TabKey[] = ["home", "stats", "dictionary", "snippets", "models", "help"];

// A name resolves to a tab to show (with the report form to focus), to a
// request the settings window answers, or to nothing.
export type Resolved =
  | { kind: "tab"; tab: TabKey; report: boolean }
  | { kind: "settings"; request: string }
  | { kind: "none" };

export function resolveTabName(name: unknown): Resolved {
  if (typeof name !== "string") return { kind: "none" };
  switch (name) {
    case "history":
      return { kind: "tab", tab: "home", report: false };
    case "trash":
      return { kind: "settings", request: "settings:trash" };
    case "metrics":
    case "insights":
      return { kind: "tab", tab: "stats", report: false };
    case "report":
      return { kind: "tab", tab: "help", report: true };
    case "recordings":
      return { kind: "tab", tab: "recordings", report: false };
    case "settings":
    case "microphone":
      return { kind: "settings", request: name };
  }
  if (name.startsWith("settings:")) return { kind: "settings", request: name };
  if ((KNOWN_TABS as readonly string[]).includes(name)) return { kind: "tab", tab: name as TabKey, report: false };
  return { kind: "none" };
}

// The tab drawn for a shown key: Meetings only while the feature is on.
export function drawnTab(shown: TabKey, recordingsOn: boolean): TabKey {
  return shown === "recordings" && !recordingsOn ? "home" : shown;
}
