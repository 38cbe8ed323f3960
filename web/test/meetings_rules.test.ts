import { describe, expect, it } from "vitest";

import { micNeverConnectedText, microphoneEntries, selectedEntry, startFailureText } from "../src/views/manage/meetings/chooser/chooser_rules";
import {
  followNote,
  litBars,
  meterStreams,
  micGoneText,
  noSoundWarnings,
  pickerEntries,
  pickerShown,
  pickerValue,
  previewLines,
  recordingOnText,
  updatedText,
} from "../src/views/manage/meetings/live/live_rules";
import {
  deleteFailureText,
  focusAfterRemoval,
  groupByDay,
  metaLine,
  placeMenu,
  rowTime,
  samplesLoadedText,
} from "../src/views/manage/meetings/list/list_rules";
import type { LiveState, LiveStreamState, RecordingSummary } from "../src/views/manage/meetings/shared";

const summary = (id: string, created_at: string, over: Partial<RecordingSummary> = {}): RecordingSummary => ({
  id,
  title: id,
  created_at,
  duration_ms: 120_000,
  state: "stopped",
  ended_reason: "stopped",
  source_kind: "video_call",
  transcript_state: "none",
  counts: { bookmarks: 0, speakers: 0 },
  ...over,
});

const stream = (id: "input" | "output", over: Partial<LiveStreamState> = {}): LiveStreamState => ({
  id,
  running: true,
  muted: false,
  silent: false,
  left: false,
  never_connected: false,
  ...over,
});

const live = (kind: LiveState["kind"], streams: LiveStreamState[]): LiveState => ({
  id: "m1",
  kind,
  elapsed_ms: 0,
  streams,
  bookmarks: 0,
});

describe("the list's rules", () => {
  const now = new Date(2026, 11, 27, 15, 0);
  it("groups by local day in the order days appear, with unreadable times last in a headless group", () => {
    const rows = [
      summary("a", new Date(2026, 11, 27, 9, 5).toISOString()),
      summary("b", "garbage"),
      summary("c", new Date(2026, 11, 26, 23, 59).toISOString()),
      summary("d", new Date(2026, 11, 27, 1, 0).toISOString()),
      summary("e", new Date(2026, 11, 20, 8, 0).toISOString()),
    ];
    const groups = groupByDay(rows, now, "en-US");
    expect(groups.map((g) => [g.heading, g.rows.map((r) => r.id)])).toEqual([
      ["Today", ["a", "d"]],
      ["", ["b"]],
      ["Yesterday", ["c"]],
      ["Sunday, December 20", ["e"]],
    ]);
  });

  it("writes the creation time as HH:MM, empty when it does not parse", () => {
    expect(rowTime(new Date(2026, 0, 2, 7, 4).toISOString())).toBe("07:04");
    expect(rowTime("")).toBe("");
  });

  it.each([
    [{ state: "recording" as const, transcript_state: "preview" as const }, "Recording"],
    [{}, "2 min · No transcript yet · No bookmarks"],
    [
      { state: "interrupted" as const, ended_reason: "device_lost" as const, transcript_state: "failed" as const },
      "2 min · Interrupted · Ended when the microphone was unplugged · Transcript did not finish · No bookmarks",
    ],
    [
      { transcript_state: "final" as const, counts: { bookmarks: 3, speakers: 2 }, duration_ms: 3_660_000 },
      "1 h 1 min · You and Others · 3 bookmarks",
    ],
    [{ transcript_state: "final" as const, counts: { bookmarks: 1, speakers: 0 }, duration_ms: 5_000 }, "Under a minute · 1 bookmark"],
    [{ state: "failed" as const, ended_reason: "disk_full" as const }, "2 min · Not saved · Ended when this computer ran out of space · No transcript yet · No bookmarks"],
  ])("meta of %j is %j", (over, text) => expect(metaLine(summary("x", "", over))).toBe(text));

  it.each([
    ["busy", "Wait for this recording to finish, then delete it"],
    ["failed", "Brindor could not move this recording to Recently deleted"],
    ["invalid", "That did not look right, so nothing was changed"],
    ["dev_only", "Meetings are in Brindor Dev only"],
  ] as const)("a delete failing %s says %j", (code, text) => expect(deleteFailureText({ code, detail: "" })).toBe(text));

  it.each([
    [0, "This build carries no sample recordings"],
    [1, "1 sample recording loaded"],
    [3, "3 sample recordings loaded"],
  ])("%s samples: %j", (n, text) => expect(samplesLoadedText(n)).toBe(text));

  it.each([
    [["a", "b", "c"], "b", "c"],
    [["a", "b", "c"], "c", "b"],
    [["a"], "a", null],
    [["a"], "zz", null],
  ])("after %j loses %s the focus goes to %s", (ids, id, next) => expect(focusAfterRemoval(ids, id)).toBe(next));

  it.each([
    [{ x: 100, y: 100 }, { x: 100, y: 100 }],
    [{ x: 790, y: 590 }, { x: 800 - 8 - 120, y: 600 - 8 - 60 }],
    [{ x: 2, y: -10 }, { x: 8, y: 8 }],
  ])("a menu at %j sits at %j", (at, place) =>
    expect(placeMenu(at, { width: 120, height: 60 }, { width: 800, height: 600 })).toEqual(place),
  );
});

