import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createMockBridge, setBridge, type MockBridge, type MockCommand } from "../src/bridge";
import { MeetingPage } from "../src/views/manage/meetings/page/MeetingPage";
import { usePage } from "./support/page";

const ID = "rec_0mq3b6c0g0sample0design";

interface SegSpec {
  id?: string;
  stream?: string;
  start: number;
  text: string;
  hidden?: unknown;
}

// Words 400 ms apart, each 300 ms long.
function segment({ id, stream = "output", start, text, hidden = null }: SegSpec, i: number) {
  const words = text.split(" ").map((t, w) => ({ t, s: start + w * 400, e: start + w * 400 + 300 }));
  return {
    id: id ?? `seg_${i}`,
    stream,
    speaker: stream === "input" ? "spk_input" : "spk_output",
    start_ms: start,
    end_ms: start + words.length * 400,
    text,
    words,
    hidden,
  };
}

function transcriptOf(specs: SegSpec[], revision = 1) {
  return {
    recording_id: ID,
    revision,
    speakers: [
      { id: "spk_input", stream: "input", kind: "stream", index: null, name: null },
      { id: "spk_output", stream: "output", kind: "stream", index: null, name: null },
    ],
    segments: specs.map(segment),
  };
}

function manifestOf(over: Record<string, unknown> = {}) {
  return {
    id: ID,
    title: "Release planning",
    created_at: "2026-03-02T10:15:00+01:00",
    duration_ms: 600_000,
    state: "stopped",
    source: { kind: "video_call" },
    transcript: { state: "final", revision: 1 },
    streams: [
      { id: "input", file: "input.m4a" },
      { id: "output", file: "output.m4a" },
    ],
    ...over,
  };
}

const bookmark = (id: string, start: number, end: number, over: Record<string, unknown> = {}) => ({
  id,
  at_ms: start,
  start_ms: start,
  end_ms: end,
  text: "",
  text_revision: 1,
  note: null,
  ...over,
});

const SHORT = [
  { start: 0, text: "good morning everyone" },
  { start: 20_000, text: "we ship on friday" },
  { start: 40_000, text: "thanks let us check" },
];

