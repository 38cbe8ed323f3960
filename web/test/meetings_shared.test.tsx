import { render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it, vi } from "vitest";

import { createMockBridge, setBridge, type MockBridge, type MockCommand } from "../src/bridge";
import {
  bookmarkCount,
  defaultTitle,
  DeleteConfirm,
  formatClock,
  formatLength,
  meetingErrorText,
  RecordingTitleEditor,
  speakerName,
  speakersText,
  toMeetingError,
} from "../src/views/manage/meetings/shared";
import { usePage } from "./support/page";

describe("meeting formats", () => {
  it.each([
    [0, "Under a minute"],
    [59_999, "Under a minute"],
    [60_000, "1 min"],
    [3_599_999, "59 min"],
    [3_600_000, "1 h"],
    [3_659_999, "1 h"],
    [3_660_000, "1 h 1 min"],
    [7_380_000, "2 h 3 min"],
    [-5, "Under a minute"],
    [Number.NaN, "Under a minute"],
  ])("length of %s ms is %s", (ms, text) => expect(formatLength(ms)).toBe(text));

  it.each([
    [0, "00:00"],
    [999, "00:00"],
    [1_000, "00:01"],
    [61_500, "01:01"],
    [3_599_999, "59:59"],
    [3_600_000, "1:00:00"],
    [36_061_000, "10:01:01"],
  ])("clock of %s ms is %s", (ms, text) => expect(formatClock(ms)).toBe(text));

  it.each([
    [0, "No bookmarks"],
    [1, "1 bookmark"],
    [2, "2 bookmarks"],
    [1234, "1,234 bookmarks"],
  ])("%s bookmarks read %s", (n, text) => expect(bookmarkCount(n)).toBe(text));

  it.each([
    ["video_call", 0, ""],
    ["video_call", 2, "You and Others"],
    ["in_person", 2, "2 speakers"],
    ["in_person", 1, "One speaker"],
    ["video_call", 3, "3 speakers"],
  ])("%s with %s speakers reads %j", (kind, n, text) => expect(speakersText(kind, n)).toBe(text));

  it.each([
    [{ name: "Ada", kind: "separated", index: 2 }, "Ada"],
    [{ kind: "separated", index: 3, stream: "output" }, "Speaker 3"],
    [{ kind: "separated", stream: "output" }, "Speaker 1"],
    [{ kind: "stream", stream: "input" }, "You"],
    [{ kind: "stream", stream: "output" }, "Others"],
    [{}, ""],
  ])("speaker %j is named %j", (speaker, text) => expect(speakerName(speaker)).toBe(text));

  it("titles a recording with its kind and the US month and day", () => {
    expect(defaultTitle("in_person", new Date(2026, 2, 5, 10, 0))).toBe("In-person meeting, March 5");
    expect(defaultTitle("video_call", "2026-12-24T09:30:00")).toBe("Video call, December 24");
    expect(defaultTitle("mac_playback", "not a date")).toBe("Video or podcast");
    expect(defaultTitle("video_call", new Date(Number.NaN))).toBe("Video call");
  });

  it("gives every code its text and reads anything else as failed", () => {
    expect(meetingErrorText({ code: "dev_only" })).toBe("Meetings are in Brindor Dev only");
    expect(meetingErrorText({ code: "not_built" })).toBe("This part of Meetings is not built yet");
    expect(meetingErrorText(toMeetingError("Command recordings_list not found"))).toBe("That did not work. Try again");
    expect(toMeetingError({ code: "busy", detail: "recording" })).toEqual({ code: "busy", detail: "recording" });
  });
});

