import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { AHEAD_S, PART_BYTES, parseWavHeader, streamKeptAudio, toPlanar } from "../src/frame/kept_audio_stream";
import { FakeContext, scheme, wav } from "./kept_audio_helpers";

const ADDRESS = "brindor-audio://localhost/mirror/take-1.wav";

describe("parseWavHeader", () => {
  const mono16 = { format: 1, bits: 16, channels: 1, rate: 16000, samples: [1, 2, 3, 4] };
  it.each([
    ["a failed clip (16-bit mono, 44 bytes)", wav(mono16), { encoding: "int16", channels: 1, rate: 16000, dataStart: 44, dataLength: 8, frameBytes: 2 }],
    [
      "a take (float stereo)",
      wav({ format: 3, bits: 32, channels: 2, rate: 48000, samples: [0, 0, 0, 0] }),
      { encoding: "float32", channels: 2, rate: 48000, dataStart: 44, dataLength: 16, frameBytes: 8 },
    ],
    [
      "a take of three channels (extensible, with a fact chunk)",
      wav({ format: 3, bits: 32, channels: 3, rate: 44100, samples: [0, 0, 0], extensible: true, before: [{ id: "fact", bytes: 4 }] }),
      { encoding: "float32", channels: 3, rate: 44100, dataStart: 80, dataLength: 12, frameBytes: 12 },
    ],
    [
      "another chunk of odd size before the samples",
      wav({ ...mono16, before: [{ id: "LIST", bytes: 5 }] }),
      { encoding: "int16", channels: 1, rate: 16000, dataStart: 58, dataLength: 8, frameBytes: 2 },
    ],
    [
      "a data size past the file's end (a clip's size field wraps)",
      wav({ ...mono16, dataSize: 0xffffffff }),
      { encoding: "int16", channels: 1, rate: 16000, dataStart: 44, dataLength: 8, frameBytes: 2 },
    ],
  ])("reads %s", (_name, bytes, layout) => {
    expect(parseWavHeader(bytes, bytes.length)).toEqual(layout);
  });

  it("leaves out a torn last frame and what the file does not hold", () => {
    const bytes = wav({ format: 3, bits: 32, channels: 2, rate: 48000, samples: [0, 0, 0, 0, 0, 0] });
    expect(parseWavHeader(bytes, bytes.length - 4)?.dataLength).toBe(16);
    // Only the header was read: the size says how many samples follow.
    expect(parseWavHeader(bytes.subarray(0, 44), bytes.length)?.dataLength).toBe(24);
  });

  const riff = wav(mono16);
  it.each([
    ["no RIFF", Uint8Array.from([...riff].map((b, i) => (i === 0 ? 0 : b)))],
    ["8-bit samples", wav({ format: 1, bits: 8, channels: 1, rate: 8000, samples: [] })],
    ["24-bit samples", wav({ format: 1, bits: 24, channels: 1, rate: 8000, samples: [] })],
    ["64-bit floats", wav({ format: 3, bits: 64, channels: 1, rate: 8000, samples: [] })],
    ["a compressed format", wav({ format: 2, bits: 16, channels: 1, rate: 8000, samples: [] })],
    ["no channels", wav({ format: 1, bits: 16, channels: 0, rate: 8000, samples: [] })],
    ["the samples' chunk before the format", Uint8Array.from([...riff.subarray(0, 12), ...riff.subarray(36)])],
    ["a header cut before the samples' chunk", riff.subarray(0, 40)],
  ])("refuses %s", (_name, bytes) => {
    expect(parseWavHeader(bytes, 1000)).toBeNull();
  });
});

describe("toPlanar", () => {
  it("scales 16-bit samples and splits interleaved frames by channel", () => {
    const bytes = wav({ format: 1, bits: 16, channels: 2, rate: 8000, samples: [-32768, 16384, 0, -16384, 32767, 1] });
    const planes = toPlanar(bytes.subarray(44), { encoding: "int16", channels: 2, frameBytes: 4 });
    expect(planes.map((p) => [...p])).toEqual([
      [-1, 0, 32767 / 32768],
      [0.5, -0.5, 1 / 32768],
    ]);
  });

  it("keeps float samples as they are and drops a torn frame", () => {
    const bytes = wav({ format: 3, bits: 32, channels: 2, rate: 8000, samples: [0.25, -0.75, 0.5, 1] });
    const planes = toPlanar(bytes.subarray(44, 44 + 12), { encoding: "float32", channels: 2, frameBytes: 8 });
    expect(planes.map((p) => [...p])).toEqual([[0.25], [-0.75]]);
  });
});

async function settle() {
  await vi.advanceTimersByTimeAsync(0);
  for (let i = 0; i < 20; i++) await Promise.resolve();
  await vi.advanceTimersByTimeAsync(0);
}

// Plays the clock forward in small steps, as the sound card would.
async function play(ctx: FakeContext, seconds: number, step = 0.25) {
  for (let t = 0; t < seconds; t += step) {
    ctx.advance(step);
    await vi.advanceTimersByTimeAsync(step * 1000);
    await settle();
  }
}

