import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeEach, describe, expect, it } from "vitest";

import { createMockBridge, setBridge, type MockBridge, type MockCommand } from "../src/bridge";
import { MeetingsTab } from "../src/views/manage/meetings/MeetingsTab";
import type { LiveState, RecordingSummary } from "../src/views/manage/meetings/shared";
import { usePage } from "./support/page";

const at = (d: number, h: number, m = 0) => new Date(2026, 11, d, h, m).toISOString();
const row = (id: string, created_at: string, over: Partial<RecordingSummary> = {}): RecordingSummary => ({
  id,
  title: `Title ${id}`,
  created_at,
  duration_ms: 120_000,
  state: "stopped",
  ended_reason: "stopped",
  source_kind: "video_call",
  transcript_state: "none",
  counts: { bookmarks: 0, speakers: 0 },
  ...over,
});
const liveState = (over: Partial<LiveState> = {}): LiveState => ({
  id: "m9",
  kind: "in_person",
  elapsed_ms: 0,
  streams: [{ id: "input", running: true, muted: false, silent: false, left: false, never_connected: false }],
  bookmarks: 0,
  ...over,
});
const coded = (code: string, detail = "") => {
  throw { code, detail };
};

describe("the Meetings tab", () => {
  const page = usePage({ fake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"], now: new Date(2026, 11, 27, 15, 0), quietWarnings: true });
  const { settle } = page;
  let mock: MockBridge;

  beforeEach(() => {
    localStorage.clear();
  });

  const $ = (selector: string) => page.root.querySelector(selector) as HTMLElement | null;
  const all = (selector: string) => [...page.root.querySelectorAll(selector)] as HTMLElement[];
  const texts = (selector: string) => all(selector).map((el) => el.textContent);
  const calls = (command: string) => mock.calls.filter((c) => c.command === command);
  const button = (text: string) => all("button").find((b) => b.textContent === text) as HTMLButtonElement | undefined;
  const click = async (el: Element | null | undefined, detail = 1) => {
    await act(() => {
      el!.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, detail }));
    });
    await settle();
  };
  const key = async (el: Element, k: string, init: KeyboardEventInit = {}) => {
    await act(() => {
      el.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init }));
    });
    await settle();
  };
  const rowOf = (id: string) => page.root.querySelector(`.meeting-row-open[data-recording="${id}"]`) as HTMLElement;

  async function draw(rows: RecordingSummary[] | (() => unknown), commands: Record<string, MockCommand> = {}, devBuild = true) {
    mock = createMockBridge({
      recordings_list: typeof rows === "function" ? rows : () => rows,
      recordings_live_state: () => null,
      recordings_get_input: () => "",
      microphone_authorization_status: () => "authorized",
      list_audio_inputs: () => [{ name: "USB Mic", is_default: true }],
      resolve_input_device: () => ({ name: "USB Mic", fallback_from: null }),
      ...commands,
    });
    setBridge(mock);
    await act(() => render(<MeetingsTab active devBuild={devBuild} />, page.root));
    await settle();
  }

  it("shows a release build's refusal with its text and no developer parts", async () => {
    await draw(() => coded("dev_only", "dev_only"), { recordings_live_state: () => coded("dev_only", "dev_only") }, false);
    expect($(".meetings-note-error")?.textContent).toBe("Meetings are in Brindor Dev only");
    expect(button("Try again")).toBeDefined();
    expect(button("Add")).toBeUndefined();
    expect(button("Load sample recordings")).toBeUndefined();
  });

  it("groups the rows by day, shows markup literally, and an unreadable time stands without a heading", async () => {
    await draw([
      row("a", at(27, 9, 5), { title: "<b>Standup</b>" }),
      row("b", at(26, 18)),
      row("c", "not a time"),
    ]);
    expect(texts(".meetings-day-heading")).toEqual(["Today", "Yesterday"]);
    expect(all(".meetings-day").length).toBe(3);
    expect(rowOf("a").querySelector(".meeting-row-title")?.textContent).toBe("<b>Standup</b>");
    expect(rowOf("a").querySelector("b")).toBeNull();
    expect(rowOf("a").querySelector(".meeting-row-time")?.textContent).toBe("09:05");
    expect(rowOf("c").querySelector(".meeting-row-time")?.textContent).toBe("");
    expect(rowOf("a").querySelector(".meeting-row-kind")?.textContent).toBe("Video call");
    expect(button("Add")?.disabled).toBe(true);
  });

  it("says when there are no recordings, keeps the rows after a failed load and loads again on Try again", async () => {
    let answer: () => unknown = () => [];
    await draw(() => answer());
    expect($(".meetings-empty")?.textContent).toBe("No recordings yet");
    answer = () => [row("a", at(27, 9))];
    await act(() => mock.emit("recordings_list_changed", null));
    await settle();
    answer = () => coded("failed", "io");
    await act(() => mock.emit("recordings_list_changed", null));
    await settle();
    expect(rowOf("a")).not.toBeNull();
    expect($(".meetings-note-error")?.textContent).toBe("That did not work. Try again");
    answer = () => [row("a", at(27, 9)), row("b", at(27, 8))];
    await click(button("Try again"));
    expect(all(".meeting-row").length).toBe(2);
    expect(button("Try again")).toBeUndefined();
  });

  it("counts only the latest list answer", async () => {
    const pending: ((v: unknown) => void)[] = [];
    await draw(() => new Promise((r) => pending.push(r)));
    await act(() => mock.emit("recordings_list_changed", null));
    pending[1]([row("new", at(27, 9))]);
    await settle();
    pending[0]([row("old", at(27, 9))]);
    await settle();
    expect(all(".meeting-row").map((r) => r.dataset.id)).toEqual(["new"]);
  });

  it("opens the row menu inside the window, moves with the arrows, and Escape gives the row the focus", async () => {
    await draw([row("a", at(27, 9))]);
    const target = rowOf("a");
    await act(() => {
      target.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 5000, clientY: 3 }));
    });
    const menu = $(".meeting-row-menu")!;
    expect(menu).not.toBeNull();
    const left = parseFloat(menu.style.left);
    expect(left).toBeLessThanOrEqual(window.innerWidth - 8);
    expect(parseFloat(menu.style.top)).toBe(8);
    const items = all("[role=menuitem]");
    expect(items.map((i) => i.textContent)).toEqual(["Rename", "Delete"]);
    expect(document.activeElement).toBe(items[0]);
    await key(items[0], "ArrowUp");
    expect(document.activeElement).toBe(items[1]);
    await key(items[1], "ArrowDown");
    expect(document.activeElement).toBe(items[0]);
    await key(items[0], "Escape");
    expect($(".meeting-row-menu")).toBeNull();
    expect(document.activeElement).toBe(target);
    await act(() => {
      target.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    });
    expect($(".meeting-row-menu")).not.toBeNull();
    await act(() => {
      window.dispatchEvent(new Event("resize"));
    });
    expect($(".meeting-row-menu")).toBeNull();
  });

  it("renames a row to its default title when cleared, and shows a rename failure in place of the meta", async () => {
    let fail = false;
    await draw([row("a", at(5, 9), { source_kind: "in_person" })], {
      recordings_rename: (a) => (fail ? coded("not_found") : row("a", at(5, 9), { title: String(a.title), source_kind: "in_person" })),
    });
    await act(() => {
      rowOf("a").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }));
    });
    await click(button("Rename"));
    const field = $(".recording-title-editor") as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    field.value = "  ";
    await key(field, "Enter");
    expect(calls("recordings_rename")[0].args).toEqual({ id: "a", title: "In-person meeting, December 5" });
    expect(rowOf("a").querySelector(".meeting-row-title")?.textContent).toBe("In-person meeting, December 5");
    expect(document.activeElement).toBe(rowOf("a"));
    fail = true;
    await act(() => {
      rowOf("a").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }));
    });
    await click(button("Rename"));
    const again = $(".recording-title-editor") as HTMLInputElement;
    again.value = "Retro";
    await key(again, "Enter");
    expect($(".meeting-row-error[role=alert]")?.textContent).toBe("That recording is no longer here");
  });

  it("deleting a day's last row drops its heading and moves the focus on, the only row to Record", async () => {
    let rows = [row("a", at(27, 9)), row("b", at(26, 9)), row("c", at(26, 8))];
    await draw(() => rows, { recordings_delete: () => null });
    await click(rowOf("a").parentElement!.querySelector(".meeting-row-trash"));
    expect($("[role=dialog]")?.getAttribute("aria-label")).toBe("Delete “Title a”?");
    await settle(400);
    await click(button("Delete"));
    expect(calls("recordings_delete")[0].args).toEqual({ id: "a" });
    expect(texts(".meetings-day-heading")).toEqual(["Yesterday"]);
    expect(document.activeElement).toBe(rowOf("b"));
    rows = [row("c", at(26, 8))];
    await key(rowOf("b"), "Backspace", { metaKey: true });
    await settle(400);
    await click(button("Delete"));
    expect(document.activeElement).toBe(rowOf("c"));
    await key(rowOf("c"), "Delete", { ctrlKey: true, repeat: true });
    expect($("[role=dialog]")).toBeNull();
    await key(rowOf("c"), "Delete", { ctrlKey: true });
    await settle(400);
    await click(button("Delete"));
    expect(all(".meeting-row").length).toBe(0);
    expect(document.activeElement).toBe(button("Record"));
  });

  it("a recording another window deleted says so and reloads; other failures give their texts", async () => {
    let outcome = () => coded("not_found");
    await draw([row("a", at(27, 9)), row("b", at(27, 8))], { recordings_delete: () => outcome() });
    const listed = calls("recordings_list").length;
    await click(rowOf("a").parentElement!.querySelector(".meeting-row-trash"));
    await settle(400);
    await click(button("Delete"));
    expect($(".meetings-note-error")?.textContent).toBe("That recording is no longer here");
    expect(calls("recordings_list").length).toBe(listed + 1);
    outcome = () => coded("failed", "io");
    await click(rowOf("b").parentElement!.querySelector(".meeting-row-trash"));
    expect($(".meetings-note")).toBeNull();
    await settle(400);
    await click(button("Delete"));
    expect($(".meetings-note-error")?.textContent).toBe("Brindor could not move this recording to Recently deleted");
    expect(rowOf("b")).not.toBeNull();
    outcome = () => coded("busy", "recording");
    await click(rowOf("b").parentElement!.querySelector(".meeting-row-trash"));
    await settle(400);
    await click(button("Delete"));
    expect($(".meetings-note-error")?.textContent).toBe("Wait for this recording to finish, then delete it");
  });

  it("a confirmation left open is cancelled when a recording starts elsewhere", async () => {
    await draw([row("a", at(27, 9))]);
    await click(rowOf("a").parentElement!.querySelector(".meeting-row-trash"));
    expect($("[role=dialog]")).not.toBeNull();
    await act(() => mock.emit("recordings_live_state", { ...liveState(), ended_reason: null }));
    await settle();
    expect($("[role=dialog]")).toBeNull();
    expect($(".meetings-live")).not.toBeNull();
    await act(() => mock.emit("recordings_live_state", { ...liveState(), ended_reason: "sleep" }));
    await settle();
    expect($(".meetings-live")).toBeNull();
    expect($(".meetings-list")).not.toBeNull();
  });

  it("a failed live-state call counts as no live recording", async () => {
    await draw([], { recordings_live_state: () => coded("not_built") });
    expect($(".meetings-list")).not.toBeNull();
  });

  it("a refused system-audio ask still starts, is stored, and the row then offers Open Desktop Settings", async () => {
    await draw([], {
      recordings_ask_system_audio: () => "refused",
      recordings_start: (a) => liveState({ kind: a.kind as LiveState["kind"], id: "m1" }),
      recordings_rename: () => null,
    });
    expect(button("Allow")).toBeDefined();
    await click(button("Record"));
    expect($(".meetings-chooser")).not.toBeNull();
    expect((page.root.querySelector('input[value="video_call"]') as HTMLInputElement).checked).toBe(true);
    await click(button("Start"));
    expect(localStorage.getItem("brindor.recordings.systemAudioAnswer")).toBe("settings");
    expect(calls("recordings_start")[0].args).toEqual({ kind: "video_call", voice: false });
    expect(calls("recordings_rename")[0].args).toEqual({ id: "m1", title: "Video call, December 27" });
    expect($(".meetings-live")).not.toBeNull();
    await act(() => mock.emit("recordings_live_state", { ...liveState({ id: "m1" }), ended_reason: "stopped" }));
    await settle();
    expect(button("Open Desktop Settings")).toBeDefined();
  });

  it("asks nothing for an in-person start; the voice switch picks the playback choice", async () => {
    await draw([], { recordings_start: () => coded("failed", "mic_never_connected"), recordings_ask_system_audio: () => "passed" });
    await click(button("Record"));
    const voice = page.root.querySelector("input[role=switch]") as HTMLInputElement;
    await act(() => {
      voice.click();
    });
    expect((page.root.querySelector('input[value="mac_playback"]') as HTMLInputElement).checked).toBe(true);
    await click(button("Start"));
    expect(calls("recordings_start")[0].args).toEqual({ kind: "mac_playback", voice: true });
    expect(localStorage.getItem("brindor.recordings.systemAudioAnswer")).toBe("allowed");
    expect($(".meetings-chooser-error")?.textContent).toBe("Unable to connect to USB Mic. Please select another microphone.");
    await act(() => {
      (page.root.querySelector('input[value="in_person"]') as HTMLInputElement).click();
    });
    await click(button("Start"));
    expect(calls("recordings_ask_system_audio").length).toBe(1);
    expect(calls("recordings_start")[1].args).toEqual({ kind: "in_person", voice: false });
  });

  it("lists the microphones, names the system's one and saves a choice", async () => {
    await draw([], {
      recordings_get_input: () => "Gone Mic",
      list_audio_inputs: () => [{ name: "Built-in" }, { name: "USB Mic" }],
      recordings_set_input: () => null,
    });
    await click(button("Record"));
    const select = page.root.querySelector(".meetings-chooser select") as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual(["Same as system (USB Mic)", "Built-in", "USB Mic"]);
    expect(select.value).toBe("");
    select.value = "Built-in";
    await act(() => {
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await settle();
    expect(calls("recordings_set_input")[0].args).toEqual({ name: "Built-in" });
    await act(() => mock.emit("audio_devices_changed", null));
    await settle();
    expect(calls("list_audio_inputs").length).toBe(2);
  });

  it("leaves the microphone list empty without the authorisation", async () => {
    await draw([], { microphone_authorization_status: () => "denied" });
    await click(button("Record"));
    expect(calls("list_audio_inputs")).toEqual([]);
    expect(page.root.querySelectorAll(".meetings-chooser option").length).toBe(1);
  });

  it("closing the chooser during the ask starts nothing; Escape and an outside press close it", async () => {
    let answer: (v: unknown) => void = () => {};
    await draw([], { recordings_ask_system_audio: () => new Promise((r) => (answer = r)), recordings_start: () => liveState() });
    await click(button("Record"));
    await click(button("Start"));
    expect(button("Start")?.disabled).toBe(true);
    await key(window as unknown as Element, "Escape");
    expect($(".meetings-chooser")).toBeNull();
    answer("passed");
    await settle();
    expect(calls("recordings_start")).toEqual([]);
    await click(button("Record"));
    await act(() => {
      $(".meetings-line")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    });
    expect($(".meetings-chooser")).toBeNull();
  });

  it("shows the start's own texts", async () => {
    let error = () => coded("failed", "disk_full");
    await draw([], { recordings_start: () => error() });
    await click(button("Record"));
    await act(() => {
      (page.root.querySelector('input[value="in_person"]') as HTMLInputElement).click();
    });
    await click(button("Start"));
    expect($(".meetings-chooser-error")?.textContent).toBe("This computer is too full to record");
    error = () => coded("busy", "dictation");
    await click(button("Start"));
    expect($(".meetings-chooser-error")?.textContent).toBe("Something else is using the microphone. Finish it, then record");
  });

  it("loads the samples and says how many", async () => {
    let samples: () => unknown = () => [];
    await draw([], { recordings_dev_load_samples: () => samples() });
    await click(button("Load sample recordings"));
    expect($(".meetings-note")?.textContent).toBe("This build carries no sample recordings");
    samples = () => ["s1", "s2"];
    const listed = calls("recordings_list").length;
    await click(button("Load sample recordings"));
    expect($(".meetings-note")?.textContent).toBe("2 sample recordings loaded");
    expect(calls("recordings_list").length).toBe(listed + 1);
    samples = () => coded("not_built");
    await click(button("Load sample recordings"));
    expect($(".meetings-note-error")?.textContent).toBe("This part of Meetings is not built yet");
  });

  it("a failed system-audio ask shows its text under the row", async () => {
    await draw([], { recordings_ask_system_audio: () => coded("failed", "io") });
    await click(button("Allow"));
    expect($(".permission-error")?.textContent).toBe(
      "Brindor could not ask for system audio. Open Desktop Settings and allow it there",
    );
  });

  it("Stop opens the stopped recording's page and reloads the list; the back link returns to its row", async () => {
    await draw([row("m9", at(27, 9))], {
      recordings_live_state: () => liveState(),
      recordings_stop: () => row("m9", at(27, 9)),
    });
    expect($(".meetings-live")).not.toBeNull();
    const listed = calls("recordings_list").length;
    await click(button("Stop"));
    expect($(".meetings-live")).toBeNull();
    expect(calls("recordings_list").length).toBe(listed + 1);
    await click(page.root.querySelector(".meeting-back"));
    expect(document.activeElement).toBe(rowOf("m9"));
  });

  it("opens a row's page on a click but not a Control-click, and closes it once the row is gone", async () => {
    let rows = [row("a", at(27, 9))];
    await draw(() => rows);
    await act(() => {
      rowOf("a").dispatchEvent(new MouseEvent("click", { bubbles: true, ctrlKey: true }));
    });
    expect($(".meetings-list")).not.toBeNull();
    await click(rowOf("a"));
    expect($(".meetings-list")).toBeNull();
    rows = [];
    await act(() => mock.emit("recordings_list_changed", null));
    await settle();
    expect($(".meetings-list")).not.toBeNull();
  });

  it("a start whose event comes before its reply still titles the recording and leaves no chooser behind", async () => {
    let reply: (v: unknown) => void = () => {};
    await draw([], { recordings_start: () => new Promise((r) => (reply = r)), recordings_rename: () => null });
    await click(button("Record"));
    await act(() => {
      (page.root.querySelector('input[value="in_person"]') as HTMLInputElement).click();
    });
    await click(button("Start"));
    await act(() => mock.emit("recordings_live_state", { ...liveState({ id: "m3" }), ended_reason: null }));
    await settle();
    expect($(".meetings-live")).not.toBeNull();
    reply(liveState({ id: "m3" }));
    await settle();
    expect(calls("recordings_rename")[0].args).toEqual({ id: "m3", title: "In-person meeting, December 27" });
    await act(() => mock.emit("recordings_live_state", { ...liveState({ id: "m3" }), ended_reason: "crash" }));
    await settle();
    expect($(".meetings-list")).not.toBeNull();
    expect($(".meetings-chooser")).toBeNull();
  });

  it("a stop whose ended event comes before its reply still opens the page", async () => {
    let reply: (v: unknown) => void = () => {};
    await draw([row("m9", at(27, 9))], {
      recordings_live_state: () => liveState(),
      recordings_stop: () => new Promise((r) => (reply = r)),
    });
    await click(button("Stop"));
    await act(() => mock.emit("recordings_live_state", { ...liveState(), ended_reason: "stopped" }));
    await settle();
    reply(row("m9", at(27, 9)));
    await settle();
    expect($(".meetings-list")).toBeNull();
    expect($(".meetings-live")).toBeNull();
    expect(page.root.querySelector(".meeting-back")).not.toBeNull();
  });

  it("reloads the list when the window gains the focus while shown, not while hidden", async () => {
    await draw([]);
    const listed = calls("recordings_list").length;
    await act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    await settle();
    expect(calls("recordings_list").length).toBe(listed + 1);
    await act(() => render(<MeetingsTab active={false} devBuild />, page.root));
    await act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    await settle();
    expect(calls("recordings_list").length).toBe(listed + 1);
  });
});
