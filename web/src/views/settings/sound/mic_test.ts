// The microphone test: record (levels to the meter), then play the take
// back; every test has a number, so the answer of a cancelled one is ignored.
import { callCommand, listenPayload, sendCommand } from "../../../frame/commands";

export type TestState = "idle" | "recording" | "playing";

export interface Player {
  play: () => Promise<void>;
  stop: () => void;
  onEnded: (done: () => void) => void;
}

// An "audio/wav" object played by an audio element; stopping releases it.
export function wavPlayer(bytes: Uint8Array): Player {
  const url = URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: "audio/wav" }));
  const audio = new Audio(url);
  return {
    play: () => audio.play(),
    stop: () => {
      audio.pause();
      audio.removeAttribute("src");
      URL.revokeObjectURL(url);
    },
    onEnded: (done) => audio.addEventListener("ended", done),
  };
}

export interface MicTestHost {
  onState: (state: TestState) => void;
  onLevel: (level: number) => void;
  makePlayer?: (bytes: Uint8Array) => Player;
}

function toBytes(reply: unknown): Uint8Array | null {
  if (reply instanceof Uint8Array) return reply;
  if (Array.isArray(reply) && reply.every((b) => typeof b === "number")) return Uint8Array.from(reply as number[]);
  return null;
}

export class MicTest {
  private state: TestState = "idle";
  private test = 0;
  private stopSent = false;
  private stopLevels: (() => void) | null = null;
  private player: Player | null = null;

  constructor(private readonly host: MicTestHost) {}

  get current(): TestState {
    return this.state;
  }

  press(): void {
    if (this.state === "idle") void this.record();
    else if (this.state === "recording") this.stopRecording();
    else this.finishPlaying(this.test);
  }

  // The pane closed, the view went inactive or the device changed.
  cancel(): void {
    this.test += 1;
    if (this.state === "recording") void sendCommand("mic_test_cancel");
    this.release();
  }

  private async record(): Promise<void> {
    const test = ++this.test;
    this.stopSent = false;
    this.stopLevels = listenPayload<number>("mic_test_level", (level) => {
      if (test === this.test && typeof level === "number") this.host.onLevel(level);
    });
    this.set("recording");
    let reply: unknown;
    try {
      reply = await callCommand("mic_test_record");
    } catch (error) {
      console.warn("mic_test_record failed:", error);
      if (test === this.test) this.release();
      return;
    }
    if (test !== this.test) return;
    this.stopListening();
    const bytes = toBytes(reply);
    if (!bytes) {
      this.release();
      return;
    }
    const player = (this.host.makePlayer ?? wavPlayer)(bytes);
    this.player = player;
    player.onEnded(() => this.finishPlaying(test));
    this.set("playing");
    player.play().catch((error) => {
      console.warn("mic test playback refused:", error);
      this.finishPlaying(test);
    });
  }

  private stopRecording(): void {
    if (this.stopSent) return;
    this.stopSent = true;
    void sendCommand("mic_test_stop");
  }

  private finishPlaying(test: number): void {
    if (test !== this.test || this.state !== "playing") return;
    this.release();
  }

  private release(): void {
    this.stopListening();
    this.player?.stop();
    this.player = null;
    this.set("idle");
  }

  private stopListening(): void {
    this.stopLevels?.();
    this.stopLevels = null;
  }

  private set(state: TestState): void {
    if (this.state === state) return;
    this.state = state;
    this.host.onState(state);
  }
}