describe("the meeting page", () => {
  const page = usePage({ fake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
  const { settle } = page;
  let mock: MockBridge;
  let requestDelete: ReturnType<typeof vi.fn>;
  let onBack: ReturnType<typeof vi.fn>;
  let play: ReturnType<typeof vi.spyOn>;
  let fetched: ReturnType<typeof vi.fn>;

  beforeEach(() => {
    // The kept audio arrives whole, in one reply.
    fetched = vi.fn((_address: string) =>
      Promise.resolve(new Response(new Uint8Array([1, 2, 3]), { status: 200, headers: { "Content-Type": "audio/mp4" } })),
    );
    vi.stubGlobal("fetch", fetched);
    let made = 0;
    vi.spyOn(URL, "createObjectURL").mockImplementation(() => `blob:kept/${++made}`);
    vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
    localStorage.clear();
    play = vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(function (this: HTMLMediaElement) {
      this.dispatchEvent(new Event("play"));
      return Promise.resolve();
    });
    vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(function (this: HTMLMediaElement) {
      this.dispatchEvent(new Event("pause"));
    });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  interface Setup {
    manifest?: unknown;
    transcript?: unknown;
    bookmarks?: unknown[];
    commands?: Record<string, MockCommand>;
    devBuild?: boolean;
  }

  async function draw({ manifest = manifestOf(), transcript = transcriptOf(SHORT), bookmarks = [], commands = {}, devBuild = false }: Setup = {}) {
    mock = createMockBridge({
      recordings_get_manifest: () => manifest,
      recordings_get_transcript: () => transcript,
      recordings_get_bookmarks: () => ({ bookmarks }),
      "plugin:window|is_fullscreen": () => false,
      ...commands,
    });
    setBridge(mock);
    requestDelete = vi.fn(() => Promise.resolve(null));
    onBack = vi.fn();
    await act(() =>
      render(<MeetingPage id={ID} active devBuild={devBuild} onBack={onBack} requestDelete={requestDelete} />, page.root),
    );
    await settle();
  }

  const $ = (selector: string) => page.root.querySelector(selector) as HTMLElement | null;
  const all = (selector: string) => [...page.root.querySelectorAll(selector)] as HTMLElement[];
  const byText = (text: string, selector = "button") => all(selector).find((el) => el.textContent === text) ?? null;
  const byLabel = (label: string) => $(`[aria-label="${label}"]`);
  const click = async (el: Element | null) => {
    expect(el).not.toBeNull();
    await act(() => {
      (el as HTMLElement).click();
    });
    await settle();
  };
  const audio = () => $("audio") as HTMLAudioElement;
  const calls = (command: string) => mock.calls.filter((call) => call.command === command);
  const rightClick = async (el: Element) => {
    await act(() => {
      el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    });
    await settle();
  };
  const word = (text: string) => all(".meeting-word").find((el) => el.textContent === text) as HTMLElement;
  const menuItem = (text: string) => byText(text, ".meeting-word-menu button") as HTMLButtonElement | null;

  describe("the player", () => {
    it.each([
      ["both streams", "mix", [{ id: "input", file: "input.m4a" }, { id: "output", file: "output.m4a" }]],
      ["the microphone only", "input", [{ id: "input", file: "input.m4a" }, { id: "output", file: null }]],
    ])("with %s plays %s over the kept-audio address", async (_name, stream, streams) => {
      await draw({ manifest: manifestOf({ streams }) });
      expect(fetched.mock.calls.map((call) => call[0])).toEqual([`brindor-audio://localhost/recordings/${ID}/${stream}.m4a`]);
      expect(audio().getAttribute("src")).toBe("blob:kept/1");
      const blob = vi.mocked(URL.createObjectURL).mock.calls[0][0] as Blob;
      expect([blob.type, blob.size]).toEqual(["audio/mp4", 3]);
    });

    it("stays silent with its controls when the audio cannot be read", async () => {
      fetched.mockImplementation(() => Promise.resolve(new Response(null, { status: 404 })));
      vi.spyOn(console, "warn").mockImplementation(() => {});
      await draw();
      expect(audio().hasAttribute("src")).toBe(false);
      expect(URL.createObjectURL).not.toHaveBeenCalled();
      expect(byText("Play")).not.toBeNull();
      expect($(".meeting-track")).not.toBeNull();
    });

    it("says there is no audio to play when no stream has a file", async () => {
      await draw({ manifest: manifestOf({ streams: [{ id: "input", file: null }] }) });
      expect(audio()).toBeNull();
      expect(page.root.textContent).toContain("No audio to play yet");
    });

    it("plays a bookmark at 0:01 from 0:00", async () => {
      await draw({ bookmarks: [bookmark("b1", 1_000, 3_000)] });
      await click(byLabel("Play from 00:01"));
      expect(audio().currentTime).toBe(0);
      expect(play).toHaveBeenCalled();
      expect($(".meeting-time")?.textContent).toBe("00:00 / 10:00");
      expect(byText("Pause")).not.toBeNull();
    });

    it("plays a word from half a second before it", async () => {
      await draw();
      await click(word("friday"));
      // friday starts at 21,200 ms.
      expect(audio().currentTime).toBe(20.7);
    });

    it("reports the playing position at most every 50 ms", async () => {
      await draw();
      await click(byText("Play"));
      const el = audio();
      let t = 0;
      Object.defineProperty(el, "currentTime", { configurable: true, get: () => t, set: (v: number) => (t = v) });
      const seen: string[] = [];
      for (let i = 0; i < 12; i++) {
        t += 0.016;
        await settle(16);
        seen.push($(".meeting-time")!.textContent!);
      }
      // Reported positions change no more often than every 50 ms of frames.
      const changes = seen.filter((text, i) => i > 0 && text !== seen[i - 1]).length;
      expect(changes).toBeLessThanOrEqual(1);
      const slider = byLabel("Position in the recording")!;
      expect(Number(slider.getAttribute("aria-valuenow"))).toBeGreaterThan(0);
      expect(Number(slider.getAttribute("aria-valuenow"))).toBeLessThanOrEqual(t);
    });

    it("skips 10 s with the arrow keys, but not in a text field and not past the ends", async () => {
      await draw({ manifest: manifestOf({ duration_ms: 15_000 }) });
      const key = async (target: EventTarget, k: string, extra: KeyboardEventInit = {}) => {
        await act(() => {
          target.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...extra }));
        });
        await settle();
      };
      await key(document.body, "ArrowRight");
      expect(audio().currentTime).toBe(10);
      await key(document.body, "ArrowRight");
      expect(audio().currentTime).toBe(15);
      await key(document.body, "ArrowLeft", { shiftKey: true });
      expect(audio().currentTime).toBe(15);
      const field = document.createElement("input");
      page.root.appendChild(field);
      await key(field, "ArrowLeft");
      expect(audio().currentTime).toBe(15);
      // On the focused track the keys move 5 s; Home and End go to the ends.
      const track = byLabel("Position in the recording")!;
      await key(track, "ArrowLeft");
      expect(audio().currentTime).toBe(10);
      await key(track, "Home");
      expect(audio().currentTime).toBe(0);
      await key(track, "End");
      expect(audio().currentTime).toBe(15);
    });

    it("puts a mark on the track per bookmark; pressing one selects it and plays from it", async () => {
      await draw({ bookmarks: [bookmark("b2", 40_000, 42_000), bookmark("b1", 20_000, 21_500)] });
      const marks = all(".meeting-mark");
      expect(marks.map((m) => m.getAttribute("aria-label"))).toEqual(["Bookmark at 00:20", "Bookmark at 00:40"]);
      await click(marks[1]);
      expect(audio().currentTime).toBe(38);
      expect(play).toHaveBeenCalled();
      expect(all(".meeting-mark-selected").map((m) => m.getAttribute("aria-label"))).toEqual(["Bookmark at 00:40"]);
      expect($(".meeting-bookmark-selected")?.dataset.bookmark).toBe("b2");
    });
  });

  describe("loading", () => {
    it("shows only the back link, the error and Try again after a failed load", async () => {
      let fail = true;
      await draw({
        commands: {
          recordings_get_transcript: () => {
            if (fail) throw { code: "not_found", detail: "" };
            return transcriptOf(SHORT);
          },
        },
      });
      expect(page.root.textContent).toBe("‹ MeetingsThat recording is no longer hereTry again");
      await click(byText("‹ Meetings"));
      expect(onBack).toHaveBeenCalledTimes(1);
      fail = false;
      await click(byText("Try again"));
      expect($(".meeting-title")?.textContent).toBe("Release planning");
    });

    it.each([
      [{ code: "dev_only", detail: "" }, "Meetings are in Brindor Dev only"],
      ["Command recordings_get_manifest not found", "That did not work. Try again"],
    ])("a load refused with %j reads %j", async (error, text) => {
      await draw({
        commands: {
          recordings_get_manifest: () => {
            throw error;
          },
        },
      });
      expect($("[role=alert]")?.textContent).toBe(text);
    });

    it("reads again when a rename lands during a load, so the old title never shows", async () => {
      let title = "Old title";
      let hold: ((value: unknown) => void) | null = null;
      let holding = false;
      await draw({
        commands: {
          recordings_get_manifest: () => {
            if (!holding) return manifestOf({ title });
            holding = false;
            // This read was taken before the rename landed.
            const stale = manifestOf({ title });
            return new Promise((resolve) => (hold = () => resolve(stale)));
          },
          recordings_rename: (args) => {
            title = String(args.title);
            return { id: ID, title };
          },
        },
      });
      await click($(".meeting-title button"));
      holding = true;
      await act(() => mock.emit("recordings_transcript_changed", { id: ID }));
      await settle();
      const field = $(".meeting-title-editor input") as HTMLInputElement;
      field.value = "New title";
      field.dispatchEvent(new Event("input", { bubbles: true }));
      await act(() => {
        field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      });
      await settle();
      expect($(".meeting-title")?.textContent).toBe("New title");
      const reads = calls("recordings_get_manifest").length;
      await act(() => hold!(null));
      await settle();
      expect(calls("recordings_get_manifest").length).toBe(reads + 1);
      expect($(".meeting-title")?.textContent).toBe("New title");
    });

    it("reloads on this recording's transcript and bookmark events only", async () => {
      await draw();
      const before = calls("recordings_get_manifest").length;
      await act(() => mock.emit("recordings_bookmarks_changed", { id: "rec_other" }));
      await settle();
      expect(calls("recordings_get_manifest").length).toBe(before);
      await act(() => mock.emit("recordings_transcript_changed", { id: ID }));
      await settle();
      expect(calls("recordings_get_manifest").length).toBe(before + 1);
      render(null, page.root);
      expect(mock.listenerCount("recordings_transcript_changed")).toBe(0);
    });
  });

  describe("the header", () => {
    it("shows the meta line and the delete button's label; titles with markup show literally", async () => {
      await draw({ manifest: manifestOf({ title: "<b>Plan</b>", duration_ms: 3_600_000 }) });
      expect($(".meeting-title button")?.textContent).toBe("<b>Plan</b>");
      expect($(".meeting-title b")).toBeNull();
      expect($(".meeting-meta")?.textContent).toMatch(/ at \d\d:\d\d · 1 h · Video call$/);
      expect(byLabel("Delete <b>Plan</b>")).not.toBeNull();
    });

    it("hands the delete to the tab and shows the text it gives back", async () => {
      await draw();
      requestDelete.mockImplementation(() => Promise.resolve("Wait for this recording to finish, then delete it"));
      await click(byLabel("Delete Release planning"));
      expect(requestDelete).toHaveBeenCalledWith(ID, "Release planning");
      expect($(".meeting-meta")?.textContent).toBe("Wait for this recording to finish, then delete it");
    });

    it("puts the focus back on the title after a rename with Return", async () => {
      await draw({ commands: { recordings_rename: (args) => ({ id: ID, title: args.title }) } });
      await click($(".meeting-title button"));
      expect(byLabel("Delete Release planning")).toBeNull();
      const field = $(".meeting-title-editor input") as HTMLInputElement;
      expect(document.activeElement).toBe(field);
      field.value = "Plan";
      field.dispatchEvent(new Event("input", { bubbles: true }));
      await act(() => {
        field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      });
      await settle(20);
      expect(document.activeElement).toBe($(".meeting-title button"));
      expect(document.activeElement?.textContent).toBe("Plan");
    });

    it("renames to the default title when the field is blank; a failure shows in the meta line", async () => {
      let refuse = false;
      await draw({
        commands: {
          recordings_rename: (args) => {
            if (refuse) throw { code: "invalid", detail: "" };
            return { id: ID, title: args.title };
          },
        },
      });
      await click($(".meeting-title button"));
      const field = () => $(".meeting-title-editor input") as HTMLInputElement;
      field().value = "   ";
      field().dispatchEvent(new Event("input", { bubbles: true }));
      await act(() => {
        field().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      });
      await settle(20);
      expect(calls("recordings_rename").at(-1)?.args).toEqual({ id: ID, title: "Video call, March 2" });
      expect($(".meeting-title button")?.textContent).toBe("Video call, March 2");
      refuse = true;
      await click($(".meeting-title button"));
      field().value = "Another";
      field().dispatchEvent(new Event("input", { bubbles: true }));
      await act(() => {
        field().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      });
      await settle();
      expect($(".meeting-meta")?.textContent).toBe("That did not look right, so nothing was changed");
    });
  });

  describe("the transcription line", () => {
    const none = { manifest: manifestOf({ transcript: { state: "none", revision: 0 } }), transcript: null };

    it("is not shown for a final transcript or while recording", async () => {
      await draw();
      expect(byText("Transcribe again")).toBeNull();
      await draw({ ...none, manifest: manifestOf({ state: "recording", transcript: { state: "none", revision: 0 } }) });
      expect(byText("Transcribe")).toBeNull();
    });

    it("runs with its percentage; a cancelled job returns to the idle button without a message", async () => {
      await draw({ ...none, commands: { recordings_transcribe: () => "job_1", recordings_cancel_transcribe: () => null } });
      expect(page.root.textContent).toContain("No transcript yet");
      await click(byText("Transcribe"));
      expect(calls("recordings_transcribe")[0].args).toEqual({ id: ID });
      expect($(".meeting-transcribing")?.textContent).toBe("Transcribing");
      await act(() => mock.emit("recordings_job_progress", { id: ID, purpose: "final", done_ms: 333, total_ms: 1_000 }));
      expect($(".meeting-transcribing")?.textContent).toBe("Transcribing, 33%");
      await act(() => mock.emit("recordings_job_progress", { id: ID, purpose: "preview", done_ms: 900, total_ms: 1_000 }));
      expect($(".meeting-transcribing")?.textContent).toBe("Transcribing, 33%");
      await click(byText("Cancel"));
      expect(calls("recordings_cancel_transcribe")).toHaveLength(1);
      await act(() => mock.emit("recordings_job_failed", { id: ID, code: "cancelled" }));
      expect(byText("Transcribe")).not.toBeNull();
      expect($(".meeting-transcription [role=alert]")).toBeNull();
    });

    it.each([
      ["model_missing", "Parakeet is not on this computer. Download it in Models, then transcribe again"],
      ["engine_failed", "The transcript did not finish. Try again"],
    ])("a job failing with %s says %j", async (code, text) => {
      await draw({ ...none, commands: { recordings_transcribe: () => "job_1" } });
      await click(byText("Transcribe"));
      await act(() => mock.emit("recordings_job_failed", { id: ID, code }));
      expect($(".meeting-transcription [role=alert]")?.textContent).toBe(text);
    });

    it.each([
      [{ code: "busy", detail: "" }, null],
      [{ code: "not_built", detail: "" }, "This part of Meetings is not built yet"],
    ])("a start refused with %j", async (error, text) => {
      await draw({
        manifest: manifestOf({ transcript: { state: "failed", revision: 1 } }),
        commands: {
          recordings_transcribe: () => {
            throw error;
          },
        },
      });
      await click(byText("Transcribe again"));
      if (text === null) expect($(".meeting-transcribing")?.textContent).toBe("Transcribing");
      else expect($(".meeting-transcription [role=alert]")?.textContent).toBe(text);
    });
  });

  describe("bookmarks", () => {
    it("says how to add one when there are none", async () => {
      await draw();
      expect(page.root.textContent).toContain("No bookmarks yet. Right-click a word to add one");
    });

    it("shows headlines of at most 14 words from the span and the note line", async () => {
      const long = Array.from({ length: 20 }, (_, i) => `w${i}`).join(" ");
      await draw({
        transcript: transcriptOf([{ start: 0, text: long }, { start: 30_000, stream: "input", text: "note <i>words</i>" }]),
        bookmarks: [bookmark("b1", 0, 9_000, { note: { start_ms: 30_000, end_ms: 31_000, raw: null } })],
      });
      expect($(".meeting-bookmark-headline")?.textContent).toBe(Array.from({ length: 14 }, (_, i) => `w${i}`).join(" "));
      expect($(".meeting-bookmark-note")?.textContent).toBe("note <i>words</i>");
      // The note's segment is labelled as a note in the transcript.
      expect(all(".meeting-speaker").map((el) => el.textContent)).toEqual(["Others", "Note"]);
    });

    it("selects, highlights and cues; pressing again deselects", async () => {
      await draw({ bookmarks: [bookmark("b1", 20_000, 21_500)] });
      await click($(".meeting-bookmark"));
      expect($(".meeting-bookmark-selected")).not.toBeNull();
      expect(audio().currentTime).toBe(18);
      expect(play).not.toHaveBeenCalled();
      expect(all(".meeting-word-highlight").map((el) => el.textContent)).toEqual(["we", "ship", "on", "friday"]);
      await click($(".meeting-bookmark"));
      expect($(".meeting-bookmark-selected")).toBeNull();
      expect(all(".meeting-word-highlight")).toHaveLength(0);
    });

    it("follows the selected bookmark's new span and drops the selection when it goes", async () => {
      let list = [bookmark("b1", 20_000, 20_700)];
      await draw({ commands: { recordings_get_bookmarks: () => ({ bookmarks: list }) } });
      await click($(".meeting-bookmark"));
      expect(all(".meeting-word-highlight").map((el) => el.textContent)).toEqual(["we", "ship"]);
      list = [bookmark("b1", 20_000, 21_500)];
      await act(() => mock.emit("recordings_bookmarks_changed", { id: ID }));
      await settle();
      expect(all(".meeting-word-highlight").map((el) => el.textContent)).toEqual(["we", "ship", "on", "friday"]);
      list = [];
      await act(() => mock.emit("recordings_bookmarks_changed", { id: ID }));
      await settle();
      expect(all(".meeting-word-highlight")).toHaveLength(0);
      expect(all(".meeting-mark")).toHaveLength(0);
    });

    it("deletes after a confirmation that ignores a double click; a failure shows above the list", async () => {
      let refuse = true;
      await draw({
        bookmarks: [bookmark("b1", 20_000, 21_200)],
        commands: {
          recordings_bookmark_delete: () => {
            if (refuse) throw { code: "not_found", detail: "" };
            return null;
          },
        },
      });
      await click($(".meeting-bookmark"));
      await click(byText("Delete", ".meeting-bookmark button"));
      const confirm = byText("Delete bookmark")!;
      await act(() => {
        confirm.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 2 }));
      });
      await settle();
      expect(calls("recordings_bookmark_delete")).toHaveLength(0);
      await click(byText("Delete bookmark"));
      expect($(".meeting-bookmarks [role=alert]")?.textContent).toBe("That recording is no longer here");
      refuse = false;
      await click(byText("Delete", ".meeting-bookmark button"));
      await click(byText("Delete bookmark"));
      expect(calls("recordings_bookmark_delete").at(-1)?.args).toEqual({ id: ID, bookmarkId: "b1" });
      expect($(".meeting-bookmarks [role=alert]")).toBeNull();
    });

    it("refits the first stale bookmark once per revision and stale set; a failure is not shown", async () => {
      let fresh = false;
      const list = () => [
        bookmark("b1", 0, 1_000, { text_revision: fresh ? 2 : 1 }),
        bookmark("b2", 5_000, 6_000, { text_revision: 1 }),
      ];
      mock = createMockBridge();
      await draw({
        transcript: transcriptOf(SHORT, 2),
        commands: {
          recordings_get_bookmarks: () => ({ bookmarks: list() }),
          recordings_bookmark_set_span: (args) => {
            if (args.bookmarkId === "b2") throw { code: "failed", detail: "" };
            fresh = true;
            return bookmark("b1", 0, 1_000, { text_revision: 2 });
          },
        },
      });
      const refits = calls("recordings_bookmark_set_span").map((call) => call.args);
      expect(refits).toEqual([
        { id: ID, bookmarkId: "b1", startMs: null, endMs: null },
        { id: ID, bookmarkId: "b2", startMs: null, endMs: null },
      ]);
      expect(page.root.querySelector(".meeting-bookmarks [role=alert]")).toBeNull();
      // Another reload with the same stale set asks nothing more.
      await act(() => mock.emit("recordings_bookmarks_changed", { id: ID }));
      await settle();
      expect(calls("recordings_bookmark_set_span")).toHaveLength(2);
    });
  });

  describe("the word menu", () => {
    it("offers only a new bookmark while none is selected, and adds one at the word", async () => {
      await draw({ commands: { recordings_bookmark_add: (args) => bookmark("b9", Number(args.atMs), Number(args.atMs) + 1_000) } });
      await rightClick(word("ship"));
      expect(menuItem("Bookmark starts here")?.disabled).toBe(true);
      expect(menuItem("Bookmark ends here")?.disabled).toBe(true);
      expect(menuItem("New bookmark here")?.disabled).toBe(false);
      await click(menuItem("New bookmark here"));
      expect(calls("recordings_bookmark_add")[0].args).toEqual({ id: ID, atMs: 20_400 });
      expect($(".meeting-word-menu")).toBeNull();
      expect(calls("recordings_get_bookmarks").length).toBeGreaterThan(1);
    });

    it("leaves the start disabled for a word after the selected bookmark's end and moves the end", async () => {
      await draw({
        bookmarks: [bookmark("b1", 20_000, 21_000)],
        commands: { recordings_bookmark_set_span: () => bookmark("b1", 20_000, 40_700) },
      });
      await click($(".meeting-bookmark"));
      await rightClick(word("thanks"));
      expect(menuItem("Bookmark starts here")?.disabled).toBe(true);
      expect(menuItem("Bookmark ends here")?.disabled).toBe(false);
      await click(menuItem("Bookmark ends here"));
      expect(calls("recordings_bookmark_set_span").at(-1)?.args).toEqual({ id: ID, bookmarkId: "b1", startMs: null, endMs: 40_300 });
    });

    it.each([
      ["Escape", (target: Element) => target.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))],
      ["a press outside", () => document.body.dispatchEvent(new Event("pointerdown", { bubbles: true }))],
      ["a scroll", () => window.dispatchEvent(new Event("scroll"))],
      ["a resize", () => window.dispatchEvent(new Event("resize"))],
    ])("closes on %s", async (_name, closeIt) => {
      await draw();
      await rightClick(word("ship"));
      expect($(".meeting-word-menu")).not.toBeNull();
      await act(() => {
        closeIt(document.body);
      });
      expect($(".meeting-word-menu")).toBeNull();
    });

    it("shows a refused add above the bookmarks", async () => {
      await draw({
        commands: {
          recordings_bookmark_add: () => {
            throw { code: "invalid", detail: "" };
          },
        },
      });
      await rightClick(word("ship"));
      await click(menuItem("New bookmark here"));
      expect($(".meeting-bookmarks [role=alert]")?.textContent).toBe("That did not look right, so nothing was changed");
    });
  });

  describe("the transcript", () => {
    const rows = (n: number) => Array.from({ length: n }, (_, i) => ({ start: i * 3_000, text: `row ${i} words` }));

    it.each([
      [150, 150],
      [151, 45],
    ])("with %d visible segments draws %d rows", async (n, drawn) => {
      await draw({ transcript: transcriptOf(rows(n)) });
      expect(all("[data-row]")).toHaveLength(drawn);
    });

    it("hides a continued speaker's label and counts only visible segments", async () => {
      await draw({
        transcript: transcriptOf([
          { start: 0, text: "one" },
          { start: 1_000, text: "two" },
          { start: 2_000, text: "echo", hidden: { by: "echo" } },
          { start: 3_000, stream: "input", text: "three" },
        ]),
      });
      expect(all("[data-row]")).toHaveLength(3);
      expect(all(".meeting-speaker").map((el) => el.textContent)).toEqual(["Others", "You"]);
    });

    it("keeps only rows within 700 px of the view of 10,000 segments while scrolling and following", async () => {
      await draw({ manifest: manifestOf({ duration_ms: 30_000_000 }), transcript: transcriptOf(rows(10_000)) });
      const area = $(".meeting-transcript")!;
      // Every row is 34 px by estimate; the view is the default 800 px.
      const within = (top: number) => {
        const drawn = all("[data-row]").map((el) => Number(el.dataset.row));
        for (const i of drawn) {
          expect(i * 34 + 34).toBeGreaterThan(top - 700);
          expect(i * 34).toBeLessThan(top + 800 + 700);
        }
        return drawn;
      };
      expect(within(0)).toHaveLength(45);
      area.scrollTop = 100_000;
      await act(() => {
        area.dispatchEvent(new Event("scroll"));
      });
      const drawn = within(100_000);
      expect(drawn.length).toBeLessThanOrEqual(Math.ceil(2_200 / 34) + 1);
      expect(drawn).toContain(Math.floor(100_000 / 34));
      // The user scrolled: following stopped. Playing from a row resumes it.
      expect(byText("Back to now")).not.toBeNull();
      await click(byText("Back to now"));
      // Following the position (0) brings row 0 back into view.
      expect(area.scrollTop).toBe(0);
      within(0);
      // A seek far into the meeting follows to the row, a third of the way down.
      await act(() => {
        (document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true })));
      });
      await settle();
      const track = byLabel("Position in the recording")!;
      Object.defineProperty(track, "getBoundingClientRect", { value: () => ({ left: 0, width: 1_000, top: 0, height: 24 }) });
      await act(() => {
        track.dispatchEvent(new PointerEvent("pointerdown", { button: 0, clientX: 500, bubbles: true }));
        window.dispatchEvent(new PointerEvent("pointerup"));
      });
      await settle();
      const row = 5_000;
      expect(area.scrollTop).toBeCloseTo(row * 34 - 800 / 3, 5);
      expect(within(area.scrollTop)).toContain(row);
      expect($(".meeting-row-playing")?.dataset.row).toBe(String(row));
    });

    it("keeps the view in place when rows above it are measured taller than estimated", async () => {
      const measuredRows = new Set<number>();
      const original = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "offsetHeight");
      Object.defineProperty(HTMLElement.prototype, "offsetHeight", {
        configurable: true,
        get(this: HTMLElement) {
          if (this.dataset.row === undefined) return 0;
          measuredRows.add(Number(this.dataset.row));
          return 60;
        },
      });
      try {
        await draw({ transcript: transcriptOf(rows(10_000)) });
        const area = $(".meeting-transcript")!;
        const topOf = (row: number, measured: ReadonlySet<number>) => {
          let top = 0;
          for (let i = 0; i < row; i++) top += measured.has(i) ? 60 : 34;
          return top;
        };
        const before = new Set(measuredRows);
        const y = 100_000;
        let anchor = 0;
        while (topOf(anchor + 1, before) <= y) anchor += 1;
        const offset = y - topOf(anchor, before);
        area.scrollTop = y;
        await act(() => {
          area.dispatchEvent(new Event("scroll"));
        });
        await settle();
        expect(measuredRows.size).toBeGreaterThan(before.size);
        expect(area.scrollTop - topOf(anchor, measuredRows)).toBe(offset);
      } finally {
        if (original) Object.defineProperty(HTMLElement.prototype, "offsetHeight", original);
      }
    });

    it("marks the now word of every row the position lies in, across streams", async () => {
      await draw({
        transcript: transcriptOf([
          { start: 0, stream: "input", text: "a long turn of mine here" },
          { start: 800, stream: "output", text: "their reply" },
        ]),
      });
      const el = audio();
      el.currentTime = 1.3;
      await act(() => {
        el.dispatchEvent(new Event("timeupdate"));
      });
      expect(all(".meeting-word-now").map((w) => w.textContent)).toEqual(["of", "reply"]);
    });

    it("marks the now word in the playing row", async () => {
      await draw();
      await click(word("ship"));
      // Played from 19,900 ms: before the row starts, nothing is now.
      expect(all(".meeting-word-now")).toHaveLength(0);
      const el = audio();
      el.currentTime = 20.7;
      await act(() => {
        el.dispatchEvent(new Event("timeupdate"));
      });
      expect(all(".meeting-word-now").map((w) => w.textContent)).toEqual(["ship"]);
    });
  });

  describe("search", () => {
    const openSearch = async () => {
      await click(byLabel("Search this recording"));
      return $(".meeting-search input") as HTMLInputElement;
    };
    const type = async (field: HTMLInputElement, text: string) => {
      await act(() => {
        field.value = text;
        field.dispatchEvent(new Event("input", { bubbles: true }));
      });
      await settle();
    };

    it("marks both words of a two-word match; one match leaves the arrows disabled", async () => {
      await draw();
      const field = await openSearch();
      await type(field, "Ship On");
      expect(all(".meeting-word-match").map((el) => el.textContent)).toEqual(["ship", "on"]);
      expect(all(".meeting-word-current-match").map((el) => el.textContent)).toEqual(["ship"]);
      expect($(".meeting-match-count")?.textContent).toBe("1 of 1");
      expect((byLabel("Previous match") as HTMLButtonElement).disabled).toBe(true);
      expect((byLabel("Next match") as HTMLButtonElement).disabled).toBe(true);
    });

    it("moves with Return and Shift-Return, wrapping round; a query without matches says so", async () => {
      await draw();
      const field = await openSearch();
      await type(field, "e");
      const count = () => $(".meeting-match-count")?.textContent;
      expect(count()).toMatch(/^1 of \d+$/);
      const n = Number(count()!.split(" of ")[1]);
      await act(() => {
        field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", shiftKey: true, bubbles: true }));
      });
      expect(count()).toBe(`${n} of ${n}`);
      await act(() => {
        field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      });
      expect(count()).toBe(`1 of ${n}`);
      await click(byLabel("Next match"));
      expect(count()).toBe(`2 of ${n}`);
      // A move to a match stops following.
      expect(byText("Back to now")).not.toBeNull();
      await type(field, "zebra");
      expect(count()).toBe("No matches");
    });
  });

  describe("tools", () => {
    it("hides the sidebar: stored, and the body carries the mark until the page goes", async () => {
      await draw();
      await click(byText("Hide sidebar"));
      expect(localStorage.getItem("brindor.recordings.sidebar-hidden")).toBe("1");
      expect(document.body.dataset.recSidebar).toBe("hidden");
      expect(byText("Show sidebar")?.getAttribute("aria-pressed")).toBe("true");
      render(null, page.root);
      expect(document.body.dataset.recSidebar).toBeUndefined();
    });

    it.each([
      ["Transcript as Markdown", "markdown", () => "saved", "Saved"],
      ["Bookmarks as JSON", "json", () => "cancelled", null],
      [
        "Bookmarks as JSON",
        "json",
        () => {
          throw { code: "not_found", detail: "" };
        },
        "That recording is no longer here",
      ],
    ])("exports %s", async (label, format, reply, text) => {
      await draw({ commands: { recordings_export: reply } });
      await click(byText("Export"));
      await click(byText(label));
      expect(calls("recordings_export")[0].args).toEqual({ id: ID, format });
      expect($(".meeting-export [role=status], .meeting-export [role=alert]")?.textContent ?? null).toBe(text);
      expect($(".meeting-export-menu")).toBeNull();
    });

    it("closes the export menu on Escape and on a press outside", async () => {
      await draw();
      await click(byText("Export"));
      await act(() => {
        document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      });
      expect($(".meeting-export-menu")).toBeNull();
      await click(byText("Export"));
      await act(() => {
        document.body.dispatchEvent(new Event("pointerdown", { bubbles: true }));
      });
      expect($(".meeting-export-menu")).toBeNull();
      expect(calls("recordings_export")).toHaveLength(0);
    });

    it("drags the split within the panes' limits and stores it on release", async () => {
      await draw({ devBuild: true });
      const panes = $(".meeting-panes")!;
      Object.defineProperty(panes, "getBoundingClientRect", { value: () => ({ left: 100, width: 1_000, top: 0, height: 600 }) });
      const bar = byLabel("Resize the panels")!;
      await act(() => {
        bar.dispatchEvent(new PointerEvent("pointerdown", { button: 0, clientX: 720, bubbles: true }));
        window.dispatchEvent(new PointerEvent("pointermove", { clientX: 1_050 }));
      });
      // 95 % of the panes would leave the right pane under 340 px.
      expect(parseFloat(($(".meeting-left") as HTMLElement).style.flexBasis)).toBeCloseTo(66, 6);
      expect(localStorage.getItem("brindor.recordings.split")).toBeNull();
      await act(() => {
        window.dispatchEvent(new PointerEvent("pointerup", {}));
      });
      expect(localStorage.getItem("brindor.recordings.split")).toBe("0.6600");
    });

    it("splits the panes in developer builds only, and stores the share from the keys", async () => {
      await draw();
      expect(byLabel("Resize the panels")).toBeNull();
      localStorage.setItem("brindor.recordings.split", "0.5000");
      render(null, page.root);
      await draw({ devBuild: true });
      const bar = byLabel("Resize the panels")!;
      expect(($(".meeting-left") as HTMLElement).style.flexBasis).toBe("50%");
      await act(() => {
        bar.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true }));
      });
      expect(localStorage.getItem("brindor.recordings.split")).toBe("0.5200");
      // The split's keys do not skip the player.
      expect(audio().currentTime).toBe(0);
    });
  });
});
