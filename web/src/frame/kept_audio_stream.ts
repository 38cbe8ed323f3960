// Kept audio played as a stream. The window's media element loads only
// http(s), blob and file addresses, and reading a long take whole before it
// plays would hold all of it in the page; so the kept-audio scheme's byte
// ranges are read a few seconds ahead of the play position into Web Audio,
// and each part is let go once it has played.
import { OK, PARTIAL, partOf } from "./kept_audio_source";

type Fetcher = (input: string, init?: RequestInit) => Promise<Response>;

export type SampleEncoding = "int16" | "float32";

export interface WavLayout {
  encoding: SampleEncoding;
  channels: number;
  rate: number;
  // Byte offset of the first sample in the file.
  dataStart: number;
  // Bytes of samples: whole frames, no further than the file goes.
  dataLength: number;
  frameBytes: number;
}

const FORMAT_PCM = 1;
const FORMAT_FLOAT = 3;
const FORMAT_EXTENSIBLE = 0xfffe;
// Web Audio's own limit on a buffer's channels.
const MAX_CHANNELS = 32;

function tag(bytes: Uint8Array, at: number): string {
  return String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
}

interface Format {
  encoding: SampleEncoding;
  channels: number;
  rate: number;
  frameBytes: number;
}

function formatOf(view: DataView, at: number, size: number): Format | null {
  if (size < 16) return null;
  let code = view.getUint16(at, true);
  const channels = view.getUint16(at + 2, true);
  const rate = view.getUint32(at + 4, true);
  const frameBytes = view.getUint16(at + 12, true);
  const bits = view.getUint16(at + 14, true);
  if (code === FORMAT_EXTENSIBLE) {
    if (size < 26) return null;
    code = view.getUint16(at + 24, true);  // the sub-format's leading code
  }
  const encoding = code === FORMAT_PCM && bits === 16 ? "int16" : code === FORMAT_FLOAT && bits === 32 ? "float32" : null;
  if (!encoding || channels < 1 || channels > MAX_CHANNELS || rate < 1) return null;
  if (frameBytes !== channels * (bits / 8)) return null;
  return { encoding, channels, rate, frameBytes };
}

// The layout of a RIFF/WAVE file of `fileSize` bytes from its first bytes:
// null when they are no WAV this player reads (16-bit integer or 32-bit float
// samples), or when the samples start past them.
export function parseWavHeader(bytes: Uint8Array, fileSize: number): WavLayout | null {
  if (bytes.length < 12 || tag(bytes, 0) !== "RIFF" || tag(bytes, 8) !== "WAVE") return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let format: Format | null = null;
  for (let at = 12; at + 8 <= bytes.length; ) {
    const id = tag(bytes, at);
    const size = view.getUint32(at + 4, true);
    const body = at + 8;
    if (id === "fmt ") {
      if (body + size > bytes.length) return null;
      format = formatOf(view, body, size);
      if (!format) return null;
    } else if (id === "data") {
      if (!format) return null;
      const present = Math.max(0, Math.min(size, fileSize - body));
      return { ...format, dataStart: body, dataLength: present - (present % format.frameBytes) };
    }
    at = body + size + (size % 2);
  }
  return null;
}

// Interleaved samples (whole frames) as one Float32Array per channel.
export function toPlanar(bytes: Uint8Array, layout: Pick<WavLayout, "encoding" | "channels" | "frameBytes">): Float32Array<ArrayBuffer>[] {
  const frames = Math.floor(bytes.length / layout.frameBytes);
  const view = new DataView(bytes.buffer, bytes.byteOffset, frames * layout.frameBytes);
  const planes = Array.from({ length: layout.channels }, () => new Float32Array(frames));
  const width = layout.encoding === "int16" ? 2 : 4;
  for (let f = 0, at = 0; f < frames; f++) {
    for (let c = 0; c < layout.channels; c++, at += width) {
      planes[c][f] = layout.encoding === "int16" ? view.getInt16(at, true) / 32768 : view.getFloat32(at, true);
    }
  }
  return planes;
}

// What of an AudioContext the stream uses; tests give their own.
export interface StreamContext {
  readonly currentTime: number;
  readonly destination: AudioNode;
  createBuffer(channels: number, length: number, rate: number): AudioBuffer;
  createBufferSource(): AudioBufferSourceNode;
  resume(): Promise<void>;
  close(): Promise<void>;
}

export interface StreamOptions {
  // Called once when the last part has played.
  onEnded: () => void;
  // Called once when a part cannot be read ("load") or the sound cannot start ("play").
  onFailed: (stage: "load" | "play") => void;
  fetcher?: Fetcher;
  makeContext?: () => StreamContext;
}

export interface KeptStream {
  // Silences the sound now and lets everything go; no callback follows.
  stop(): void;
}

// The first part is small so the sound starts at once; later ones are as
// large as the scheme gives (1 MiB).
export const FIRST_PART_BYTES = 256 * 1024;
export const PART_BYTES = 1024 * 1024;
// Sound scheduled at least this far ahead of the play position, in seconds.
export const AHEAD_S = 4;
// A part scheduled after the play position passed its slot starts this late.
const START_MARGIN_S = 0.05;
const PUMP_MS = 250;

class LoadError extends Error {}

// Bytes `from` to `to` (inclusive) or fewer, as the reply gave them, with the file's size.
async function readPart(fetcher: Fetcher, address: string, from: number, to: number, signal: AbortSignal) {
  const reply = await fetcher(address, { signal, headers: { Range: `bytes=${from}-${to}` } });
  const body = new Uint8Array(await reply.arrayBuffer());
  if (reply.status === OK && from === 0) return { bytes: body, total: body.length };
  const part = reply.status === PARTIAL ? partOf(reply) : null;
  if (!part || part.first !== from || part.last > to || body.length !== part.last - part.first + 1) {
    throw new LoadError(`kept audio: ${address} answered ${reply.status} for the bytes from ${from}`);
  }
  return { bytes: body, total: part.total };
}

