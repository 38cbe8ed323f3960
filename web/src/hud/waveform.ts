// The recording bar's live waveform: 14 bars on a 68 x 16 canvas.
export const WAVE_WIDTH = 68;
export const WAVE_HEIGHT = 16;
export const WAVE_BARS = 14;
const GAP = 2;
const SHIFT_MS = 55;
const RISE = 0.55;
const FALL = 0.14;
const DECAY = 0.985;

export class Waveform {
  readonly levels = new Float64Array(WAVE_BARS);
  private target = 0;
  private shown = 0;
  private lastShift: number | null = null;

  setTarget(level: number): void {
    this.target = level;
  }

  // One animation frame.
  step(nowMs: number): void {
    const gap = this.target - this.shown;
    this.shown += gap * (gap > 0 ? RISE : FALL);
    this.target *= DECAY;
    if (this.lastShift === null) this.lastShift = nowMs;
    while (nowMs - this.lastShift >= SHIFT_MS) {
      this.levels.copyWithin(0, 1);
      this.lastShift += SHIFT_MS;
    }
    this.levels[WAVE_BARS - 1] = this.shown;
  }

  clear(): void {
    this.levels.fill(0);
    this.target = 0;
    this.shown = 0;
    this.lastShift = null;
  }
}

export interface Bar {
  x: number;
  y: number;
  w: number;
  h: number;
  radius: number;
  alpha: number;
}

export function bars(levels: ArrayLike<number>, width = WAVE_WIDTH, height = WAVE_HEIGHT): Bar[] {
  const w = Math.max(1.5, (width - GAP * (WAVE_BARS - 1)) / WAVE_BARS);
  const out: Bar[] = [];
  for (let i = 0; i < WAVE_BARS; i++) {
    const level = Math.min(1, Math.max(0, levels[i]));
    const h = 2 + level * (height - 2);
    out.push({ x: i * (w + GAP), y: (height - h) / 2, w, h, radius: Math.min(w, h) / 2, alpha: 0.4 + 0.6 * level });
  }
  return out;
}

export function drawBars(ctx: CanvasRenderingContext2D, levels: ArrayLike<number>, width: number, height: number): void {
  ctx.clearRect(0, 0, width, height);
  for (const bar of bars(levels, width, height)) {
    ctx.fillStyle = `rgba(232, 232, 234, ${bar.alpha})`;
    ctx.beginPath();
    if (typeof ctx.roundRect === "function") ctx.roundRect(bar.x, bar.y, bar.w, bar.h, bar.radius);
    else ctx.rect(bar.x, bar.y, bar.w, bar.h);
    ctx.fill();
  }
}