describe("the chooser's rules", () => {
  it("names the system's input in the first entry and keeps unlisted names on it", () => {
    const entries = microphoneEntries(["USB Mic", "Headset"], "USB Mic");
    expect(entries.map((e) => e.label)).toEqual(["Same as system (USB Mic)", "USB Mic", "Headset"]);
    expect(microphoneEntries([], null)[0].label).toBe("Same as system");
    expect(selectedEntry(entries, "Headset")).toBe("Headset");
    expect(selectedEntry(entries, "Gone Mic")).toBe("");
  });

  it.each([
    [{ code: "failed", detail: "mic_never_connected" }, "USB Mic", "Unable to connect to USB Mic. Please select another microphone."],
    [{ code: "failed", detail: "mic_never_connected" }, null, "Unable to connect to your microphone. Please select another microphone."],
    [{ code: "failed", detail: "disk_full" }, "USB Mic", "This computer is too full to record"],
    [{ code: "busy", detail: "dictation" }, null, "Something else is using the microphone. Finish it, then record"],
    [{ code: "terms_not_agreed", detail: "terms" }, null, "Agree to the updated terms first"],
    [{ code: "failed", detail: "ipc" }, null, "That did not work. Try again"],
  ] as const)("a start failing %j reads %j", (error, mic, text) => expect(startFailureText(error, mic)).toBe(text));

  it("writes the never-connected line", () => expect(micNeverConnectedText("")).toContain("your microphone"));
});

