// The percentage shown while a take is transcribed: projected between the
// sparse progress events from the speed learned per engine.
import { readStored, writeStored } from "../frame/storage";
import { PROGRESS_TEXTS } from "../texts/hud_texts";

export const SLOW_AFTER_MS = 5000;

export interface ProgressPayload {
  session_id?: string | null;
  engine?: string | null;
  engine_key?: string | null;
  audio_s?: number | null;
  total_s?: number | null;
  chunk?: number | null;
  chunks?: number | null;
}

const speedKey = (engine: string) => `brindor.transcribeSpeed.${engine}`;

export function loadSpeed(engine: string): number | null {
  const stored = readStored(speedKey(engine));
  if (stored === null) return null;
  const value = Number(stored);
  return Number.isFinite(value) && value > 0 ? value : null;
}

interface Observation {
  position: number;
  total: number;
  next: number;
  at: number;
}

export class ProgressEstimator {
  private engine: string | null = null;
  private speed: number | null = null;
  private last: Observation | null = null;
  private floor = 0;

  observe(payload: ProgressPayload, nowMs: number): void {
    const { audio_s: audio, total_s: total } = payload;
    if (typeof audio !== "number" || typeof total !== "number" || !Number.isFinite(audio) || !(total > 0)) return;
    const engine = typeof payload.engine_key === "string" && payload.engine_key !== "" ? payload.engine_key : "default";
    if (engine !== this.engine) {
      this.engine = engine;
      this.last = null;
      this.floor = 0;
      this.speed = loadSpeed(engine);
    }
    const position = Math.min(Math.max(audio, 0), total);
    const last = this.last;
    if (last && position < last.position) return;
    if (last && position > last.position && nowMs > last.at) {
      const rate = (position - last.position) / ((nowMs - last.at) / 1000);
      if (Number.isFinite(rate) && rate > 0) {
        this.speed = this.speed === null ? rate : (this.speed + rate) / 2;
        writeStored(speedKey(engine), String(this.speed));
      }
    }
    const { chunk, chunks } = payload;
    let next = total;
    if (typeof chunk === "number" && typeof chunks === "number" && chunk >= 1 && chunk <= chunks) {
      next = Math.min(total, position + (total - position) / (chunks - chunk + 1));
    }
    this.last = { position, total, next, at: nowMs };
  }

  percent(nowMs: number): number | null {
    const last = this.last;
    if (!last) return null;
    const seconds = Math.max(0, (nowMs - last.at) / 1000);
    const projected = Math.min(last.next, last.position + (this.speed ?? 0) * seconds);
    const value = Math.min(99, Math.max(0, Math.floor((100 * projected) / last.total)));
    this.floor = Math.max(this.floor, value);
    return this.floor;
  }
}

export function workLabel(backupEngine: boolean, slow: boolean, percent: number | null): string {
  const base = backupEngine ? PROGRESS_TEXTS.backup : PROGRESS_TEXTS.transcribing;
  return slow && percent !== null ? `${base} ${percent}%` : base;
}
