import { afterEach, describe, expect, it, vi } from "vitest";

import { mountHud, type Hud } from "./hud_helpers";

// HUD2's window commands answered as the native side will.
const WINDOW_COMMANDS = {
  set_hud_mode: () => null,
  set_hud_click_targets: () => null,
  set_hud_banner_size: () => null,
  hud_record_rendered: () => null,
  hud_state_received: () => null,
  hud_ping_ack: () => null,
};

const listening = (session: string) => ({ state: "listening", session_id: session, elapsed_ms: 0 });
const state = (word: string, session: string) => ({ state: word, session_id: session, elapsed_ms: 0 });
const prompt = { recording_id: "rec-1", elapsed_ms: 1_740_000, segment_index: 3, segment_elapsed_ms: 0, stops_in_ms: 60_000, disk_low: false };

let hud: Hud | null = null;
afterEach(() => {
  hud?.unmount();
  hud = null;
  vi.restoreAllMocks();
});

const sent = (h: Hud, except: string[] = ["set_hud_click_targets"]) =>
  h.mock.calls.filter((c) => !except.includes(c.command)).map((c) => (Object.keys(c.args).length ? [c.command, c.args] : c.command));

describe("the HUD page", () => {
  it("follows a whole take and reports each mode, its drawn bar and the targets in order", async () => {
    hud = await mountHud({ ...WINDOW_COMMANDS, inference_status: () => ({ status: "running", message: null }) });
    expect(sent(hud)).toEqual(["degraded_status", "get_state", "inference_status", ["set_hud_mode", { mode: "mini" }]]);
    hud.mock.calls.length = 0;

    await hud.emit("state_changed", listening("s1"));
    expect(hud.mode()).toBe("record");
    expect(hud.root.querySelector(".hud-waveform")).not.toBeNull();
    expect(sent(hud, [])).toEqual(["hud_state_received", ["set_hud_mode", { mode: "record" }]]);
    await hud.advance(16);
    expect(hud.mock.calls.map((c) => c.command).slice(2)).toContain("set_hud_click_targets");
    expect(sent(hud)).toEqual(["hud_state_received", ["set_hud_mode", { mode: "record" }]]);
    await hud.advance(16);
    expect(sent(hud)).toEqual(["hud_state_received", ["set_hud_mode", { mode: "record" }], ["hud_record_rendered", { sessionId: "s1" }]]);
    expect(hud.mock.listenerCount("audio_level")).toBe(1);
    await hud.emit("audio_level", 0.4);
    await hud.emit("audio_level", "loud");

    hud.mock.calls.length = 0;
    await hud.emit("state_changed", state("transcribing", "s1"));
    expect(hud.mock.listenerCount("audio_level")).toBe(0);
    expect(hud.text(".hud-work-label")).toBe("Transcribing…");
    await hud.emit("transcribe_progress", { session_id: "s1", engine: null, engine_key: "base", audio_s: 0, total_s: 8, chunk: null, chunks: null });
    await hud.advance(1000);
    await hud.emit("transcribe_progress", { session_id: "s1", engine: null, engine_key: "base", audio_s: 2, total_s: 8, chunk: null, chunks: null });
    await hud.emit("transcribe_progress", { session_id: "other", engine: "backup", engine_key: "base", audio_s: 7, total_s: 8, chunk: null, chunks: null });
    expect(hud.text(".hud-work-label")).toBe("Transcribing…");
    await hud.advance(4000);
    expect(hud.text(".hud-work-label")).toBe("Transcribing… 99%");
    expect(localStorage.getItem("brindor.transcribeSpeed.base")).toBe("2");

    await hud.emit("transcript", { text: "hello there", backend: "local", latency_ms: 80, duration_ms: 1500, word_count: 2 });
    await hud.emit("state_changed", state("idle", "s1"));
    await hud.advance(32);
    expect(hud.mode()).toBe("mini");
    expect(sent(hud)).toEqual([["set_hud_mode", { mode: "mini" }]]);
    localStorage.clear();
  });

  it("keeps working when the native HUD commands are not there yet", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    hud = await mountHud();
    await hud.emit("state_changed", listening("s1"));
    await hud.advance(50);
    expect(hud.mode()).toBe("record");
    await hud.emit("voice_error", { code: "empty_audio", message: "", paste_hotkey: null });
    await hud.emit("state_changed", state("idle", "s1"));
    await hud.advance(50);
    expect(hud.mode()).toBe("banner");
    expect(hud.text(".hud-banner-title")).toContain("No audio was recorded.");
    expect(warn).toHaveBeenCalledWith("set_hud_mode failed:", "Command set_hud_mode not found");
  });

  it("clicks the page button under a click the native tap saw, and only enabled page buttons by name", async () => {
    hud = await mountHud({ ...WINDOW_COMMANDS, cancel_recording: () => null, start_recording: () => null });
    await hud.emit("state_changed", listening("s1"));
    const cancel = hud.root.querySelector(".hud-rec-cancel") as HTMLElement;
    const glyph = document.createElement("span");
    cancel.appendChild(glyph);
    const at = vi.fn(() => glyph);
    Object.defineProperty(document, "elementFromPoint", { value: at, configurable: true });
    await hud.emit("hud_click", { native: false, button: null, x: 12, y: 9 });
    expect(at).toHaveBeenCalledWith(12, 9);
    // By name only the buttons the native side may press, and a disabled one not at all.
    await hud.click("record_finish");
    await hud.emit("state_changed", state("idle", "s1"));
    await hud.emit("hud_hover_gained", null);
    expect(hud.mode()).toBe("active");
    at.mockImplementation(() => hud!.root.querySelector(".hud-mic-btn") as HTMLElement);
    await hud.emit("hud_click", { native: false, x: 1, y: 1 });
    expect(hud.actions()).toEqual([{ command: "cancel_recording", args: {} }]);
    delete (document as { elementFromPoint?: unknown }).elementFromPoint;
  });

  it("answers the keep-alive ping while drawn and drops the hook when it goes", async () => {
    hud = await mountHud(WINDOW_COMMANDS);
    window.__hudPong?.(41);
    await hud.advance(0);
    expect(hud.mock.calls.filter((c) => c.command === "hud_ping_ack")).toEqual([{ command: "hud_ping_ack", args: { seq: 41 } }]);
    hud.unmount();
    hud = null;
    expect(window.__hudPong).toBeUndefined();
  });

  it("reports a banner's size rounded up to whole points", async () => {
    hud = await mountHud(WINDOW_COMMANDS);
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const box = this.classList.contains("hud-banner") ? { width: 240.2, height: 61.01 } : { width: 20, height: 20 };
      return { ...box, left: 1, top: 2, x: 1, y: 2, right: 0, bottom: 0, toJSON: () => ({}) } as DOMRect;
    });
    await hud.emit("voice_error", { code: "paste_failed", message: "", paste_hotkey: "" });
    await hud.advance(50);
    expect(hud.root.querySelector(".hud-keycap")?.textContent).toBe("Ctrl+Super+V");
    expect(hud.mock.calls.filter((c) => c.command === "set_hud_banner_size").map((c) => c.args)).toEqual([{ width: 241, height: 62 }]);
    const targets = hud.mock.calls.filter((c) => c.command === "set_hud_click_targets").at(-1)?.args.rects;
    expect(targets).toEqual([
      { x: 1, y: 2, w: 20, h: 20 },
      { x: 1, y: 2, w: 240.2, h: 61.01 },
    ]);
  });

  it("times an error out after 10 s while idle, but not the retry offer or under a permission banner", async () => {
    hud = await mountHud(WINDOW_COMMANDS);
    await hud.emit("voice_error", { code: "transcribe_failed", message: "", paste_hotkey: null });
    await hud.advance(9_999);
    expect(hud.mode()).toBe("banner");
    await hud.advance(1);
    expect(hud.mode()).toBe("mini");

    await hud.emit("voice_error", { code: "on_device_failed", message: "timeout", paste_hotkey: "Control+Shift+KeyV" });
    await hud.advance(60_000);
    expect(hud.text(".hud-banner-detail")).toBe("Press Shift+Super+V to try again.");
    await hud.emit("paste_hotkey_changed", "Control+Cmd+KeyB");
    expect(hud.text(".hud-banner-detail")).toBe("Press Ctrl+Super+B to try again.");
    await hud.emit("state_changed", listening("s9"));
    await hud.emit("state_changed", state("idle", "s9"));
    expect(hud.mode()).toBe("mini");

    await hud.emit("voice_error", { code: "engine_dead", message: "", paste_hotkey: null });
    await hud.emit("degraded_changed", "hotkey_refused");
    await hud.advance(30_000);
    expect(hud.text(".hud-banner-title")).toBe("The hotkey stopped responding.");
    await hud.emit("degraded_changed", "some_new_kind");
    expect(hud.text(".hud-banner-title")).toContain("Dictation is not running.");
    await hud.advance(10_000);
    expect(hud.mode()).toBe("mini");
  });

  it("holds an error from a take cancelled in the prompt until that toast ends", async () => {
    let answer: (reply: unknown) => void = () => {};
    hud = await mountHud({ ...WINDOW_COMMANDS, cancel_long_recording: () => new Promise((resolve) => (answer = resolve)) });
    await hud.emit("state_changed", listening("rec-1"));
    await hud.emit("long_recording_prompt", prompt);
    expect(hud.mode()).toBe("prompt");
    await hud.emit("voice_error", { code: "audio_stop_failed", message: "", paste_hotkey: null });
    await hud.click("prompt_cancel");
    await hud.click("prompt_cancel");
    await hud.click("prompt_continue");
    expect(hud.actions()).toEqual([{ command: "cancel_long_recording", args: { recordingId: "rec-1" } }]);
    await hud.emit("state_changed", state("idle", "rec-1"));
    expect(hud.mode()).toBe("toast");
    expect(hud.root.querySelector(".hud-toast--plain")).not.toBeNull();
    answer({ recording_id: "rec-1", retained: true, undo_window_ms: 8_000, retention_hours: 48 });
    await hud.advance(0);
    expect(hud.root.querySelector(".hud-undo")?.textContent).toBe("Undo");

    // Hovered past its window, the toast waits for the pointer to leave.
    await hud.advance(3_000);
    await hud.emit("hud_toast_hover", { inside: true });
    expect(hud.root.querySelector(".hud-toast.paused .hud-undo-bar.paused")).not.toBeNull();
    await hud.advance(20_000);
    expect(hud.mode()).toBe("toast");
    await hud.emit("hud_toast_hover", { inside: "yes" });
    await hud.advance(4_999);
    expect(hud.mode()).toBe("toast");
    await hud.advance(1);
    expect(hud.mode()).toBe("banner");
    expect(hud.text(".hud-banner-title")).toContain("The recording was not saved.");
  });

  it("Undo recovers the take, and says where the text is kept when it cannot paste", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const replies: (() => unknown)[] = [() => ({ stored: true }), () => ({ stored: false }), () => Promise.reject("busy")];
    hud = await mountHud({ ...WINDOW_COMMANDS, recover_cancelled_recording: () => replies.shift()!() });
    const cancelled = { recording_id: "rec-2", retained: true, undo_window_ms: 0, retention_hours: 20 };
    const expectedNote = "Kept in History for 1 day";
    for (const outcome of ["stored", "not stored", "failed"]) {
      await hud.emit("long_recording_cancelled", cancelled);
      expect(hud.mode()).toBe("toast");
      await hud.click("undo");
      await hud.advance(0);
      if (outcome === "stored") {
        expect(hud.mode()).toBe("mini");
      } else {
        expect([outcome, hud.text(".hud-toast-title"), hud.text(".hud-toast-note"), hud.root.querySelector(".hud-undo")]).toEqual([
          outcome,
          "The text could not be pasted.",
          expectedNote,
          null,
        ]);
        await hud.advance(5_000);
        expect(hud.mode()).toBe("mini");
      }
    }
    expect(hud.actions().map((c) => c.args)).toEqual(Array(3).fill({ recordingId: "rec-2", destination: "paste" }));
    warn.mockRestore();
  });

  it("counts the long-dictation prompt down and words the stop", async () => {
    hud = await mountHud(WINDOW_COMMANDS);
    await hud.emit("state_changed", listening("rec-3"));
    await hud.emit("long_recording_prompt", { ...prompt, recording_id: "rec-3", elapsed_ms: 3_599_000, stops_in_ms: 150_000, disk_low: true });
    expect(hud.text(".hud-prompt-title")).toBe("Your disk is almost full.");
    expect(hud.text(".hud-prompt-detail")).toBe("Recording stops in 3 minutes.");
    expect(hud.text("[role=timer]")).toBe("59:59");
    await hud.advance(91_000);
    expect(hud.text(".hud-prompt-detail")).toBe("Recording stops in 1 minute.");
    expect(hud.text("[role=timer]")).toBe("1:01:30");
    expect((hud.root.querySelector(".hud-countdown-fill") as HTMLElement).style.width).toBe("39.3%");
    await hud.emit("long_recording_stopped", { reason: "max_duration" });
    expect(hud.text(".hud-cue-title")).toBe("Recording stopped at 62 minutes.");
    expect(hud.text(".hud-cue-detail")).toBe("Transcribing what was captured.");

    await hud.emit("long_recording_stopped", { reason: "max_duration" });
    expect(hud.text(".hud-cue-title")).toBe("Recording stopped.");
    await hud.emit("long_recording_stopped", { reason: "disk_space" });
    expect(hud.text(".hud-cue-title")).toBe("Your disk is almost full.");
  });

  it("drops a prompt of another recording when a new take starts, and Finish stops the take", async () => {
    hud = await mountHud({ ...WINDOW_COMMANDS, stop_recording: () => null });
    await hud.emit("state_changed", listening("rec-4"));
    await hud.emit("long_recording_prompt", { ...prompt, recording_id: "rec-4" });
    await hud.emit("state_changed", listening("rec-5"));
    expect(hud.mode()).toBe("record");
    await hud.emit("long_recording_prompt", { ...prompt, recording_id: "rec-5" });
    await hud.click("prompt_finish");
    expect(hud.actions()).toEqual([{ command: "stop_recording", args: {} }]);
  });

  it("shows the connecting microphone inside the recording bar and the headset note's buttons", async () => {
    hud = await mountHud({ ...WINDOW_COMMANDS, open_external_url: () => null, dismiss_continuity_note: () => null });
    await hud.emit("state_changed", listening("s1"));
    await hud.emit("capture_cue", { kind: "mic_waiting", device_name: "AirPods", captured: false, transport: "bluetooth", connecting_signal: null, continuity_device: null });
    expect(hud.mode()).toBe("record");
    expect(hud.root.querySelector(".hud-recbar--waiting [role=status]")?.getAttribute("aria-label")).toBe("Connecting the microphone.");
    await hud.emit("capture_cue", { kind: "mic_waiting_done" });
    expect(hud.root.querySelector(".hud-recbar--waiting")).toBeNull();
    await hud.emit("state_changed", state("idle", "s1"));
    await hud.emit("capture_cue", { kind: "mic_continuity_note", device_name: "", captured: false, transport: "continuity", connecting_signal: null, continuity_device: "Anna's iPad" });
    expect(hud.text(".hud-cue-title")).toBe("Dictating through your iPad");
    expect(hud.root.querySelector(".hud-cue-teach [aria-label='headset icon']")).not.toBeNull();
    expect(hud.targets()).toEqual(["cue_help", "cue_no"]);
    await hud.emit("capture_cue", { kind: "a_cue_from_the_future" });
    expect(hud.text(".hud-cue-title")).toBe("Dictating through your iPad");
    await hud.advance(30_000);
    await hud.click("cue_help");
    await hud.click("cue_no");
    expect(hud.actions()).toEqual([
      { command: "open_external_url", args: { url: "https://brindor.app/help/microphone" } },
      { command: "dismiss_continuity_note", args: {} },
    ]);
    expect(hud.mode()).toBe("mini");
  });
});