describe("the title editor and the delete confirmation", () => {
  const page = usePage({ fake: ["setTimeout", "clearTimeout"], restoreMocks: false });
  let mock: MockBridge;

  const settle = async (ms = 0) => {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });
  };
  const $ = (selector: string) => page.root.querySelector(selector) as HTMLElement | null;

  async function editor(commands: Record<string, MockCommand>, title = "Standup") {
    mock = createMockBridge(commands);
    setBridge(mock);
    const closes: [string, unknown][] = [];
    const errors: unknown[] = [];
    await act(() =>
      render(
        <RecordingTitleEditor
          id="r1"
          title={title}
          defaultTitle="Video call, March 5"
          onError={(e) => errors.push(e)}
          onClose={(reason, updated) => closes.push([reason, updated])}
        />,
        page.root,
      ),
    );
    const field = $("input") as HTMLInputElement;
    return { field, closes, errors };
  }

  const press = async (el: HTMLElement, key: string, init: KeyboardEventInit = {}) => {
    await act(() => {
      el.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init }));
    });
    await settle();
  };

  it("opens focused and selected, and a blank rename sends the default title", async () => {
    const { field, closes } = await editor({ recordings_rename: (a) => ({ id: a.id, title: a.title }) });
    expect(document.activeElement).toBe(field);
    expect(field.getAttribute("aria-label")).toBe("Recording title");
    expect(field.maxLength).toBe(200);
    field.value = "   ";
    await press(field, "Enter");
    expect(mock.calls).toEqual([{ command: "recordings_rename", args: { id: "r1", title: "Video call, March 5" } }]);
    expect(closes).toEqual([["return", { id: "r1", title: "Video call, March 5" }]]);
  });

  it("sends nothing for its own title with a trailing blank, and sends untrimmed text", async () => {
    const first = await editor({ recordings_rename: (a) => ({ title: a.title }) });
    first.field.value = "Standup ";
    await press(first.field, "Enter");
    expect(mock.calls).toEqual([]);
    expect(first.closes).toEqual([["return", null]]);
    render(null, page.root);
    const second = await editor({ recordings_rename: (a) => ({ title: a.title }) });
    second.field.value = " Retro ";
    await press(second.field, "Enter");
    expect(mock.calls.map((c) => c.args.title)).toEqual([" Retro "]);
  });

  it("reports a failed rename, keeps the focus after Return, and typing clears it", async () => {
    const { field, closes, errors } = await editor({
      recordings_rename: () => {
        throw { code: "not_found", detail: "" };
      },
    });
    field.value = "Retro";
    await press(field, "Enter");
    expect(errors).toEqual([{ code: "not_found", detail: "" }]);
    expect(closes).toEqual([]);
    expect(document.activeElement).toBe(field);
    expect(field.readOnly).toBe(false);
    await act(() => {
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(errors.at(-1)).toBeNull();
  });

  it("ignores Return and Escape while composing and while a rename runs", async () => {
    let answer: (v: unknown) => void = () => {};
    const { field, closes } = await editor({ recordings_rename: () => new Promise((r) => (answer = r)) });
    field.value = "Retro";
    await press(field, "Enter", { isComposing: true });
    await press(field, "Escape", { isComposing: true });
    expect(mock.calls).toEqual([]);
    expect(closes).toEqual([]);
    await press(field, "Enter");
    expect(field.readOnly).toBe(true);
    await press(field, "Enter");
    await press(field, "Escape");
    expect(mock.calls.length).toBe(1);
    expect(closes).toEqual([]);
    answer({ title: "Retro" });
    await settle();
    expect(closes).toEqual([["return", { title: "Retro" }]]);
  });

  it("Escape closes with nothing", async () => {
    const { field, closes } = await editor({});
    field.value = "Retro";
    await press(field, "Escape");
    expect(closes).toEqual([["escape", null]]);
    expect(mock.calls).toEqual([]);
  });

  async function confirm(devBuild = false) {
    const opener = document.createElement("button");
    document.body.appendChild(opener);
    opener.focus();
    const seen: string[] = [];
    await act(() =>
      render(
        <DeleteConfirm
          title="Standup <b>"
          devBuild={devBuild}
          onCancel={() => seen.push("cancel")}
          onConfirm={() => seen.push("confirm")}
        />,
        page.root,
      ),
    );
    const buttons = [...page.root.querySelectorAll("button")] as HTMLButtonElement[];
    return { opener, seen, cancel: buttons[0], del: buttons[1] };
  }

  it("ignores a pointer Delete or a backdrop press in its first 400 ms, then takes them", async () => {
    const { seen, cancel, del } = await confirm();
    expect($("[role=dialog]")?.getAttribute("aria-label")).toBe("Delete “Standup <b>”?");
    expect($("h2")?.textContent).toBe("Delete “Standup <b>”?");
    expect(document.activeElement).toBe(cancel);
    const click = () => del.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 1 }));
    const backdrop = () => $(".page-dialog-backdrop")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    await act(() => {
      click();
      click();
      backdrop();
    });
    await settle(399);
    await act(() => { click(); });
    expect(seen).toEqual([]);
    await settle(1);
    await act(() => { backdrop(); });
    await act(() => { click(); });
    expect(seen).toEqual(["cancel", "confirm"]);
  });

  it("names the chat in developer builds, cancels on Escape and gives the focus back", async () => {
    const { opener, seen } = await confirm(true);
    expect($("p")?.textContent).toBe(
      "The recording, its transcript and its chat move to Recently deleted, where you can restore them",
    );
    await act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    });
    expect(seen).toEqual(["cancel"]);
    await act(() => render(null, page.root));
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });
});
