// The developer tour of the degraded states: six states, in the user's
// appearance and then in the opposite one.
import type { Appearance } from "../../frame/appearance";
import type { DegradedKind } from "./banners";

export interface TourStep {
  kind: DegradedKind | null;
  micBlocked: boolean;
  modelMissing: boolean;
  appearance: "light" | "dark";
}

const STATES: readonly Omit<TourStep, "appearance">[] = [
  { kind: "accessibility", micBlocked: false, modelMissing: false },
  { kind: "accessibility", micBlocked: true, modelMissing: false },
  { kind: "accessibility_restart", micBlocked: false, modelMissing: false },
  { kind: "hotkey_refused", micBlocked: false, modelMissing: false },
  { kind: "microphone", micBlocked: false, modelMissing: false },
  { kind: null, micBlocked: false, modelMissing: true },
];

export function tourSteps(appearance: Appearance, systemDark: boolean): TourStep[] {
  const first: TourStep["appearance"] = appearance === "system" ? (systemDark ? "dark" : "light") : appearance;
  const second: TourStep["appearance"] = first === "dark" ? "light" : "dark";
  return [...STATES.map((s) => ({ ...s, appearance: first })), ...STATES.map((s) => ({ ...s, appearance: second }))];
}

export function tourChip(index: number, count: number): string {
  return `Tour ${index + 1} of ${count} · Space next · Esc end`;
}
