// The input volume of one shown device: during a drag at most one request is
// in flight and only the newest waiting value follows it; letting go sends
// the last value with release and starts a settle time in which events from
// the system are ignored, so the slider never jumps back under the hand.
import { toVolumeState, type VolumeState } from "./sound_rules";

export const SETTLE_MS = 300;

export interface VolumeHost {
  send: (level: number, release: boolean) => Promise<unknown>;
  // A failed release: read the volume again.
  reread: () => void;
  apply: (state: VolumeState) => void;
  now: () => number;
}

interface Wanted {
  level: number;
  release: boolean;
}

export class VolumeControl {
  private dragging = false;
  private drags = 0;
  private inFlight = false;
  private waiting: Wanted | null = null;
  private settleUntil = 0;
  private last = 0;

  constructor(private readonly host: VolumeHost) {}

  get isDragging(): boolean {
    return this.dragging;
  }

  begin(): void {
    if (this.dragging) return;
    this.dragging = true;
    this.drags += 1;
  }

  // A slider change: sent as part of the drag, or at once with release outside one.
  change(level: number): void {
    this.last = level;
    if (this.dragging) this.want({ level, release: false });
    else this.letGo(level);
  }

  end(): void {
    if (!this.dragging) return;
    this.dragging = false;
    this.letGo(this.last);
  }

  // Whether a "mic_volume_changed" event for `device` may replace the state.
  accepts(eventDevice: string | null, shownDevice: string | null): boolean {
    if (this.dragging || this.host.now() < this.settleUntil) return false;
    return eventDevice === shownDevice;
  }

  private letGo(level: number): void {
    this.settleUntil = this.host.now() + SETTLE_MS;
    this.want({ level, release: true });
  }

  private want(wanted: Wanted): void {
    if (this.inFlight) {
      this.waiting = wanted;
      return;
    }
    void this.run(wanted);
  }

  private async run(wanted: Wanted): Promise<void> {
    this.inFlight = true;
    const drag = this.drags;
    try {
      const reply = await this.host.send(wanted.level, wanted.release);
      if (wanted.release && !this.dragging && drag === this.drags && !this.waiting) this.host.apply(toVolumeState(reply));
    } catch (error) {
      console.warn("set_mic_volume failed:", error);
      if (wanted.release && !this.waiting) this.host.reread();
    } finally {
      this.inFlight = false;
      const next = this.waiting;
      this.waiting = null;
      if (next) void this.run(next);
    }
  }
}