describe("the live view's rules", () => {
  it.each([
    [0.05, false, 1],
    [0.99, false, 9],
    [0.5, false, 5],
    [1.7, false, 9],
    [0, false, 0],
    [null, false, 0],
    [0.8, true, 0],
    [0.001, false, 1],
  ])("level %s (muted %s) lights %s bars", (level, muted, bars) => expect(litBars(level, muted)).toBe(bars));

  it("orders the meters by kind and keeps a row for an expected but missing stream", () => {
    expect(meterStreams(live("mac_playback", [stream("input"), stream("output")]))).toEqual(["output", "input"]);
    expect(meterStreams(live("video_call", [stream("output"), stream("input")]))).toEqual(["input", "output"]);
    expect(meterStreams(live("video_call", [stream("input")]))).toEqual(["input", "output"]);
    expect(meterStreams(live("in_person", [stream("input")]))).toEqual(["input"]);
  });

  it.each([
    ["never connected", [stream("input", { left: true, never_connected: true }), stream("output")], "USB Mic", "Unable to connect to USB Mic. Please select another microphone."],
    ["gone during a call", [stream("input", { left: true }), stream("output")], "USB Mic", "USB Mic disconnected. Your voice is no longer being recorded. The call still is."],
    ["gone with the call muted", [stream("input", { left: true }), stream("output", { muted: true })], "", "Your microphone is no longer connected. The rest of this recording has no microphone"],
    ["there", [stream("input"), stream("output")], "USB Mic", null],
  ])("microphone %s", (_, streams, mic, text) => expect(micGoneText(live("video_call", streams), mic)).toBe(text));

  it("warns for each silent stream that records, the output's line following the microphone", () => {
    const both = noSoundWarnings(live("video_call", [stream("input", { silent: true }), stream("output", { silent: true })]));
    expect(both.map((w) => [w.title, w.line, w.settings])).toEqual([
      ["No sound on Input", "Check that your microphone is connected and turned up", false],
      ["Brindor is not receiving sound from your computer", "Check that Brindor is allowed under System Audio Recording Only", true],
    ]);
    const out = noSoundWarnings(live("video_call", [stream("input"), stream("output", { silent: true })]));
    expect(out.map((w) => w.line)).toEqual([
      "Your microphone is still recording. Check that Brindor is allowed under System Audio Recording Only",
    ]);
    expect(noSoundWarnings(live("video_call", [stream("input"), stream("output", { silent: true, muted: true })]))).toEqual([]);
    expect(noSoundWarnings(live("video_call", [stream("input", { silent: true, left: true })]))).toEqual([]);
  });

  it("builds the picker from the inputs", () => {
    const inputs = { devices: [{ name: "Built-in", is_default: true }, { name: "USB Mic", is_default: false }], current: "Headset", wanted: "USB Mic" };
    expect(pickerEntries(inputs).map((e) => e.label)).toEqual(["Same as system (Built-in)", "Built-in", "USB Mic", "Headset"]);
    expect(pickerValue(inputs)).toBe("Headset");
    expect(pickerValue({ ...inputs, current: null })).toBe("USB Mic");
    expect(pickerValue({ ...inputs, current: null, wanted: null })).toBe("");
    expect(recordingOnText(inputs)).toBe("Recording on Headset");
    expect(recordingOnText({ ...inputs, wanted: "Headset" })).toBeNull();
    const state = live("video_call", [stream("input")]);
    expect(pickerShown(null, state)).toBe(false);
    expect(pickerShown({ ...inputs, current: null }, state)).toBe(false);
    expect(pickerShown({ ...inputs, current: null }, live("video_call", [stream("input", { left: true })]))).toBe(true);
  });

  it("follows note events for the followed bookmark, and any window or note in progress", () => {
    const saved = { bookmarkId: "b1", state: "saved" as const };
    expect(followNote(saved, { bookmark_id: "b2", state: "closed" })).toBe(saved);
    expect(followNote(saved, { bookmark_id: "b1", state: "closed" })).toEqual({ bookmarkId: "b1", state: "closed" });
    expect(followNote(saved, { bookmark_id: "b2", state: "window_open" })).toEqual({ bookmarkId: "b2", state: "window_open" });
    expect(followNote({ bookmarkId: null, state: null }, { bookmark_id: "b3", state: "saved" })).toEqual({ bookmarkId: "b3", state: "saved" });
  });

  it("previews the last four visible segments with their speakers", () => {
    const segments = ["one", "two", "echo", "three", "four", "five"].map((text, i) => ({
      id: `s${i}`,
      speaker: i % 2 ? "out" : "in",
      text,
      hidden: text === "echo" ? "echo" : null,
    }));
    const lines = previewLines({
      speakers: [
        { id: "in", kind: "stream", stream: "input" },
        { id: "out", kind: "stream", stream: "output" },
      ],
      segments,
    });
    expect(lines.map((l) => `${l.speaker}: ${l.text}`)).toEqual(["Others: two", "Others: three", "You: four", "Others: five"]);
    expect(previewLines(null)).toEqual([]);
    expect(updatedText(1999)).toBe("Updated just now");
    expect(updatedText(7500)).toBe("Updated 7 s ago");
  });
});
