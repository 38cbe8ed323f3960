import { callCommand } from "./commands";
import { currentWindow } from "./current_window";

export type Appearance = "system" | "light" | "dark";
export const HUD_ANCHORS = ["bottom-center", "top-center", "bottom-left", "bottom-right", "top-left", "top-right"] as const;
export type HudAnchor = (typeof HUD_ANCHORS)[number];

export interface UiPrefsView {
  appearance: Appearance;
  labeling: boolean;
  hudAnchor: HudAnchor;
}

export const APPEARANCE_CHOICES: readonly { value: Appearance; label: string }[] = [
  { value: "system", label: "System" },
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
];

export const HUD_ANCHOR_CHOICES: readonly { value: HudAnchor; label: string }[] = [
  { value: "bottom-center", label: "Bottom center" },
  { value: "top-center", label: "Top center" },
  { value: "bottom-left", label: "Bottom left" },
  { value: "bottom-right", label: "Bottom right" },
  { value: "top-left", label: "Top left" },
  { value: "top-right", label: "Top right" },
];

export function toUiPrefsView(reply: unknown): UiPrefsView {
  const fields = typeof reply === "object" && reply !== null && !Array.isArray(reply) ? (reply as Record<string, unknown>) : {};
  const appearance = fields.appearance === "light" || fields.appearance === "dark" ? fields.appearance : "system";
  const anchor = (HUD_ANCHORS as readonly unknown[]).includes(fields.hud_anchor) ? (fields.hud_anchor as HudAnchor) : "bottom-center";
  return { appearance, labeling: fields.labeling === true, hudAnchor: anchor };
}

export function applyAppearance(appearance: Appearance, body: HTMLElement = document.body): void {
  const fixed = appearance === "light" || appearance === "dark";
  if (fixed) body.setAttribute("data-appearance", appearance);
  else body.removeAttribute("data-appearance");
  currentWindow.setTheme(fixed ? appearance : null).catch(() => {});
}

// Reads the preferences once now, again on every focus and on "ui_prefs_changed".
export function followAppearance(
  listen: (event: string, handler: () => void) => void,
  target: EventTarget = window,
  body: HTMLElement = document.body,
): void {
  const apply = () => {
    callCommand("get_ui_prefs").then(
      (reply) => applyAppearance(toUiPrefsView(reply).appearance, body),
      () => {},
    );
  };
  apply();
  currentWindow.onFocusChanged((focused) => focused && apply(), target);
  listen("ui_prefs_changed", apply);
}
