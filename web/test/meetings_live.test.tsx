import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeEach, describe, expect, it } from "vitest";

import { createMockBridge, setBridge, type MockBridge, type MockCommand } from "../src/bridge";
import { LiveView } from "../src/views/manage/meetings/live/LiveView";
import type { LiveState, LiveStreamState } from "../src/views/manage/meetings/shared";
import { usePage } from "./support/page";

const stream = (id: "input" | "output", over: Partial<LiveStreamState> = {}): LiveStreamState => ({
  id,
  running: true,
  muted: false,
  silent: false,
  left: false,
  never_connected: false,
  ...over,
});
const state = (over: Partial<LiveState> = {}): LiveState => ({
  id: "m1",
  kind: "video_call",
  elapsed_ms: 65_000,
  streams: [stream("input"), stream("output")],
  bookmarks: 0,
  ...over,
});
const coded = (code: string, detail = "") => {
  throw { code, detail };
};

describe("the live meeting view", () => {
  const page = usePage({ fake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"], now: new Date(2026, 11, 27, 15, 0), restoreMocks: false });
  const { settle } = page;
  let mock: MockBridge;
  let stopped: unknown[];

  beforeEach(() => {
    stopped = [];
  });

  const $ = (selector: string) => page.root.querySelector(selector) as HTMLElement | null;
  const all = (selector: string) => [...page.root.querySelectorAll(selector)] as HTMLElement[];
  const calls = (command: string) => mock.calls.filter((c) => c.command === command);
  const button = (text: string) => all("button").find((b) => b.textContent === text) as HTMLButtonElement | undefined;
  const click = async (el: Element | null | undefined) => {
    await act(() => {
      (el as HTMLElement).click();
    });
    await settle();
  };
  const emit = async (event: string, payload: unknown) => {
    await act(() => mock.emit(event, payload));
    await settle();
  };
  const lit = (streamId: string) => Number($(`.live-meter-row[data-stream=${streamId}] [role=meter]`)?.getAttribute("aria-valuenow"));
  const word = (streamId: string) => $(`.live-meter-row[data-stream=${streamId}] .live-meter-word`)?.textContent;

  async function draw(live: LiveState, commands: Record<string, MockCommand> = {}) {
    mock = createMockBridge({
      recordings_inputs: () => ({ devices: [{ name: "USB Mic", is_default: true }], current: "USB Mic", wanted: null }),
      recordings_get_input: () => "USB Mic",
      recordings_get_bookmarks: () => ({ bookmarks: [] }),
      recordings_get_transcript: () => null,
      ...commands,
    });
    setBridge(mock);
    await act(() => render(<LiveView live={live} onStopped={(s) => stopped.push(s)} />, page.root));
    await settle();
  }

  it("runs the clock from the state's time plus the wall time since it came", async () => {
    await draw(state());
    expect($(".live-time")?.textContent).toBe("01:05");
    expect($(".live-kind")?.textContent).toBe("Video call");
    await settle(2_500);
    expect($(".live-time")?.textContent).toBe("01:07");
  });

  it("lights the meters from this recording's levels, none when muted", async () => {
    await draw(state({ streams: [stream("input"), stream("output", { muted: true })] }));
    expect(all(".live-meter-row").map((r) => r.dataset.stream)).toEqual(["input", "output"]);
    await emit("recordings_levels", { id: "m1", input: 0.05, output: 0.99 });
    expect(lit("input")).toBe(1);
    expect(lit("output")).toBe(0);
    expect(word("output")).toBe("Muted");
    expect(all(".live-meter-row[data-stream=input] .live-bar-lit").length).toBe(1);
    await emit("recordings_levels", { id: "other", input: 0.99, output: 0.99 });
    expect(lit("input")).toBe(1);
    await emit("recordings_levels", { id: "m1", input: 0.99, output: null });
    expect(lit("input")).toBe(9);
  });

  it("muting a silent output removes its warning and shows Muted; one request per button", async () => {
    let answer: (v: unknown) => void = () => {};
    await draw(state(), { recordings_set_muted: () => new Promise((r) => (answer = r)) });
    await emit("recordings_silence", { id: "m1", stream: "output", silent: true });
    expect(word("output")).toBe("Silent");
    expect($(".live-no-sound .live-warning-title")?.textContent).toBe("Brindor is not receiving sound from your computer");
    expect($(".live-no-sound .live-warning-line")?.textContent).toBe(
      "Your microphone is still recording. Check that Brindor is allowed under System Audio Recording Only",
    );
    const mute = button("Mute Output")!;
    await click(mute);
    await click(mute);
    expect(calls("recordings_set_muted").map((c) => c.args)).toEqual([{ stream: "output", muted: true }]);
    answer(state({ streams: [stream("input"), stream("output", { muted: true, silent: true })] }));
    await settle();
    expect($(".live-no-sound")).toBeNull();
    expect(word("output")).toBe("Muted");
    expect(button("Mute Output")?.getAttribute("aria-pressed")).toBe("true");
  });

  it("a failed mute keeps the state and shows its text", async () => {
    await draw(state(), { recordings_set_muted: () => coded("not_built") });
    await click(button("Mute Input"));
    expect(word("input")).toBe("Recording");
    expect($(".live-meter-error")?.textContent).toBe("This part of Meetings is not built yet");
  });

  it("names an unplugged microphone during a call, and one that never connected", async () => {
    await draw(state({ streams: [stream("input", { left: true }), stream("output")] }));
    expect($(".live-mic-gone")?.textContent).toBe(
      "USB Mic disconnected. Your voice is no longer being recorded. The call still is.",
    );
    render(null, page.root);
    await draw(state({ kind: "in_person", streams: [stream("input", { left: true, never_connected: true })] }), {
      recordings_get_input: () => "",
    });
    expect($(".live-mic-gone")?.textContent).toBe("Unable to connect to your microphone. Please select another microphone.");
  });

  it("a failed stop keeps the view with its text; a stop reports the summary", async () => {
    let fail = true;
    await draw(state(), { recordings_stop: () => (fail ? coded("failed", "io") : { id: "m1" }) });
    await click(button("Stop"));
    expect($(".live-error")?.textContent).toBe("That did not work. Try again");
    expect(stopped).toEqual([]);
    expect(button("Stop")?.disabled).toBe(false);
    fail = false;
    await click(button("Stop"));
    expect(stopped).toEqual([{ id: "m1" }]);
  });

  it("two quick Bookmark presses open a note window and then start the note", async () => {
    await draw(state(), { recordings_bookmark_press: () => ({ kind: "added" }) });
    expect($(".live-bookmark-count")?.textContent).toBe("No bookmarks");
    await click(button("Bookmark"));
    await emit("recordings_note_state", { id: "m1", bookmark_id: "b1", state: "window_open", window_left_ms: 10_000 });
    expect($(".live-note")?.textContent).toBe("Press again to add a note");
    await click(button("Bookmark"));
    await emit("recordings_note_state", { id: "m1", bookmark_id: "b1", state: "recording", window_left_ms: 0 });
    expect($(".live-note")?.textContent).toBe("Recording your note. Press again to end it");
    expect(calls("recordings_bookmark_press").length).toBe(2);
    await emit("recordings_note_state", { id: "m1", bookmark_id: "b1", state: "saved", window_left_ms: 0 });
    await emit("recordings_note_state", { id: "m1", bookmark_id: "b0", state: "closed", window_left_ms: 0 });
    expect($(".live-note")?.textContent).toBe("Note saved");
  });

  it("counts the larger of the state's bookmarks and those read, reading again on a change", async () => {
    let read = 0;
    await draw(state({ bookmarks: 2 }), {
      recordings_get_bookmarks: () => ({ bookmarks: Array.from({ length: read }, (_, i) => ({ id: `b${i}` })) }),
    });
    expect($(".live-bookmark-count")?.textContent).toBe("2 bookmarks");
    read = 3;
    await emit("recordings_bookmarks_changed", { id: "m1" });
    expect($(".live-bookmark-count")?.textContent).toBe("3 bookmarks");
  });

  it("a failed Bookmark press shows its text", async () => {
    await draw(state(), { recordings_bookmark_press: () => coded("not_built") });
    await click(button("Bookmark"));
    expect($(".live-bookmark-error")?.textContent).toBe("This part of Meetings is not built yet");
  });

  it("previews the last lines with their age, keeping them when a read fails", async () => {
    let transcript: () => unknown = () => null;
    await draw(state(), { recordings_get_transcript: () => transcript() });
    expect($(".live-preview-empty")?.textContent).toBe("The first words appear in about half a minute");
    transcript = () => ({
      revision: 1,
      speakers: [{ id: "sp1", kind: "stream", stream: "input" }],
      segments: [1, 2, 3, 4, 5].map((n) => ({ id: `s${n}`, speaker: "sp1", text: `line <i>${n}</i>`, hidden: null })),
    });
    await emit("recordings_transcript_changed", { id: "m1", revision: 1 });
    expect(all(".live-preview-text").map((e) => e.textContent)).toEqual([2, 3, 4, 5].map((n) => `line <i>${n}</i>`));
    expect($(".live-preview-speaker")?.textContent).toBe("You");
    expect($(".live-preview-age")?.textContent).toBe("Updated just now");
    await settle(5_000);
    expect($(".live-preview-age")?.textContent).toBe("Updated 5 s ago");
    transcript = () => coded("failed", "io");
    await emit("recordings_transcript_changed", { id: "m1", revision: 2 });
    expect(all(".live-preview-text").length).toBe(4);
  });

  it("shows the picker after its first answer, reads it 500 ms after the last device change, and saves a choice", async () => {
    let inputs: () => unknown = () => new Promise(() => {});
    await draw(state(), {
      recordings_inputs: () => inputs(),
      recordings_set_input: () => null,
    });
    expect($(".live-picker")).toBeNull();
    inputs = () => ({ devices: [{ name: "Built-in", is_default: true }, { name: "USB Mic", is_default: false }], current: "USB Mic", wanted: null });
    const before = calls("recordings_inputs").length;
    await emit("audio_devices_changed", null);
    await settle(300);
    await emit("audio_devices_changed", null);
    await settle(499);
    expect(calls("recordings_inputs").length).toBe(before);
    await settle(1);
    expect(calls("recordings_inputs").length).toBe(before + 1);
    const select = $(".live-picker select") as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual(["Same as system (Built-in)", "Built-in", "USB Mic"]);
    expect(select.value).toBe("USB Mic");
    select.value = "";
    await act(() => {
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await settle();
    expect(calls("recordings_set_input")[0].args).toEqual({ name: "" });
    expect($(".live-recording-on")?.textContent).toBe("Recording on USB Mic");
  });

  it("puts the output first for playback", async () => {
    await draw(state({ kind: "mac_playback", streams: [stream("input"), stream("output")] }));
    expect(all(".live-meter-row").map((r) => r.dataset.stream)).toEqual(["output", "input"]);
  });
});