describe("streamKeptAudio", () => {
  let ctx: FakeContext;
  let ended: number;
  let failed: string[];

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    ctx = new FakeContext();
    ended = 0;
    failed = [];
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const start = (fetcher: (input: string, init?: RequestInit) => Promise<Response>) =>
    streamKeptAudio(ADDRESS, { fetcher, makeContext: () => ctx, onEnded: () => ended++, onFailed: (stage) => failed.push(stage) });

  // A float stereo take of `seconds` at `rate`: a ramp, so every sample is its own.
  const take = (seconds: number, rate = 8000) =>
    wav({ format: 3, bits: 32, channels: 2, rate, samples: Array.from({ length: seconds * rate * 2 }, (_, i) => (i % 1000) / 1000 - 0.5) });

  it("starts from the first part and reads no further than a few seconds ahead of the play position", async () => {
    const file = take(120);  // 7.7 MB at 64 kB/s
    const { fetcher, asked, served } = scheme(file);
    start(fetcher);
    await settle();
    expect(asked[0]).toBe("bytes=0-262143");
    expect(ctx.sources[0].startedAt).toBeGreaterThanOrEqual(0);
    const byteRate = 8000 * 8;
    const bound = (playedS: number) => (playedS + AHEAD_S) * byteRate + 2 * PART_BYTES;
    expect(served()).toBeLessThanOrEqual(bound(0));
    await play(ctx, 30);
    expect(served()).toBeLessThanOrEqual(bound(30));
    expect(served()).toBeGreaterThanOrEqual(30 * byteRate);
    // Played parts are let go: what is held covers the look-ahead, not the take.
    const heldS = ctx.held().reduce((s, src) => s + src.buffer!.duration, 0);
    expect(heldS).toBeLessThanOrEqual(AHEAD_S + 2 * (PART_BYTES / byteRate));
    expect(failed).toEqual([]);
  });

  it("plays every sample once, in order and without gaps, across parts that split frames, then ends once", async () => {
    const file = take(3, 1000);
    const layout = parseWavHeader(file, file.length)!;
    const { fetcher, asked } = scheme(file, 1001);  // parts end inside frames
    start(fetcher);
    await play(ctx, 5, 0.1);
    expect(asked.length).toBeGreaterThan(20);
    const started = ctx.sources.filter((s) => s.startedAt !== null);
    for (let i = 1; i < started.length; i++) {
      expect(started[i].startedAt).toBeCloseTo(started[i - 1].startedAt! + started[i - 1].buffer!.duration, 9);
    }
    expect(started.every((s) => s.connectedTo === ctx.destination)).toBe(true);
    const heard = (channel: number) => started.flatMap((s) => [...s.buffer!.getChannelData(channel)]);
    const planes = toPlanar(file.subarray(layout.dataStart), layout);
    expect(heard(0)).toEqual([...planes[0]]);
    expect(heard(1)).toEqual([...planes[1]]);
    expect(ended).toBe(1);
    expect(ctx.closed).toBe(true);
    await play(ctx, 1);
    expect(ended).toBe(1);
  });

  it("a part that comes late plays from now instead of in the past", async () => {
    const file = take(20);
    const { fetcher } = scheme(file);
    let hold: (() => void) | null = null;
    const slow = vi.fn(async (address: string, init?: RequestInit) => {
      if (fetcher.mock.calls.length === 1) await new Promise<void>((go) => (hold = go));
      return fetcher(address, init);
    });
    start(slow);
    await settle();
    const first = ctx.sources[0];
    ctx.advance(first.buffer!.duration + 1);  // the first part is over; the second is still on its way
    hold!();
    await settle();
    expect(ctx.sources[1].startedAt).toBeGreaterThan(ctx.currentTime);
  });

  it("stop silences the held parts, closes the context and reads nothing more", async () => {
    const file = take(60);
    const { fetcher } = scheme(file);
    const stream = start(fetcher);
    await settle();
    const before = fetcher.mock.calls.length;
    stream.stop();
    expect(ctx.sources.every((s) => s.stopped && !s.connected)).toBe(true);
    expect(ctx.closed).toBe(true);
    await play(ctx, 10);
    expect(fetcher.mock.calls.length).toBe(before);
    expect([ended, failed]).toEqual([0, []]);
  });

  const reply = (status: number, body: Uint8Array<ArrayBuffer> | null, range?: string) =>
    new Response(body, { status, headers: range ? { "Content-Range": range } : {} });

  it.each([
    ["a refusal", () => [reply(404, null)], "load"],
    ["a file that is not a WAV", () => [reply(206, new Uint8Array(64), "bytes 0-63/64")], "load"],
    ["an unreachable scheme", () => [Promise.reject(new TypeError("Load failed"))], "load"],
    ["a part from elsewhere", () => [reply(206, take(10).slice(0, 262144), "bytes 0-262143/640044"), reply(206, new Uint8Array(4), "bytes 8-11/640044")], "load"],
    ["a file that changed length", () => [reply(206, take(10).slice(0, 262144), "bytes 0-262143/640044"), reply(206, new Uint8Array(4), "bytes 262144-262147/900000")], "load"],
  ])("%s fails the load once", async (_name, replies, stage) => {
    // Past the scripted replies the take is served as it should be.
    const fetcher = vi.fn(scheme(take(10)).fetcher);
    for (const r of replies()) fetcher.mockImplementationOnce(async () => r);
    start(fetcher);
    await play(ctx, 2);
    expect(failed).toEqual([stage]);
    expect(ctx.closed).toBe(true);
    expect(ended).toBe(0);
  });

  it("a page without Web Audio fails the play, unless stopped first", async () => {
    const { fetcher } = scheme(take(10));
    const made = { fetcher, onEnded: () => ended++, onFailed: (stage: string) => failed.push(stage) };
    const none = () => {
      throw new ReferenceError("AudioContext is not defined");
    };
    streamKeptAudio(ADDRESS, { ...made, makeContext: none });
    streamKeptAudio(ADDRESS, { ...made, makeContext: none }).stop();
    await settle();
    expect(failed).toEqual(["play"]);
    expect(fetcher).not.toHaveBeenCalled();
  });

  it("a sound that may not start fails the play", async () => {
    ctx.resumeFails = true;
    start(scheme(take(10)).fetcher);
    await settle();
    expect(failed).toEqual(["play"]);
    expect(ctx.held()).toEqual([]);
  });
});
