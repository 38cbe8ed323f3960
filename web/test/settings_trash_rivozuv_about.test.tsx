import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createMockBridge, setBridge, type MockBridge, type MockCommand } from "../src/bridge";
import { ActiveRulesPanel, EdgeCasesPanel } from "../src/views/settings/devpanels/DevPanels";
import { TrashPane } from "../src/views/settings/trash/TrashPane";
import { mountSettings, settle as settleReal, type Mounted } from "./settings_helpers";
import { settleTimers, usePage } from "./support/page";

// The element of the suite that runs.
let root: HTMLElement;
let mock: MockBridge;
const $ = (selector: string) => root.querySelector(selector) as HTMLElement | null;
const all = (selector: string) => [...root.querySelectorAll(selector)] as HTMLElement[];
const calls = (command: string) => mock.calls.filter((c) => c.command === command);
const byLabel = (label: string) => root.querySelector(`[aria-label="${label}"]`) as HTMLElement | null;

const settle = settleTimers;

describe("Recently deleted", () => {
  let words: { id: string; text: string; forms: string[]; correction: boolean; removedAt: number }[];
  let history: { id: string; text: string; deleted_at_ms: number }[];
  let meetings: { id: string; title: string; duration_ms: number; source_kind: string; deleted_at_ms: number }[];

  const page = usePage({ fake: ["setTimeout", "clearTimeout"], quietWarnings: true });
  beforeEach(() => {
    root = page.root;
    const now = Date.now();
    words = [
      { id: "w1", text: "Helm", forms: [], correction: false, removedAt: now },
      { id: "w2", text: "<b>Zed</b>", forms: [], correction: false, removedAt: now },
    ];
    history = [{ id: "h1", text: "first\n take", deleted_at_ms: now }];
    meetings = [
      { id: "m1", title: "Standup", duration_ms: 600_000, source_kind: "video_call", deleted_at_ms: now },
      { id: "m2", title: "<i>Review</i>", duration_ms: 3_600_000, source_kind: "in_person", deleted_at_ms: now },
    ];
  });

  async function draw(over: Record<string, MockCommand> = {}, dev = false) {
    mock = createMockBridge({
      history_trash_list: () => history,
      dict_trash_list: () => ({ words, snippets: [] }),
      recordings_trash_list: () => meetings,
      recordings_restore: (a) => {
        meetings = meetings.filter((m) => m.id !== a.id);
        return null;
      },
      recordings_purge: (a) => {
        if (!meetings.some((m) => m.id === a.id)) return Promise.reject({ code: "not_found", detail: "not_found" });
        meetings = meetings.filter((m) => m.id !== a.id);
        return null;
      },
      dict_unremove_words: (a) => {
        const ids = a.ids as string[];
        words = words.filter((w) => !ids.includes(w.id));
        return ids;
      },
      dict_purge_words: (a) => {
        words = words.filter((w) => !(a.ids as string[]).includes(w.id));
        return null;
      },
      history_trash_purge_all: () => {
        history = [];
        return null;
      },
      ...over,
    });
    setBridge(mock);
    await act(() => render(<TrashPane dev={dev} />, root));
    await settle();
  }
  const tab = async (name: string) => {
    const t = all(".trash-tab").find((e) => e.textContent?.startsWith(name));
    await act(() => t!.click());
    await settle();
  };
  const names = () => all(".trash-name").map((e) => e.textContent);

  it("opens a release build on History with no Meetings tab, and a developer build on Meetings", async () => {
    await draw();
    expect(all(".trash-tab").map((e) => e.textContent)).toEqual(["History 1", "Words 2", "Corrections 0", "Snippets 0"]);
    expect($(".trash-tab[aria-selected=true]")?.textContent).toBe("History 1");
    expect(names()).toEqual(["first take"]);
    expect(calls("recordings_trash_list")).toHaveLength(0);
    render(null, root);
    meetings = [];
    await draw({}, true);
    expect($(".trash-tab[aria-selected=true]")?.textContent).toBe("Meetings 0");
    expect($(".trash-empty")?.textContent).toBe("Nothing here");
    expect(($(".trash-recover-all") as HTMLButtonElement).disabled).toBe(true);
    expect(($(".trash-delete-all") as HTMLButtonElement).disabled).toBe(true);
  });

  it("opens again on Meetings and reads them when the developer flag arrives after the first draw", async () => {
    await draw();
    expect($(".trash-tab[aria-selected=true]")?.textContent).toBe("History 1");
    await act(() => render(<TrashPane dev={true} />, root));
    await settle();
    expect(calls("recordings_trash_list")).toHaveLength(1);
    expect($(".trash-tab[aria-selected=true]")?.textContent).toBe("Meetings 2");
    expect(names()).toEqual(["Standup", "<i>Review</i>"]);
  });

  describe("the Meetings tab", () => {
    const details = () => all(".trash-detail").map((e) => e.textContent);
    const deleteAll = async () => {
      await act(() => ($(".trash-delete-all") as HTMLElement).click());
      await settle();
      expect(document.activeElement).toBe($(".trash-all-no"));
      await act(() => ($(".trash-all-yes") as HTMLElement).click());
      await settle();
    };
    const exists = { code: "invalid", detail: "exists" };

    it("lists the trashed meetings with their length, source and day, markup shown literally", async () => {
      await draw({}, true);
      expect($(".trash-tab[aria-selected=true]")?.textContent).toBe("Meetings 2");
      expect(names()).toEqual(["Standup", "<i>Review</i>"]);
      expect(root.querySelector(".trash-name i")).toBeNull();
      expect(details()).toEqual(["10 min · Video call · Deleted today", "1 h · In-person meeting · Deleted today"]);
      expect(byLabel("Restore <i>Review</i>")).not.toBeNull();
    });

    it.each([
      ["a refused list", () => Promise.reject({ code: "dev_only", detail: "dev_only" })],
      ["a list of the wrong shape", () => ({ recordings: "none" })],
    ])("counts %s as empty with the read note, leaving the other kinds", async (_, list) => {
      await draw({ recordings_trash_list: list }, true);
      expect($(".trash-tab[aria-selected=true]")?.textContent).toBe("Meetings 0");
      expect($(".trash-note")?.textContent).toBe("Brindor could not read Recently deleted");
      expect(all(".trash-tab").map((e) => e.textContent)).toContain("History 1");
    });

    it.each([
      ["restores one", {}, ["<i>Review</i>"], null],
      ["keeps one whose id is taken, with the name-clash note", { recordings_restore: () => Promise.reject(exists) }, ["Standup", "<i>Review</i>"], "One with the same name is already there, so this stays here"],
      ["keeps one on any other refusal", { recordings_restore: () => Promise.reject({ code: "failed", detail: "io" }) }, ["Standup", "<i>Review</i>"], "Brindor could not restore this"],
    ])("%s", async (_, over, left, note) => {
      await draw(over as Record<string, MockCommand>, true);
      await act(() => byLabel("Restore Standup")!.click());
      await settle();
      expect(calls("recordings_restore").map((c) => c.args)).toEqual([{ id: "m1" }]);
      expect(names()).toEqual(left);
      expect($(".trash-note")?.textContent ?? null).toBe(note);
      expect(document.activeElement?.getAttribute("data-tab")).toBe("recordings");
    });

    it.each([
      ["one already gone counts as deleted", () => {
        meetings = meetings.filter((m) => m.id !== "m1");
        return Promise.reject({ code: "not_found", detail: "not_found" });
      }, null],
      ["a refusal keeps the row with its note", () => Promise.reject({ code: "failed", detail: "io" }), "Brindor could not delete this forever"],
    ])("deleting forever: %s", async (_, purge, note) => {
      await draw({ recordings_purge: purge }, true);
      await act(() => byLabel("Delete Standup forever")!.click());
      await settle();
      await act(() => ($(".trash-yes") as HTMLElement).click());
      await settle();
      expect(names()).toEqual(note ? ["Standup", "<i>Review</i>"] : ["<i>Review</i>"]);
      expect($(".trash-note")?.textContent ?? null).toBe(note);
    });

    it("deletes all meetings one by one and notes the one that stayed", async () => {
      await draw({ recordings_purge: (a) => {
        if (a.id === "m1") return Promise.reject({ code: "failed", detail: "io" });
        meetings = meetings.filter((m) => m.id !== a.id);
        return null;
      } }, true);
      await deleteAll();
      expect(calls("recordings_purge").map((c) => c.args)).toEqual([{ id: "m1" }, { id: "m2" }]);
      expect(names()).toEqual(["Standup"]);
      expect($(".trash-note")?.textContent).toBe("Brindor could not delete some of these forever");
      expect($(".trash-tab[aria-selected=true]")?.textContent).toBe("Meetings 1");
    });

    it("deletes all meetings with no note when every one goes", async () => {
      await draw({}, true);
      await deleteAll();
      expect(calls("recordings_purge")).toHaveLength(2);
      expect($(".trash-empty")?.textContent).toBe("Nothing here");
      expect($(".trash-note")).toBeNull();
    });

    it.each([
      ["a name clash", (a: Record<string, unknown>) => (a.id === "m1" ? Promise.reject(exists) : ((meetings = meetings.filter((m) => m.id !== a.id)), null)), "Some have the same name as one already there, so they stay here"],
      ["a failure beside a clash", (a: Record<string, unknown>) => Promise.reject(a.id === "m1" ? exists : { code: "busy", detail: "recording" }), "Brindor could not recover some of these"],
    ])("recovers all meetings one by one; %s gives its note", async (_, restore, note) => {
      await draw({ recordings_restore: restore as MockCommand }, true);
      await act(() => ($(".trash-recover-all") as HTMLElement).click());
      await settle();
      expect(calls("recordings_restore").map((c) => c.args)).toEqual([{ id: "m1" }, { id: "m2" }]);
      expect(names()[0]).toBe("Standup");
      expect($(".trash-note")?.textContent).toBe(note);
    });

    it("ignores a second Recover All while the first runs", async () => {
      let release: () => void = () => {};
      await draw({ recordings_restore: () => new Promise<null>((done) => (release = () => done(null))) }, true);
      await act(() => ($(".trash-recover-all") as HTMLElement).click());
      await settle();
      expect(($(".trash-recover-all") as HTMLButtonElement).disabled).toBe(true);
      await act(() => ($(".trash-recover-all") as HTMLElement).click());
      await act(() => byLabel("Restore Standup")!.click());
      await settle();
      expect(calls("recordings_restore")).toHaveLength(1);
      release();
      await settle();
      release();
      await settle();
      expect(calls("recordings_restore")).toHaveLength(2);
    });
  });

  it("restores once on a double click and leaves the row that moves up alone", async () => {
    await draw();
    await tab("Words");
    expect(names()).toEqual(["Helm", "<b>Zed</b>"]);
    expect(root.querySelector(".trash-name b")).toBeNull();
    await act(() => byLabel("Restore Helm")!.click());
    await settle();
    await act(() => ($(".trash-restore") as HTMLElement).click());
    await settle();
    expect(calls("dict_unremove_words").map((c) => c.args)).toEqual([{ ids: ["w1"] }]);
    expect(names()).toEqual(["<b>Zed</b>"]);
    await settle(400);
    await act(() => ($(".trash-restore") as HTMLElement).click());
    await settle();
    expect(calls("dict_unremove_words")).toHaveLength(2);
  });

  it("keeps an entry whose name is taken, with its note", async () => {
    await draw({ dict_unremove_words: () => [] });
    await tab("Words");
    await act(() => byLabel("Restore Helm")!.click());
    await settle();
    expect(names()).toEqual(["Helm", "<b>Zed</b>"]);
    expect($(".trash-note")?.textContent).toBe("One with the same name is already there, so this stays here");
  });

  it.each([
    ["Delete ", true],
    ["DELETE", true],
    ["deleted", false],
    ["", false],
  ])("lets History's Delete All go with the typed text %j: %s", async (typed, allowed) => {
    await draw();
    await act(() => ($(".trash-delete-all") as HTMLElement).click());
    await settle();
    const field = $(".trash-typed") as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    await act(() => {
      field.value = typed;
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(($(".trash-all-yes") as HTMLButtonElement).disabled).toBe(!allowed);
    await act(() => {
      field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    });
    await settle();
    expect(calls("history_trash_purge_all")).toHaveLength(allowed ? 1 : 0);
  });

  it("asks in the row before deleting forever, and No puts the focus back", async () => {
    await draw();
    await tab("Words");
    await act(() => byLabel("Delete Helm forever")!.click());
    await settle();
    expect($('[data-key="words:w1"] .trash-detail')?.textContent).toBe("Delete this forever?");
    expect(document.activeElement?.textContent).toBe("No");
    await act(() => ($(".trash-no") as HTMLElement).click());
    await settle();
    expect(document.activeElement).toBe(byLabel("Delete Helm forever"));
    await act(() => byLabel("Delete Helm forever")!.click());
    await settle();
    await act(() => ($(".trash-yes") as HTMLElement).click());
    await settle();
    expect(calls("dict_purge_words").map((c) => c.args)).toEqual([{ ids: ["w1"] }]);
    expect(names()).toEqual(["<b>Zed</b>"]);
  });

  it.each([
    ["a list that fails", { history_trash_list: () => Promise.reject("io") }, "Brindor could not read Recently deleted"],
    ["a list of the wrong shape", { dict_trash_list: () => [] }, "Brindor could not read Recently deleted"],
  ])("counts %s as empty with its note", async (_, over, note) => {
    await draw(over);
    expect($(".trash-note")?.textContent).toBe(note);
  });

  it.each([
    ["a failed restore", "restore", { dict_unremove_words: () => Promise.reject("io") }, "Brindor could not restore this"],
    ["a delete that leaves the row", "purge", { dict_purge_words: () => null }, "Brindor could not delete this forever"],
    ["a failed delete", "purge", { dict_purge_words: () => Promise.reject("io") }, "Brindor could not delete this forever"],
  ])("notes %s", async (_, action, over, note) => {
    await draw(over);
    await tab("Words");
    if (action === "restore") await act(() => byLabel("Restore Helm")!.click());
    else {
      await act(() => byLabel("Delete Helm forever")!.click());
      await settle();
      await act(() => ($(".trash-yes") as HTMLElement).click());
    }
    await settle();
    expect($(".trash-note")?.textContent).toBe(note);
  });

  it.each([
    ["restoring with a failure", "recover", { dict_unremove_words: (a: Record<string, unknown>) => ((a.ids as string[])[0] === "w1" ? Promise.reject("io") : a.ids) }, "Brindor could not recover some of these"],
    ["restoring with a clash", "recover", { dict_unremove_words: (a: Record<string, unknown>) => ((a.ids as string[])[0] === "w1" ? [] : a.ids) }, "Some have the same name as one already there, so they stay here"],
    ["deleting with rows left", "delete", { dict_purge_words: () => null }, "Brindor could not delete some of these forever"],
  ])("notes bulk %s", async (_, action, over, note) => {
    await draw(over as Record<string, MockCommand>);
    await tab("Words");
    if (action === "recover") await act(() => ($(".trash-recover-all") as HTMLElement).click());
    else {
      await act(() => ($(".trash-delete-all") as HTMLElement).click());
      await settle();
      await act(() => ($(".trash-all-yes") as HTMLElement).click());
    }
    await settle();
    expect($(".trash-note")?.textContent).toBe(note);
    if (action === "recover") expect(calls("dict_unremove_words")).toHaveLength(2);
    else expect(calls("dict_purge_words").map((c) => c.args)).toEqual([{ ids: ["w1", "w2"] }]);
  });

  it("stands the bulk buttons in a heading row above the 30-day line, the tab strip under both", async () => {
    await draw();
    const order = all(".trash-head, .trash-keep, .trash-tabs").map((e) => e.className);
    expect(order).toEqual(["trash-head", "trash-keep", "trash-tabs"]);
    expect($(".trash-keep")?.textContent).toBe("Items here are removed after 30 days");
    expect(all(".trash-head button").map((e) => e.textContent)).toEqual(["Recover All", "Delete All"]);
    expect($(".trash-tabs")?.querySelectorAll("button:not([role=tab])").length).toBe(0);
  });

  it("moves between tabs with the arrow keys, wrapping", async () => {
    await draw();
    await act(() => {
      $(".trash-tabs")!.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowLeft", bubbles: true }));
    });
    await settle();
    expect($(".trash-tab[aria-selected=true]")?.textContent).toBe("Snippets 0");
    expect(document.activeElement?.getAttribute("data-tab")).toBe("snippets");
  });
});

describe("the developer panels", () => {
  const page = usePage({ fake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"], quietWarnings: true });
  beforeEach(() => {
    root = page.root;
  });

  it("shows the no-endpoint hint on a 404 while the capture group still shows its data", async () => {
    mock = createMockBridge({
      audio_pipeline_rules: () => ({
        device: { preferred: "USB Mic", lastCapture: { device: "USB Mic", sample_rate: 48000, channels: 1 } },
        stages: [{ id: "downmix", applies: true, params: { gain: { db: 3 } } }],
      }),
      active_rules: () => Promise.reject("GET /rules: HTTP 404"),
    });
    setBridge(mock);
    await act(() => render(<ActiveRulesPanel />, root));
    await settle();
    expect($(".sidecar-group .panel-error")?.textContent).toBe("GET /rules: HTTP 404");
    expect($(".panel-hint")?.textContent).toContain("has no rules endpoint");
    expect($(".panel-input")?.textContent).toBe("Input USB Mic");
    expect($(".panel-last-capture")?.textContent).toBe("USB Mic · 48000 Hz · 1 ch");
    expect($(".capture-group .panel-count")?.textContent).toBe("1 of 1 apply now");
    await act(() => ($(".panel-stage-head") as HTMLElement).click());
    expect($(".panel-params")?.textContent).toBe("gain.db 3");
  });

  it.each([
    ["no capture and no stages", () => ({ device: {} }), ["No capture yet this session.", "The app reported no capture stages."]],
    ["a failed read", () => Promise.reject(null), ["Could not read the capture chain from the app."]],
  ])("writes the capture group's empty state for %s", async (_, reply, texts) => {
    mock = createMockBridge({ audio_pipeline_rules: reply, active_rules: () => ({}) });
    setBridge(mock);
    await act(() => render(<ActiveRulesPanel />, root));
    await settle();
    for (const t of texts) expect($(".capture-group")?.textContent).toContain(t);
    expect($(".sidecar-group")?.textContent).toContain("The transcription service reported no model.");
    expect($(".sidecar-group")?.textContent).toContain("The transcription service reported no stages.");
  });

  it("runs the suite with the chosen settings, with a running clock, and lists an unlisted result", async () => {
    let answer: (value: unknown) => void = () => {};
    mock = createMockBridge({
      list_edge_cases: () => ({ incidents: [{ slug: "cut", notes: "<i>n</i>", clips: [{ file: "a.wav", seconds: 65 }] }] }),
      run_edge_cases: () => new Promise((resolve) => (answer = resolve)),
    });
    setBridge(mock);
    await act(() => render(<EdgeCasesPanel />, root));
    await settle();
    expect($(".panel-clip-length")?.textContent).toBe("1:05");
    expect(root.querySelector(".panel-notes i")).toBeNull();
    await act(() => ((root.querySelector('input[value="incident_era"]') as HTMLInputElement).click()));
    await act(() => ($(".panel-run") as HTMLElement).click());
    await settle(2000);
    expect($(".panel-running")?.textContent).toBe("Running 1 clip with Incident era (reproduce). 0:02 elapsed.");
    expect(calls("run_edge_cases")[0].args).toEqual({ settings: "incident_era" });
    await act(() => {
      answer({
        settings: "incident_era",
        results: [
          { slug: "cut", clip: "a.wav", status: "pass", got_words: 1 },
          { slug: "cut", clip: "a.wav", status: "fail" },
        ],
      });
    });
    await settle();
    expect($(".panel-summary")?.textContent).toBe("1 pass · 1 fail");
    expect(all(".panel-clip").map((e) => e.className)).toEqual(["panel-clip", "panel-clip panel-clip-unlisted"]);
    expect($(".panel-clip-facts")?.textContent).toBe("1 word");
    expect($(".panel-outcome")?.textContent).toContain("The run reported no model.");
  });

  it("says what it is reading until the answers come", async () => {
    mock = createMockBridge({
      audio_pipeline_rules: () => new Promise(() => {}),
      active_rules: () => new Promise(() => {}),
      list_edge_cases: () => new Promise(() => {}),
    });
    setBridge(mock);
    await act(() =>
      render(
        <>
          <ActiveRulesPanel />
          <EdgeCasesPanel />
        </>,
        root,
      ),
    );
    await settle();
    expect(root.textContent).toContain("Reading the capture chain…");
    expect(root.textContent).toContain("Reading the live pipeline…");
    expect(root.textContent).toContain("Reading the edge-case suite…");
    expect(all(".panel-refresh").map((b) => b.textContent)).toEqual(["Reading…", "Reading…"]);
  });

  it("says the rules could not be read, without the hint for another failure", async () => {
    mock = createMockBridge({ audio_pipeline_rules: () => ({}), active_rules: () => Promise.reject(null) });
    setBridge(mock);
    await act(() => render(<ActiveRulesPanel />, root));
    await settle();
    expect($(".sidecar-group .panel-error")?.textContent).toBe("Could not read the rules from the transcription service.");
    expect($(".panel-hint")).toBeNull();
    expect($(".panel-input")?.textContent).toBe("Input Not reported.");
  });

  it("says the suite is empty", async () => {
    mock = createMockBridge({ list_edge_cases: () => ({ incidents: [] }) });
    setBridge(mock);
    await act(() => render(<EdgeCasesPanel />, root));
    await settle();
    expect($(".panel-empty")?.textContent).toBe("The transcription service reported no incidents.");
    expect(($(".panel-run") as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("the Rivozuv and About panes", () => {
  let view: Mounted;
  afterEach(() => {
    view?.unmount();
    vi.restoreAllMocks();
  });
  const click = async (el: Element | null) => {
    expect(el).not.toBeNull();
    await act(() => (el as HTMLElement).click());
    await settleReal();
  };

  function rivozuv(engine: Record<string, unknown>, over: Record<string, MockCommand> = {}) {
    let enabled = false;
    let consent = false;
    return {
      is_dev_build: () => true,
      get_hardware_profile: () => ({ ram_gb: 16 }),
      get_rivozuv_enabled: () => enabled,
      get_rivozuv_engine: () => ({ ...engine, cloud_consent: consent }),
      set_rivozuv_enabled: (a: Record<string, unknown>) => {
        enabled = a.enabled === true;
        return null;
      },
      set_rivozuv_cloud_consent: (a: Record<string, unknown>) => {
        consent = a.consent === true;
        return null;
      },
      run_vocab_discovery: () => null,
      ...over,
    } as Record<string, MockCommand>;
  }
  const toggle = () => view.q<HTMLInputElement>("#settings-rivozuv .settings-switch");
  // The pane shows once the developer flag and the engine have answered, then reads its own values.
  const open = async (commands: Record<string, MockCommand>) => {
    view = await mountSettings("?window=settings&pane=rivozuv", commands);
    await settleReal();
    await settleReal();
  };

  it("asks consent again after off then on with the cloud engine", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await open(rivozuv({ engine: "cloud" }));
    await click(toggle());
    expect(view.q('[aria-label="Turn on Rivozuv"]')).not.toBeNull();
    await click(view.q(".rivozuv-accept"));
    expect(toggle()?.checked).toBe(true);
    await click(toggle());
    expect(toggle()?.checked).toBe(false);
    expect(view.mock.calls.filter((c) => c.command === "set_rivozuv_cloud_consent").map((c) => c.args.consent)).toEqual([true, false]);
    await click(toggle());
    expect(view.q('[aria-label="Turn on Rivozuv"]')).not.toBeNull();
  });

  it("disables Run now with no manual runs left and shows 0", async () => {
    await open(rivozuv({ engine: "cloud", run_now_left: 0 }, { get_rivozuv_enabled: () => true, get_rivozuv_engine: () => ({ engine: "cloud", cloud_consent: true, run_now_left: 0 }) }),
    );
    expect(view.q<HTMLButtonElement>(".rivozuv-run-now")?.disabled).toBe(true);
    expect(view.q(".rivozuv-runs-left")?.textContent).toBe("0 manual runs left this month");
  });

  it.each([
    ["cancelled by dictation", "run: cancelled_by_dictation", false],
    ["failed otherwise", "model missing", true],
  ])("shows the failure line for a local run %s: %s", async (_, error, shown) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await open(rivozuv({ engine: "local" }, { get_rivozuv_enabled: () => true, run_vocab_discovery: () => Promise.reject(error) }),
    );
    await click(view.q(".rivozuv-run-now"));
    expect(view.text()).toContain("Run Rivozuv now?");
    await click(view.q(".rivozuv-run-confirm"));
    expect(view.q(".rivozuv-failed") !== null).toBe(shown);
  });

  it("keeps the controls hidden until the first reads answer, and notes nothing new", async () => {
    let answer: (v: unknown) => void = () => {};
    await open(rivozuv({ engine: "cloud" }, { get_rivozuv_enabled: () => new Promise((r) => (answer = r)) }));
    expect(view.q("#settings-rivozuv .settings-switch")).toBeNull();
    view.unmount();
    await open(
      rivozuv(
        { engine: "cloud" },
        { get_rivozuv_enabled: () => true, get_rivozuv_engine: () => ({ engine: "cloud", cloud_consent: true, nothing_new: true, run_now_left: 1 }) },
      ),
    );
    expect(view.q(".rivozuv-nothing-new")?.textContent).toBe("Nothing new to read yet. Rivozuv runs once you have dictated");
    expect(view.q(".rivozuv-runs-left")?.textContent).toBe("1 manual run left this month");
    expect(view.q<HTMLButtonElement>(".rivozuv-run-now")?.disabled).toBe(true);
    answer(true);
  });

  it("says a failed switch was not saved and moves it back", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await open(rivozuv({ engine: "local" }, { set_rivozuv_enabled: () => Promise.reject("io") }));
    await click(toggle());
    expect(toggle()?.checked).toBe(false);
    expect(view.text()).toContain("Rivozuv setting not saved. Try again.");
  });

  // Each row's terms as name and value pairs, one list a row.
  const terms = () =>
    [...view.root.querySelectorAll(".ack-list > li.ack-entry")].map((row) =>
      [...row.querySelectorAll("dl > dt")].map((dt) => [dt.textContent, dt.nextElementSibling?.textContent]),
    );

  it("lists each model's terms under its name, each only when known", async () => {
    view = await mountSettings("?window=settings&pane=about", {
      bug_report_summary: () => ({ app_version: "1.0" }),
      models_catalog: () => ({
        models: [
          {
            key: "parakeet-tdt-0.6b-v3-8bit",
            display_name: "Parakeet",
            family: "parakeet",
            revision: "0123456789abcdef",
            license: "CC-BY-4.0",
            repo_id: "mlx-community/parakeet-tdt-0.6b-v3",
          },
          { key: "odd", display_name: "Unlisted", family: "other", revision: "main", license: " Custom-1 ", repo_id: "not a repo" },
        ],
      }),
    });
    await click(view.q(".about-acknowledgements"));
    expect([...view.root.querySelectorAll(".ack-entry > h3")].map((e) => e.textContent)).toEqual(["Parakeet", "Unlisted"]);
    expect(terms()).toEqual([
      [
        ["Made by", "NVIDIA"],
        ["Version", "0123456"],
        ["License", "CC BY 4.0"],
        ["Original", "Original model page"],
        ["Changes", "Converted to MLX by mlx-community and compressed to 8-bit by Brindor."],
        ["Source", "Model page"],
      ],
      [["License", "Custom-1"]],
    ]);
    const first = view.root.querySelector(".ack-entry dl") as HTMLElement;
    expect(first.querySelector("dd > code")?.textContent).toBe("0123456");
    const linked = [...first.querySelectorAll("dd > .ack-link")].map((e) => e.textContent);
    expect(linked).toEqual(["CC BY 4.0", "Original model page", "Model page"]);
    expect(view.root.querySelectorAll(".ack-entry:nth-child(2) .ack-link")).toHaveLength(0);
  });

  it("shows no version while it is empty, and the loading line while the catalog is asked", async () => {
    view = await mountSettings("?window=settings&pane=about", {
      bug_report_summary: () => ({ app_version: "  " }),
      models_catalog: () => new Promise(() => {}),
    });
    expect(view.q(".about-version")).toBeNull();
    await click(view.q(".about-acknowledgements"));
    expect(view.text()).toContain("Loading the model list…");
  });

  it("shows the version and the acknowledgements without aligners in a release build", async () => {
    let fail = true;
    view = await mountSettings("?window=settings&pane=about", {
      bug_report_summary: () => ({ app_version: " 0.3.11 " }),
      models_catalog: () =>
        fail
          ? Promise.reject("io")
          : {
              models: [{ key: "m", display_name: "<b>Model</b>", family: "whisper", revision: "main", repo_id: "openai/whisper" }],
              aligners: [{ key: "a", display_name: "Aligner" }],
            },
      open_external_url: () => Promise.reject("no"),
    });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(view.q(".about-version")?.textContent).toBe("0.3.11");
    expect(view.text()).not.toContain("Loading the model list…");
    await click(view.q(".about-acknowledgements"));
    expect(view.text()).toContain("The model list did not load.");
    fail = false;
    await click(view.q(".ack-retry"));
    expect([...view.root.querySelectorAll(".ack-entry h3")].map((e) => e.textContent)).toEqual(["<b>Model</b>"]);
    expect(terms()).toEqual([[["Made by", "OpenAI"], ["License", "Not stated"], ["Source", "Model page"]]]);
    await click([...view.root.querySelectorAll(".ack-link")].find((e) => e.textContent === "Model page") ?? null);
    expect(view.q(".ack-link-failed")?.textContent).toBe("Brindor could not open that page. Its address is https://huggingface.co/openai/whisper");
  });
});
