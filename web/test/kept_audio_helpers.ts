// Kept audio for the page tests: WAV files made to measure, the scheme's
// byte ranges over one, and an AudioContext whose clock the test moves.
import { vi } from "vitest";

import { PART_BYTES, type StreamContext } from "../src/frame/kept_audio_stream";

export interface WavShape {
  format: number;
  bits: number;
  channels: number;
  rate: number;
  samples: number[];  // interleaved
  extensible?: boolean;
  before?: { id: string; bytes: number }[];  // chunks between "fmt " and "data"
  dataSize?: number;  // the size field as written, when it lies
}

export function wav(shape: WavShape): Uint8Array<ArrayBuffer> {
  const width = shape.bits / 8;
  const fmtSize = shape.extensible ? 40 : 16;
  const extra = (shape.before ?? []).reduce((n, c) => n + 8 + c.bytes + (c.bytes % 2), 0);
  const dataBytes = shape.samples.length * width;
  const out = new Uint8Array(12 + 8 + fmtSize + extra + 8 + dataBytes);
  const view = new DataView(out.buffer);
  const put = (at: number, text: string) => [...text].forEach((ch, i) => (out[at + i] = ch.charCodeAt(0)));
  put(0, "RIFF");
  view.setUint32(4, out.length - 8, true);
  put(8, "WAVE");
  put(12, "fmt ");
  view.setUint32(16, fmtSize, true);
  view.setUint16(20, shape.extensible ? 0xfffe : shape.format, true);
  view.setUint16(22, shape.channels, true);
  view.setUint32(24, shape.rate, true);
  view.setUint32(28, shape.rate * shape.channels * width, true);
  view.setUint16(32, shape.channels * width, true);
  view.setUint16(34, shape.bits, true);
  if (shape.extensible) {
    view.setUint16(36, 22, true);
    view.setUint16(38, shape.bits, true);
    view.setUint16(44, shape.format, true);
  }
  let at = 20 + fmtSize;
  for (const chunk of shape.before ?? []) {
    put(at, chunk.id);
    view.setUint32(at + 4, chunk.bytes, true);
    at += 8 + chunk.bytes + (chunk.bytes % 2);
  }
  put(at, "data");
  view.setUint32(at + 4, shape.dataSize ?? dataBytes, true);
  at += 8;
  shape.samples.forEach((v, i) => {
    if (shape.format === 3) view.setFloat32(at + i * 4, v, true);
    else view.setInt16(at + i * 2, v, true);
  });
  return out;
}

// An AudioContext whose clock the test moves; sources end when it passes them.
export class FakeContext implements StreamContext {
  currentTime = 0;
  readonly destination = {} as AudioNode;
  closed = false;
  resumeFails = false;
  readonly sources: FakeSource[] = [];

  createBuffer(channels: number, length: number, rate: number): AudioBuffer {
    const planes = Array.from({ length: channels }, () => new Float32Array(length));
    return {
      numberOfChannels: channels,
      length,
      sampleRate: rate,
      duration: length / rate,
      copyToChannel: (source: Float32Array, channel: number) => planes[channel].set(source),
      getChannelData: (channel: number) => planes[channel],
    } as unknown as AudioBuffer;
  }
  createBufferSource(): AudioBufferSourceNode {
    const source = new FakeSource();
    this.sources.push(source);
    return source as unknown as AudioBufferSourceNode;
  }
  resume() {
    return this.resumeFails ? Promise.reject(new Error("not allowed")) : Promise.resolve();
  }
  close() {
    this.closed = true;
    return Promise.resolve();
  }
  // Sources still connected: the parts the page holds.
  held() {
    return this.sources.filter((s) => s.connected);
  }
  advance(seconds: number) {
    this.currentTime += seconds;
    for (const s of this.sources) {
      if (s.startedAt !== null && !s.over && s.startedAt + s.buffer!.duration <= this.currentTime) {
        s.over = true;
        s.onended?.();
      }
    }
  }
}

export class FakeSource {
  buffer: AudioBuffer | null = null;
  onended: (() => void) | null = null;
  startedAt: number | null = null;
  connected = false;
  connectedTo: unknown = null;
  stopped = false;
  over = false;
  connect(node: unknown) {
    this.connected = true;
    this.connectedTo = node;
  }
  disconnect() {
    this.connected = false;
  }
  start(when: number) {
    this.startedAt = when;
  }
  stop() {
    this.stopped = true;
  }
}

// The scheme: byte ranges of `file`, each reply at most `cap` bytes.
export function scheme(file: Uint8Array, cap = PART_BYTES) {
  const asked: string[] = [];
  let served = 0;
  const fetcher = vi.fn(async (_address: string, init?: RequestInit) => {
    const range = (init?.headers as Record<string, string>).Range;
    asked.push(range);
    const [, a, b] = /^bytes=(\d+)-(\d+)$/.exec(range)!.map(Number);
    if (a >= file.length) return new Response(null, { status: 416 });
    const last = Math.min(b, file.length - 1, a + cap - 1);
    served += last - a + 1;
    return new Response(file.slice(a, last + 1), { status: 206, headers: { "Content-Range": `bytes ${a}-${last}/${file.length}` } });
  });
  return { fetcher, asked, served: () => served };
}
