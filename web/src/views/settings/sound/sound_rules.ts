// The Sound pane's pure rules: the level meter, which microphone the picker
// shows, and the volume state as the page keeps it.

export const METER_BLOCKS = 9;
export const PEAK_HOLD_MS = 400;

export type MeterColour = "red" | "amber" | "green";

// Lit blocks for a level from 0 to 1: its decibels from -45 dB to -3 dB over nine blocks.
export function litBlocks(level: number): number {
  if (!(level > 0)) return 0;
  const db = 20 * Math.log10(Math.min(level, 1));
  return Math.max(0, Math.min(METER_BLOCKS, Math.round(((db + 45) / 42) * METER_BLOCKS)));
}

export function meterColour(lit: number): MeterColour {
  if (lit <= 2 || lit >= METER_BLOCKS) return "red";
  return lit === 3 ? "amber" : "green";
}

// The highest count of the last 400 ms, from samples kept newest last.
export class PeakHold {
  private samples: { at: number; lit: number }[] = [];

  add(lit: number, now: number): void {
    this.samples.push({ at: now, lit });
    this.drop(now);
  }

  peak(now: number): number {
    this.drop(now);
    return this.samples.reduce((best, s) => Math.max(best, s.lit), 0);
  }

  clear(): void {
    this.samples = [];
  }

  private drop(now: number): void {
    this.samples = this.samples.filter((s) => now - s.at < PEAK_HOLD_MS);
  }
}

export interface InputDevice {
  name: string;
  is_default: boolean;
}

export interface Resolution {
  name: string;
  fallback_from: string | null;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function toDevices(reply: unknown): InputDevice[] {
  if (!Array.isArray(reply)) return [];
  return reply.filter(isObject).flatMap((d) =>
    typeof d.name === "string" && d.name !== "" ? [{ name: d.name, is_default: d.is_default === true }] : [],
  );
}

export function toResolution(reply: unknown): Resolution | null {
  if (!isObject(reply) || typeof reply.name !== "string") return null;
  return { name: reply.name, fallback_from: typeof reply.fallback_from === "string" ? reply.fallback_from : null };
}

export function sameDevices(a: readonly InputDevice[], b: readonly InputDevice[]): boolean {
  return a.length === b.length && a.every((d, i) => d.name === b[i].name && d.is_default === b[i].is_default);
}

// The picker's value ("" is "Same as system"): the saved name when it is
// empty or listed, else a listed substitute the system uses instead.
export function shownMicrophone(saved: string, devices: readonly InputDevice[], resolution: Resolution | null): string {
  const listed = (name: string) => devices.some((d) => d.name === name);
  if (saved === "" || listed(saved)) return saved;
  if (resolution?.fallback_from && listed(resolution.name)) return resolution.name;
  return "";
}

// Whether the shown choice needs the system's resolution of the saved name.
export function needsResolution(saved: string, devices: readonly InputDevice[]): boolean {
  if (saved === "") return devices.length > 0;
  return !devices.some((d) => d.name === saved);
}

export function systemEntryLabel(defaultName: string | null): string {
  return defaultName ? `Same as system (${defaultName})` : "Same as system";
}

export interface VolumeState {
  device: string | null;
  settable: boolean;
  level: number | null;
  auto: boolean;
}

export const NO_VOLUME: VolumeState = { device: null, settable: false, level: null, auto: false };

export function toVolumeState(reply: unknown): VolumeState {
  if (!isObject(reply)) return NO_VOLUME;
  const settable = reply.settable === true;
  const level = typeof reply.level === "number" && Number.isFinite(reply.level) ? Math.max(0, Math.min(1, reply.level)) : null;
  return {
    device: typeof reply.device === "string" ? reply.device : null,
    settable,
    level,
    auto: settable && reply.auto === true,
  };
}

export function sliderValue(state: VolumeState): number {
  return state.level === null ? 100 : Math.round(state.level * 100);
}