function defaultContext(): StreamContext {
  return new AudioContext();
}

class Stream implements KeptStream {
  private readonly ctx: StreamContext;
  private readonly abort = new AbortController();
  private readonly fetcher: Fetcher;
  private readonly live = new Set<AudioBufferSourceNode>();
  private layout: WavLayout | null = null;
  private total = 0;
  private next = 0;  // the next file byte to ask for
  private carry = new Uint8Array(0);  // a torn frame at the end of the last part
  private at = 0;  // where the next part's sound starts, in context time
  private reading = false;
  private done = false;
  private timer: ReturnType<typeof setInterval> | null = null;

  constructor(
    private readonly address: string,
    private readonly options: StreamOptions,
  ) {
    this.fetcher = options.fetcher ?? ((input, init) => fetch(input, init));
    this.ctx = (options.makeContext ?? defaultContext)();
  }

  start() {
    // The first part is on its way while the sound card wakes.
    void this.readNext();
    this.ctx.resume().then(undefined, () => this.fail("play"));
    this.timer = setInterval(() => this.pump(), PUMP_MS);
  }

  stop() {
    if (this.done) return;
    this.finish();
  }

  private finish() {
    this.done = true;
    this.abort.abort();
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    for (const source of this.live) {
      source.onended = null;
      try {
        source.stop();
      } catch {
        // Never started or already over.
      }
      source.disconnect();
    }
    this.live.clear();
    this.carry = new Uint8Array(0);
    this.ctx.close().then(undefined, () => {});
  }

  private fail(stage: "load" | "play") {
    if (this.done) return;
    this.finish();
    this.options.onFailed(stage);
  }

  private get end(): number {
    return this.layout ? this.layout.dataStart + this.layout.dataLength : this.total;
  }

  private pump() {
    if (this.done) return;
    if (this.layout && this.next >= this.end && this.live.size === 0) {
      this.finish();
      this.options.onEnded();
      return;
    }
    if (!this.reading && (!this.layout || this.next < this.end) && this.at - this.ctx.currentTime < AHEAD_S) {
      void this.readNext();
    }
  }

  private async readNext() {
    this.reading = true;
    const from = this.next;
    const to = this.layout ? Math.min(this.end, from + PART_BYTES) - 1 : FIRST_PART_BYTES - 1;
    let part: { bytes: Uint8Array; total: number };
    try {
      part = await readPart(this.fetcher, this.address, from, to, this.abort.signal);
    } catch (error) {
      if (!this.done) console.warn("kept audio:", error);
      this.fail("load");
      return;
    }
    if (this.done) return;
    this.reading = false;
    if (this.layout ? part.total !== this.total : !this.begin(part.bytes, part.total)) {
      this.fail("load");
      return;
    }
    const layout = this.layout!;
    const start = Math.max(from, layout.dataStart);
    const stop = Math.min(from + part.bytes.length, this.end);
    this.next = from + part.bytes.length;
    if (stop > start) this.schedule(part.bytes.subarray(start - from, stop - from));
    this.pump();
  }

  private begin(bytes: Uint8Array, total: number): boolean {
    this.total = total;
    this.layout = parseWavHeader(bytes, total);
    if (!this.layout) return false;
    this.at = this.ctx.currentTime + START_MARGIN_S;
    return true;
  }

  private schedule(samples: Uint8Array) {
    const layout = this.layout!;
    let bytes = samples;
    if (this.carry.length > 0) {
      bytes = new Uint8Array(this.carry.length + samples.length);
      bytes.set(this.carry);
      bytes.set(samples, this.carry.length);
    }
    const whole = bytes.length - (bytes.length % layout.frameBytes);
    this.carry = bytes.slice(whole);
    if (whole === 0) return;
    const planes = toPlanar(bytes.subarray(0, whole), layout);
    const buffer = this.ctx.createBuffer(layout.channels, planes[0].length, layout.rate);
    planes.forEach((plane, channel) => buffer.copyToChannel(plane, channel));
    const source = this.ctx.createBufferSource();
    source.buffer = buffer;
    source.connect(this.ctx.destination);
    source.onended = () => {
      source.disconnect();
      this.live.delete(source);
      this.pump();
    };
    // A part that comes too late for its slot plays a little after now.
    this.at = Math.max(this.at, this.ctx.currentTime + START_MARGIN_S);
    source.start(this.at);
    this.at += buffer.duration;
    this.live.add(source);
  }
}

let soundPrepared = false;

// Loads the page's media stack ahead of a first play, once: a web process
// reads the system's list of media plugins only on its first media call, and
// on a fresh profile that takes longer than a click should wait.
export function prepareSound(): void {
  if (soundPrepared || typeof document === "undefined") return;
  soundPrepared = true;
  setTimeout(() => void document.createElement("audio").canPlayType("audio/wav"), 0);
}

// Starts the kept audio at `address` playing; call it from the user's click.
export function streamKeptAudio(address: string, options: StreamOptions): KeptStream {
  let stream: Stream;
  try {
    stream = new Stream(address, options);
  } catch (error) {
    // No sound card, or no Web Audio: the play fails as a refused play does.
    console.warn("kept audio:", error);
    let stopped = false;
    void Promise.resolve().then(() => stopped || options.onFailed("play"));
    return { stop: () => void (stopped = true) };
  }
  stream.start();
  return stream;
}
