import { afterEach, describe, expect, it } from "vitest";

import { ProgressEstimator, loadSpeed, workLabel } from "../src/hud/progress";
import { WAVE_BARS, Waveform, bars } from "../src/hud/waveform";

describe("the progress estimate", () => {
  afterEach(() => localStorage.clear());

  it("learns the speed, projects between events, never passes 99 or goes back", () => {
    const e = new ProgressEstimator();
    expect(e.percent(0)).toBeNull();
    e.observe({ audio_s: 0, total_s: 10, engine_key: "base" }, 0);
    expect(e.percent(500)).toBe(0); // no speed learned yet
    e.observe({ audio_s: 4, total_s: 10, engine_key: "base" }, 1000);
    expect(loadSpeed("base")).toBe(4);
    expect(e.percent(1000)).toBe(40);
    expect(e.percent(1500)).toBe(60);
    expect(e.percent(60000)).toBe(99);
    e.observe({ audio_s: 3, total_s: 10, engine_key: "base" }, 61000); // behind the last: ignored
    expect(e.percent(61000)).toBe(99);
  });

  it("stops at the next chunk's end and keeps its floor", () => {
    localStorage.setItem("brindor.transcribeSpeed.default", "100");
    const e = new ProgressEstimator();
    e.observe({ audio_s: 0, total_s: 20, chunk: 1, chunks: 4 }, 0);
    expect(e.percent(10000)).toBe(25);
    e.observe({ audio_s: 0, total_s: 20, chunk: 9, chunks: 4 }, 10000); // no usable chunk: the whole length
    expect(e.percent(10000)).toBe(25);
  });

  it("starts a new engine key from its own memory, which survives a new estimator", () => {
    localStorage.setItem("brindor.transcribeSpeed.large", "2");
    localStorage.setItem("brindor.transcribeSpeed.broken", "-3");
    expect(loadSpeed("broken")).toBeNull();
    expect(loadSpeed("nothing")).toBeNull();
    const e = new ProgressEstimator();
    e.observe({ audio_s: 0, total_s: 10, engine_key: "large" }, 0);
    expect(e.percent(2000)).toBe(40);
    e.observe({ audio_s: 1, total_s: 10, engine_key: "small" }, 2000);
    expect(e.percent(9000)).toBe(10);
    e.observe({ audio_s: Number.NaN, total_s: 10 }, 0);
    e.observe({ audio_s: 5, total_s: 0 }, 0);
    expect(e.percent(9000)).toBe(10);
  });

  it.each([
    [false, false, 40, "Transcribing…"],
    [false, true, null, "Transcribing…"],
    [false, true, 40, "Transcribing… 40%"],
    [true, true, 0, "Transcribing with a backup model… 0%"],
  ])("labels the work bar (backup %s, slow %s, %s%%)", (backup, slow, percent, label) => {
    expect(workLabel(backup, slow, percent)).toBe(label);
  });
});

describe("the waveform", () => {
  it("rises fast, falls slowly and shifts one bar per 55 ms", () => {
    const wave = new Waveform();
    wave.setTarget(1);
    wave.step(0);
    expect(wave.levels[WAVE_BARS - 1]).toBeCloseTo(0.55);
    wave.setTarget(0);
    wave.step(16);
    expect(wave.levels[WAVE_BARS - 1]).toBeCloseTo(0.55 - 0.55 * 0.14);
    wave.step(56);
    expect(wave.levels[WAVE_BARS - 2]).toBeCloseTo(0.55 - 0.55 * 0.14);
    wave.clear();
    expect([...wave.levels].every((l) => l === 0)).toBe(true);
  });

  it("lays 14 bars across 68 x 16 points", () => {
    const levels = new Float64Array(WAVE_BARS);
    levels[0] = 1;
    const drawn = bars(levels);
    expect(drawn).toHaveLength(14);
    expect(drawn[0]).toEqual({ x: 0, y: 0, w: 3, h: 16, radius: 1.5, alpha: 1 });
    expect(drawn[13]).toEqual({ x: 65, y: 7, w: 3, h: 2, radius: 1, alpha: 0.4 });
    expect(bars(levels, 20, 16)[1].w).toBe(1.5);
  });
});
