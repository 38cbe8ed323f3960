import { render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it, vi } from "vitest";

import { createMockBridge, setBridge, type MockBridge, type MockCommand } from "../src/bridge";
import { FOLD_MS } from "../src/components/SearchBox";
import { HistoryList } from "../src/views/manage/dictation/HistoryList";
import { FakeContext, scheme, wav } from "./kept_audio_helpers";
import { usePage } from "./support/page";

const NOW_MS = Date.UTC(2027, 0, 10, 15, 0, 0);
const NOW = NOW_MS / 1000;

async function tick(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function base(over: Record<string, MockCommand> = {}): Record<string, MockCommand> {
  return {
    list_history: () => [
      { ts: NOW - 60, text: "Second thing", backend: "local", session_id: "s2" },
      { ts: NOW - 120, text: "First thing", backend: "local", session_id: "s1" },
    ],
    get_keep_history: () => true,
    list_pending: () => [],
    list_archive: () => [{ session_id: "s1", versions: [{ text: "First thing" }] }],
    get_archive_retention_days: () => 30,
    list_cancelled_recordings: () => [],
    list_failed_recordings: () => [],
    hold_history_delete: () => null,
    release_history_delete: () => null,
    delete_history_entry: () => null,
    copy_text: () => null,
    discard_pending: () => null,
    models_catalog: () => ({ models: [] }),
    is_dev_build: () => false,
    "plugin:event|listen": () => 7,
    "plugin:event|unlisten": () => null,
    "plugin:window|destroy": () => null,
    ...over,
  };
}

describe("the history list", () => {
  const page = usePage({ fake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"], now: NOW_MS });
  let mock: MockBridge;

  async function draw(over: Record<string, MockCommand> = {}, active = true) {
    render(null, page.root);
    mock = createMockBridge(base(over));
    setBridge(mock);
    await act(() => render(<HistoryList active={active} labeling={false} />, page.root));
    await tick();
  }

  const calls = (command: string) => mock.calls.filter((c) => c.command === command);
  const texts = () => [...page.root.querySelectorAll(".hist-text")].map((n) => n.textContent);
  const row = (text: string) => [...page.root.querySelectorAll(".hist-row")].find((r) => r.textContent?.includes(text)) as HTMLElement;
  const click = async (el: Element | null | undefined) => {
    expect(el).toBeTruthy();
    await act(() => (el as HTMLElement).click());
    await tick();
  };
  const menuItem = async (rowText: string, label: string) => {
    await click(row(rowText).querySelector(".hist-more-btn"));
    const item = [...row(rowText).querySelectorAll('.hist-menu [role="menuitem"]')].find((b) => b.textContent === label);
    await click(item);
  };
  const flash = () => page.root.querySelector(".hist-flash")?.textContent ?? null;

  it("asks the seven replies and lists newest first", async () => {
    await draw();
    for (const command of ["list_history", "get_keep_history", "list_pending", "list_archive", "get_archive_retention_days", "list_cancelled_recordings", "list_failed_recordings"]) {
      expect(calls(command)).toHaveLength(1);
    }
    expect(calls("list_history")[0].args).toEqual({ limit: 500 });
    expect(texts()).toEqual(["Second thing", "First thing"]);
    expect(page.root.querySelector(".hist-day-title")?.textContent).toBe("Today");
  });

  it("undo within the window sends hold and release and never the delete", async () => {
    await draw();
    await menuItem("First thing", "Delete");
    expect(texts()).toEqual(["Second thing"]);
    expect(calls("hold_history_delete")[0].args).toEqual({ hold: { key: `e-${NOW - 120}-s1-0`, historyTs: NOW - 120, archiveSession: "s1" } });
    expect(page.root.querySelector(".undo-toast")?.textContent).toBe("DeletedUndo");
    await tick(4000);
    await click(page.root.querySelector(".undo-toast-button"));
    await tick(6000);
    expect(texts()).toEqual(["Second thing", "First thing"]);
    expect(calls("release_history_delete").map((c) => c.args)).toEqual([{ key: `e-${NOW - 120}-s1-0` }]);
    expect(calls("delete_history_entry")).toHaveLength(0);
  });

  it("carries the held delete out after five seconds", async () => {
    await draw();
    await menuItem("First thing", "Delete");
    await tick(4999);
    expect(calls("delete_history_entry")).toHaveLength(0);
    await tick(1);
    expect(calls("delete_history_entry").map((c) => c.args)).toEqual([{ ts: NOW - 120, archiveSession: "s1" }]);
    expect(calls("release_history_delete")).toHaveLength(1);
    expect(page.root.querySelector(".undo-toast")).toBeNull();
  });

  it("deleting A then B carries out A and holds B", async () => {
    await draw();
    await menuItem("First thing", "Delete");
    await menuItem("Second thing", "Delete");
    expect(calls("delete_history_entry").map((c) => c.args)).toEqual([{ ts: NOW - 120, archiveSession: "s1" }]);
    expect(calls("hold_history_delete")).toHaveLength(2);
    expect(texts()).toEqual([]);
  });

  it("a copy carries the held delete out before its flash", async () => {
    await draw();
    await menuItem("First thing", "Delete");
    await click(row("Second thing").querySelector('[aria-label="Copy transcript"]'));
    const order = mock.calls.map((c) => c.command).filter((c) => c === "delete_history_entry" || c === "copy_text");
    expect(order).toEqual(["copy_text", "delete_history_entry"]);
    expect(calls("delete_history_entry")).toHaveLength(1);
    expect(flash()).toBe("Copied");
    await tick(1400);
    expect(flash()).toBeNull();
  });

  it("a close request waits for the held delete, then destroys the window", async () => {
    let answer: () => void = () => {};
    await draw({ delete_history_entry: () => new Promise<null>((resolve) => (answer = () => resolve(null))) });
    await menuItem("First thing", "Delete");
    await act(() => mock.emit("window_close_requested", null));
    await tick();
    expect(calls("delete_history_entry")).toHaveLength(1);
    expect(calls("plugin:window|destroy")).toHaveLength(0);
    answer();
    await tick();
    expect(calls("plugin:window|destroy")).toHaveLength(1);
  });

  it("unmounting carries the held delete out", async () => {
    await draw();
    await menuItem("First thing", "Delete");
    await act(() => render(null, page.root));
    await tick();
    expect(calls("delete_history_entry")).toHaveLength(1);
  });

  it("history_cleared drops the hold without deleting", async () => {
    await draw();
    await menuItem("First thing", "Delete");
    await act(() => mock.emit("history_cleared", null));
    await tick(6000);
    expect(calls("delete_history_entry")).toHaveLength(0);
    expect(calls("release_history_delete")).toHaveLength(1);
    expect(calls("list_history")).toHaveLength(2);
  });

  it("a failed delete flashes and reloads", async () => {
    await draw({
      delete_history_entry: () => {
        throw "no";
      },
    });
    await menuItem("First thing", "Delete");
    await tick(5000);
    expect(flash()).toBe("Delete failed. The item is still there.");
    expect(page.root.querySelector(".hist-flash")?.getAttribute("role")).toBe("alert");
    expect(calls("list_history")).toHaveLength(2);
    expect(calls("release_history_delete")).toHaveLength(1);
  });

  it("entries sharing a session id get no play and no re-transcribe", async () => {
    await draw({
      list_history: () => [
        { ts: NOW - 60, text: "Part two", session_id: "long" },
        { ts: NOW - 120, text: "Part one", session_id: "long" },
      ],
      list_archive: () => [{ session_id: "long", versions: [{ text: "Part one Part two" }] }],
    });
    expect(page.root.querySelectorAll('[aria-label="Play audio"]')).toHaveLength(0);
    await click(row("Part one").querySelector(".hist-more-btn"));
    const items = [...page.root.querySelectorAll('.hist-menu [role="menuitem"]')].map((b) => b.textContent);
    expect(items).toEqual(["Delete"]);
  });

  describe("no-text rows", () => {
    const pending = (over: object = {}) => ({
      list_history: () => [],
      list_archive: () => [],
      list_pending: () => [{ session_id: "p1", captured_at: NOW - 30, duration_ms: 65_400, error_code: "inference_not_ready", expires_at: NOW + 1.6 * 86_400, ...over }],
    });

    it("shows title, reason, length and days left", async () => {
      await draw(pending());
      const r = row("Transcription failed");
      expect(r.querySelector(".hist-notext-title")?.getAttribute("title")).toBe("Dictation was not running");
      expect(r.querySelector(".hist-notext-meta")?.textContent).toBe("1 min 5 s · 2 days left");
      expect(r.querySelector(".hist-notext-reason")?.textContent).toBe("Dictation was not running");
    });

    it("a retry with history off keeps the row and notes the clipboard", async () => {
      await draw({ ...pending(), get_keep_history: () => false, retry_pending: () => "clipboard" });
      expect(page.root.querySelector(".hist-banner-title")?.textContent).toBe("Local dictation storage is off");
      await menuItem("Transcription failed", "Retry transcript");
      expect(calls("retry_pending")[0].args).toEqual({ sessionId: "p1", destination: "clipboard" });
      expect(row("Transcription failed").querySelector(".hist-notext-note")?.textContent).toBe(
        "Transcribed and copied. Storage is off, so it was not saved.",
      );
    });

    it("a retry that works flashes Transcribed; one that fails notes it", async () => {
      let fail = true;
      await draw({
        ...pending(),
        retry_pending: () => {
          if (fail) throw "sidecar";
          return "history";
        },
      });
      await menuItem("Transcription failed", "Retry transcript");
      expect(row("Transcription failed").querySelector(".hist-notext-note")?.textContent).toBe(
        "Transcription did not finish. The recording is still saved.",
      );
      fail = false;
      await menuItem("Transcription failed", "Retry transcript");
      expect(flash()).toBe("Transcribed");
    });

    it("a refused discard notes the refusal", async () => {
      await draw({
        ...pending(),
        discard_pending: () => {
          throw "Brindor is busy transcribing; try again in a moment.";
        },
      });
      await menuItem("Transcription failed", "Delete");
      await tick(5000);
      expect(row("Transcription failed").querySelector(".hist-notext-note")?.textContent).toBe(
        "Dictation is in progress. Try again when it ends.",
      );
    });

    it("an expired clip goes at the next reload; kept forever it stays without a label", async () => {
      await draw(pending({ expires_at: NOW - 1 }));
      expect(page.root.querySelector(".hist-row")).toBeNull();
      await draw({ ...pending({ expires_at: NOW - 1 }), get_archive_retention_days: () => 4294967295 });
      expect(row("Transcription failed").querySelector(".hist-notext-meta")?.textContent).toBe("1 min 5 s");
    });

    it("reloads when the days-left label changes", async () => {
      await draw(pending({ expires_at: NOW + 0.25 * 86_400 }));
      expect(calls("list_history")).toHaveLength(1);
      await tick(0.25 * 86_400 * 1000);
      expect(calls("list_history")).toHaveLength(2);
    });

    it("streams the kept clip from its address, lets it go on stop and at its end, and flashes a failed read or play", async () => {
      vi.spyOn(console, "warn").mockImplementation(() => {});
      const contexts: FakeContext[] = [];
      let resumeFails = false;
      vi.stubGlobal(
        "AudioContext",
        vi.fn(() => {
          const ctx = new FakeContext();
          ctx.resumeFails = resumeFails;
          contexts.push(ctx);
          return ctx;
        }),
      );
      const clip = wav({ format: 1, bits: 16, channels: 1, rate: 16000, samples: Array.from({ length: 16000 }, (_, i) => i % 300) });
      const served = scheme(clip);
      let status = 206;
      const fetched = vi.fn((address: string, init?: RequestInit) =>
        status === 206 ? served.fetcher(address, init) : Promise.resolve(new Response(null, { status })),
      );
      vi.stubGlobal("fetch", fetched);
      try {
        await draw(pending());
        const play = () => row("Transcription failed").querySelector('[aria-label="Play audio"]');
        const stopButton = () => row("Transcription failed").querySelector('[aria-label="Stop audio"]');
        await click(play());
        expect(fetched.mock.calls[0][0]).toBe("brindor-audio://localhost/pending/p1.wav");
        expect(served.asked[0]).toBe("bytes=0-262143");
        const first = contexts[0];
        expect(first.sources.map((s) => [s.startedAt! > 0, s.buffer!.duration])).toEqual([[true, 1]]);
        await click(stopButton());
        expect([first.closed, first.sources[0].stopped, first.held()]).toEqual([true, true, []]);
        expect(play()).not.toBeNull();

        // Played to its end, the row shows Play again.
        await click(play());
        const second = contexts[1];
        expect(stopButton()).not.toBeNull();
        second.advance(1.1);
        await tick(300);
        expect([play() !== null, second.closed, flash()]).toEqual([true, true, null]);

        status = 404;
        await click(play());
        expect(flash()).toBe("The audio could not be loaded. Try again.");
        expect(play()).not.toBeNull();
        status = 206;
        resumeFails = true;
        await click(play());
        expect(flash()).toBe("The audio could not be played. Try again.");
        expect(contexts.every((ctx) => ctx.closed)).toBe(true);
      } finally {
        vi.unstubAllGlobals();
      }
    });

    it("exports and flashes only when saved", async () => {
      let reply = "cancelled";
      await draw({ ...pending(), export_kept_recording_audio: () => reply });
      await menuItem("Transcription failed", "Export audio");
      expect(calls("export_kept_recording_audio")[0].args).toEqual({ source: "pending", id: "p1" });
      expect(flash()).toBeNull();
      reply = "saved";
      await menuItem("Transcription failed", "Export audio");
      expect(flash()).toBe("Audio exported");
    });
  });

  it("streams an archive clip from the scheme without asking for its bytes; listening stops it, a failed read flashes", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const contexts: FakeContext[] = [];
    vi.stubGlobal(
      "AudioContext",
      vi.fn(() => {
        const ctx = new FakeContext();
        contexts.push(ctx);
        return ctx;
      }),
    );
    const clip = wav({ format: 1, bits: 16, channels: 1, rate: 16000, samples: Array.from({ length: 32000 }, (_, i) => i % 200) });
    const served = scheme(clip);
    let status = 206;
    const fetched = vi.fn((address: string, init?: RequestInit) =>
      status === 206 ? served.fetcher(address, init) : Promise.resolve(new Response(null, { status })),
    );
    vi.stubGlobal("fetch", fetched);
    try {
      await draw({ list_archive: () => [{ session_id: "20270110-145800.000Z", versions: [{ text: "First thing" }] }],
                   list_history: () => [{ ts: NOW - 120, text: "First thing", backend: "local", session_id: "20270110-145800.000Z" }] });
      const play = () => row("First thing").querySelector('[aria-label="Play audio"]');
      await click(play());
      expect(fetched.mock.calls[0][0]).toBe("brindor-audio://localhost/archive/20270110-145800.000Z.wav");
      expect(calls("load_archive_audio")).toHaveLength(0);
      expect(contexts[0].sources.map((s) => s.buffer!.duration)).toEqual([2]);
      expect(row("First thing").querySelector('[aria-label="Stop audio"]')).not.toBeNull();

      await act(() => mock.emit("state_changed", { state: "listening" }));
      await tick();
      expect([contexts[0].closed, contexts[0].held()]).toEqual([true, []]);
      expect(play()).not.toBeNull();

      status = 404;
      await click(play());
      expect(flash()).toBe("The audio could not be loaded. Try again.");
      expect(play()).not.toBeNull();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("reloads 500 ms after listening turns idle, and on the reload events", async () => {
    await draw();
    await act(() => mock.emit("state_changed", { state: "listening" }));
    await act(() => mock.emit("state_changed", { state: "idle" }));
    await tick(499);
    expect(calls("list_history")).toHaveLength(1);
    await tick(1);
    expect(calls("list_history")).toHaveLength(2);
    await act(() => mock.emit("transcript", {}));
    await tick();
    expect(calls("list_history")).toHaveLength(3);
  });

  it("a failed reload keeps its data and logs the command", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    let fail = false;
    await draw({
      list_history: () => {
        if (fail) throw "broken";
        return [{ ts: NOW - 5, text: "Kept" }];
      },
    });
    fail = true;
    await act(() => mock.emit("transcript", {}));
    await tick();
    expect(texts()).toEqual(["Kept"]);
    expect(warn).toHaveBeenCalledWith("list_history:", "broken");
  });

  it.each([
    ["history on, nothing", {}, "No transcriptions yet"],
    ["history off, nothing", { get_keep_history: () => false }, null],
  ])("empty states: %s", async (_name, over, text) => {
    await draw({ list_history: () => [], list_archive: () => [], ...over });
    expect(page.root.querySelector(".hist-empty")?.textContent ?? null).toBe(text);
  });

  it("a search with no hit keeps the newest day's heading and says so", async () => {
    await draw();
    await click(page.root.querySelector(".hist-search-btn"));
    const field = page.root.querySelector(".hist-search-field") as HTMLInputElement;
    await act(() => {
      field.value = "zebra";
      field.dispatchEvent(new Event("input"));
    });
    await tick();
    expect(page.root.querySelector(".hist-day-title")?.textContent).toBe("Today");
    expect(page.root.querySelector(".hist-empty")?.textContent).toBe('No transcripts match "zebra"');
  });

  it.each([
    ["Ctrl+F", { ctrlKey: true }, true],
    ["Super+F", { metaKey: true }, true],
    ["Ctrl+Alt+F", { ctrlKey: true, altKey: true }, false],
    ["Ctrl+Shift+F", { ctrlKey: true, shiftKey: true }, false],
    ["F alone", {}, false],
  ])("%s %j opens the search: %s", async (_name, mods, opens) => {
    await draw();
    await act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "f", bubbles: true, cancelable: true, ...mods }));
    });
    await tick();
    const field = page.root.querySelector(".hist-search-field");
    expect(!!field).toBe(opens);
    if (opens) expect(document.activeElement).toBe(field);
  });

  describe("the search field's fold", () => {
    const field = () => page.root.querySelector(".hist-search-field") as HTMLInputElement | null;
    const type = async (text: string) => {
      await act(() => {
        field()!.value = text;
        field()!.dispatchEvent(new Event("input"));
      });
      await tick();
    };
    const escape = async () => {
      await act(() => {
        field()!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      });
      await tick();
    };
    async function opened() {
      await draw();
      await click(page.root.querySelector(".hist-search-btn"));
      expect(field()?.className).toBe("hist-search-field");
    }

    it.each([
      ["emptying the field", () => type("")],
      ["Escape, once to clear and once in the empty field", async () => {
        await escape();
        await escape();
      }],
    ])("%s folds the field first, then gives the button back its focus", async (_name, close) => {
      await opened();
      await type("thing");
      await close();
      expect(field()?.className).toBe("hist-search-field hist-search-folding");
      expect(page.root.querySelector(".hist-search-btn")).toBeNull();
      await tick(FOLD_MS);
      expect(field()).toBeNull();
      expect(document.activeElement).toBe(page.root.querySelector(".hist-search-btn"));
    });

    it("Escape with text clears it and keeps the field open", async () => {
      await opened();
      await type("thing");
      await escape();
      expect(field()?.value).toBe("");
      expect(field()?.className).toBe("hist-search-field");
    });

    it.each([
      ["typing", () => type("s")],
      [
        "a click in the field",
        async () =>
          act(() => {
            field()!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
          }),
      ],
      [
        "the find chord",
        async () =>
          act(() => {
            window.dispatchEvent(new KeyboardEvent("keydown", { key: "f", ctrlKey: true, bubbles: true }));
          }),
      ],
    ])("%s during the fold keeps the field open", async (_name, during) => {
      await opened();
      await escape();
      expect(field()?.className).toBe("hist-search-field hist-search-folding");
      await during();
      await tick(FOLD_MS * 2);
      expect(field()?.className).toBe("hist-search-field");
    });

    it("leaving the empty field folds it without taking the focus back", async () => {
      await opened();
      const elsewhere = document.createElement("button");
      page.root.appendChild(elsewhere);
      await act(() => elsewhere.focus());
      expect(field()?.className).toBe("hist-search-field hist-search-folding");
      await tick(FOLD_MS);
      expect(field()).toBeNull();
      expect(document.activeElement).toBe(elsewhere);
    });
  });

  it("the find chord does nothing while the tab is hidden", async () => {
    await draw({}, false);
    await act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "f", ctrlKey: true, bubbles: true }));
    });
    await tick();
    expect(page.root.querySelector(".hist-search-field")).toBeNull();
  });

  it("turning history on: a failure says so in the banner", async () => {
    let fail = true;
    let keep = false;
    await draw({
      get_keep_history: () => keep,
      set_keep_history: () => {
        if (fail) throw "no";
        keep = true;
        return null;
      },
    });
    await click(page.root.querySelector(".hist-banner-btn"));
    expect(page.root.querySelector(".hist-banner-error")?.textContent).toBe("History setting not saved. Try again.");
    fail = false;
    await click(page.root.querySelector(".hist-banner-btn"));
    expect(calls("set_keep_history").at(-1)?.args).toEqual({ value: true });
    expect(page.root.querySelector(".hist-banner")).toBeNull();
  });

  it("transcripts holding markup show literally", async () => {
    await draw({ list_history: () => [{ ts: NOW - 5, text: "<b>bold</b> &amp;" }] });
    expect(texts()).toEqual(["<b>bold</b> &amp;"]);
    expect(page.root.querySelector(".hist-text b")).toBeNull();
  });
  describe("marks, re-transcription and feedback", () => {
    const PARAKEET = "parakeet-tdt-0.6b-v3-8bit";
    const QWEN = "qwen3-asr-1.7b-8bit";
    const catalog = (installed: string[]) => ({
      models: [
        { key: PARAKEET, installed: installed.includes(PARAKEET) },
        { key: QWEN, installed: installed.includes(QWEN), shipped: installed.includes("unshipped") ? false : undefined },
      ],
      active_model_key: PARAKEET,
    });
    const one = (over: Record<string, MockCommand> = {}) => ({
      list_history: () => [
        {
          ts: NOW - 60,
          text: "call Kubernetes now",
          backend: "local",
          session_id: "s1",
          corrections: [{ kind: "replacement", term: "Kubernetes", from: "cooper netties", to: "Kubernetes", start: 5, end: 15 }],
        },
      ],
      list_archive: () => [{ session_id: "s1", versions: [{ text: "call Kubernetes now", model_key: PARAKEET }] }],
      models_catalog: () => catalog([PARAKEET]),
      retranscribe_archive: () => null,
      ...over,
    });

    it("marks a correction and shows its tooltip on hover", async () => {
      await draw(one());
      const mark = page.root.querySelector(".hist-mark.hist-mark-fix") as HTMLElement;
      expect(mark.textContent).toBe("Kubernetes");
      expect(mark.getAttribute("aria-label")).toBe("Kubernetes, Dictionary");
      await act(() => {
        mark.dispatchEvent(new Event("pointerenter"));
      });
      expect(page.root.querySelector(".hist-mark-tip")?.textContent).toBe("cooper netties → Kubernetes");
      await act(() => {
        mark.dispatchEvent(new Event("pointerleave"));
      });
      expect(page.root.querySelector(".hist-mark-tip")).toBeNull();
    });

    it("a twice re-transcribed clip shows its third version, unmarked, against its second", async () => {
      await draw(
        one({
          list_archive: () => [
            {
              session_id: "s1",
              versions: [
                { text: "call Kubernetes now", model_key: PARAKEET },
                { text: "call Kubernetes know", model_key: PARAKEET },
                { text: "call Kubernetes now.", model_key: QWEN },
              ],
            },
          ],
        }),
      );
      expect(page.root.querySelector(".hist-mark")).toBeNull();
      const info = page.root.querySelector(".hist-rt-info") as HTMLElement;
      await act(() => {
        info.dispatchEvent(new Event("pointerenter"));
      });
      expect(page.root.querySelector(".hist-rt-head")?.textContent).toBe("Changes made by Qwen3-ASR");
      const diff = page.root.querySelector(".hist-rt-diff") as HTMLElement;
      expect([...diff.querySelectorAll("del")].map((n) => n.textContent)).toEqual(["know"]);
      expect([...diff.querySelectorAll("ins")].map((n) => n.textContent)).toEqual(["now."]);
    });

    it("with only unshipped models, Re-transcribe leaves the choice to the system", async () => {
      await draw(one({ models_catalog: () => catalog([QWEN, "unshipped"]) }));
      await menuItem("call", "Re-transcribe");
      expect(calls("retranscribe_archive")[0].args).toEqual({ sessionId: "s1", modelKey: null });
      expect(flash()).toBe("Re-transcribed");
      expect(calls("list_history")).toHaveLength(2);
    });

    it("with installed models, a submenu checks the current one; a failure flashes", async () => {
      await draw(
        one({
          models_catalog: () => catalog([PARAKEET, QWEN]),
          retranscribe_archive: () => {
            throw "busy";
          },
        }),
      );
      await menuItem("call", "Re-transcribe");
      const sub = page.root.querySelector('[aria-label="Re-transcribe with"]') as HTMLElement;
      expect([...sub.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["✓ParakeetFaster", "Qwen3-ASRMore accurate"]);
      await click(sub.querySelectorAll("button")[1]);
      expect(calls("retranscribe_archive")[0].args).toEqual({ sessionId: "s1", modelKey: QWEN });
      expect(flash()).toBe("Re-transcribe failed. Try again.");
    });

    it("no re-transcribe while history is off", async () => {
      await draw(one({ get_keep_history: () => false }));
      await click(row("call").querySelector(".hist-more-btn"));
      expect([...page.root.querySelectorAll('.hist-menu [role="menuitem"]')].map((b) => b.textContent)).toEqual(["Play audio", "Delete"]);
    });

    it("sends feedback with the transcript, shows the code, and keeps the note on failure", async () => {
      let reply: unknown = { code: "AB12-CD34" };
      await draw(one({ send_report: () => reply }));
      const open = async () => click(row("call").querySelector('[aria-label="Send feedback"]'));
      await open();
      const send = () => page.root.querySelector(".hist-feedback-send") as HTMLButtonElement;
      expect(send().disabled).toBe(true);
      const note = page.root.querySelector(".hist-feedback textarea") as HTMLTextAreaElement;
      await act(() => {
        note.value = "It missed <the> word";
        note.dispatchEvent(new Event("input"));
      });
      const toggle = page.root.querySelector('.hist-feedback [role="switch"]') as HTMLInputElement;
      await act(() => {
        toggle.checked = true;
        toggle.dispatchEvent(new Event("change"));
      });
      expect(page.root.querySelector(".hist-feedback-line")?.textContent).toBe("Sends your note and this transcript to the Brindor team.");
      reply = { code: "AB1I-CD34" };
      await click(send());
      expect(page.root.querySelector(".hist-feedback-error")?.textContent).toBe("The feedback did not send. Your text is still here.");
      expect(send().textContent).toBe("Try again");
      expect((page.root.querySelector(".hist-feedback textarea") as HTMLTextAreaElement).value).toBe("It missed <the> word");
      reply = { code: "AB12-CD34" };
      await click(send());
      expect(calls("send_report").at(-1)?.args).toEqual({
        request: {
          kind: "idea",
          text: "It missed <the> word\n\nTranscript:\ncall Kubernetes now\n\nSent from History. Engine: local. Model: parakeet-tdt-0.6b-v3-8bit.",
          diagnosticsPath: null,
          audioPath: null,
        },
      });
      expect(page.root.querySelector(".hist-feedback")?.textContent).toBe("Feedback sent.Reference code AB12-CD34");
    });
  });
});
