import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createMockBridge, setBridge, type MockBridge, type MockCommand } from "../src/bridge";
import { UpdateFlow, type Card, type ChannelMessage, type FlowHost } from "../src/views/updater/update_flow";
import { UpdaterView } from "../src/views/updater/UpdaterView";

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const NOW = 1_800_000_000_000;

interface Scripted {
  flow: UpdateFlow;
  calls: { command: string; args: Record<string, unknown> }[];
  shown: (Card | null)[];
  card: () => Card | null;
  messages: ((m: ChannelMessage) => void)[];
  finishDownload: (error?: unknown) => void;
  state: { idle: boolean; now: number };
}

function scripted(replies: Record<string, (args: Record<string, unknown>) => unknown>): Scripted {
  const calls: Scripted["calls"] = [];
  const shown: (Card | null)[] = [];
  const messages: ((m: ChannelMessage) => void)[] = [];
  const state = { idle: true, now: NOW };
  let current: Card | null = null;
  let finish: (error?: unknown) => void = () => {};
  const host: FlowHost = {
    call: async (command, args = {}) => {
      calls.push({ command, args });
      if (command === "get_state") return { state: state.idle ? "idle" : "listening" };
      const reply = replies[command];
      if (!reply) return null;
      return reply(args);
    },
    callWithChannel: (command, args, key, onMessage) => {
      calls.push({ command, args: { ...args, [key]: "channel" } });
      messages.push(onMessage);
      return new Promise((resolve, reject) => (finish = (error) => (error === undefined ? resolve(null) : reject(error))));
    },
    show: (card) => {
      current = card;
      shown.push(card);
    },
    card: () => current,
    now: () => state.now,
  };
  return { flow: new UpdateFlow(host), calls, shown, card: () => current, messages, finishDownload: (e) => finish(e), state };
}

const update = (extra: Record<string, unknown> = {}) => () => ({
  currentVersion: "1.0.0",
  update: { version: "1.1.0", body: "- **Faster** start" },
  dev: false,
  ready: false,
  ...extra,
});
const names = (s: Scripted) => s.calls.map((c) => c.command);
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the update flow", () => {
  it("an automatic check while a take records is skipped as not idle; a manual one runs", async () => {
    const s = scripted({ updater_check: update({ ready: true }) });
    s.state.idle = false;
    await s.flow.check(false);
    expect(s.calls.find((c) => c.command === "updater_check_skipped")?.args).toEqual({ manual: false, reason: "not_idle" });
    expect(names(s)).not.toContain("updater_check");
    await s.flow.check(true);
    expect(names(s)).toContain("updater_check");
  });

  it("a check during a check is skipped as in flight, and during an apply as applying", async () => {
    let answer!: (v: unknown) => void;
    const s = scripted({ updater_check: () => new Promise((resolve) => (answer = resolve)), updater_apply: () => new Promise(() => {}) });
    const first = s.flow.check(true);
    await flush();
    await s.flow.check(true);
    answer(update()());
    await flush();
    s.finishDownload();
    await first;
    void s.flow.updateAndRestart("1.1.0");
    await flush();
    await s.flow.check(true);
    const reasons = s.calls.filter((c) => c.command === "updater_check_skipped").map((c) => c.args.reason);
    expect(reasons).toEqual(["inflight", "applying"]);
  });

  it.each<[string, Record<string, unknown>]>([
    ["skipped", { skipped_version: "1.1.0", snooze_until_epoch: 0 }],
    ["snoozed", { skipped_version: "", snooze_until_epoch: NOW / 1000 + 60 }],
  ])("a %s version shows nothing automatically, and a manual check downloads and offers it", async (_name, prefs) => {
    const s = scripted({ updater_check: update(), get_updater_prefs: () => prefs });
    await s.flow.check(false);
    expect(names(s)).not.toContain("updater_download");
    expect(s.shown).toEqual([]);
    const manual = s.flow.check(true);
    await flush();
    expect(names(s)).toContain("updater_download");
    expect(s.card()).toEqual({ kind: "downloading", version: "1.1.0", progress: null });
    s.finishDownload();
    await manual;
    expect(s.card()).toEqual({ kind: "available", version: "1.1.0", notes: "• Faster start" });
  });

  it("a manual check during an automatic download shows its progress without a new check", async () => {
    const s = scripted({ updater_check: update() });
    const auto = s.flow.check(false);
    await flush();
    s.messages[0]({ event: "Started", data: { contentLength: 200 } });
    s.messages[0]({ event: "Progress", data: { chunkLength: 50 } });
    await s.flow.check(true);
    expect(s.card()).toEqual({ kind: "downloading", version: "1.1.0", progress: 0.25 });
    expect(names(s).filter((c) => c === "updater_check")).toHaveLength(1);
    s.messages[0]({ event: "Progress", data: { chunkLength: 500 } });
    expect(s.card()).toMatchObject({ progress: 1 });
    s.finishDownload();
    await auto;
  });

  it("a download whose start has no size stays indeterminate", async () => {
    const s = scripted({ updater_check: update() });
    void s.flow.check(true);
    await flush();
    s.messages[0]({ event: "Started", data: {} });
    s.messages[0]({ event: "Progress", data: { chunkLength: 50 } });
    expect(s.card()).toEqual({ kind: "downloading", version: "1.1.0", progress: null });
  });

  it("backs off an automatic network failure for a day, not a manual one", async () => {
    const s = scripted({ updater_check: update() });
    void s.flow.check(false);
    await flush();
    s.finishDownload({ kind: "network", reportable: false });
    await flush();
    expect(s.shown).toEqual([]);
    await s.flow.check(false);
    expect(names(s).filter((c) => c === "updater_download")).toHaveLength(1);
    s.state.now = NOW + 86_400_001;
    void s.flow.check(false);
    await flush();
    expect(names(s).filter((c) => c === "updater_download")).toHaveLength(2);
  });

  it.each<[string, boolean, unknown, Card | null]>([
    ["network, manual", true, { kind: "network" }, { kind: "interrupted", version: "1.1.0" }],
    ["install", false, { kind: "install", reportable: true }, { kind: "install_error", version: "1.1.0", reportable: true }],
    ["failed, manual", true, { kind: "failed", reportable: true }, { kind: "install_error", version: "1.1.0", reportable: false }],
    ["not an object", false, "boom", { kind: "install_error", version: "1.1.0", reportable: false }],
    ["verify, manual", true, { kind: "verify" }, null],
  ])("a download failing as %s", async (_name, manual, error, card) => {
    const s = scripted({ updater_check: update() });
    const running = s.flow.check(manual);
    await flush();
    s.finishDownload(error);
    await running;
    await flush();
    expect(s.card()).toEqual(card);
  });

  it.each<[string, unknown, Card | null]>([
    ["a manual check error", "reject", { kind: "check_error" }],
    ["no update", { currentVersion: "1.0.0", update: null }, { kind: "none", current: "1.0.0" }],
    ["a developer build", { update: { version: "2.0.0" }, dev: true }, { kind: "dev", production: "2.0.0" }],
  ])("%s shows its card on a manual check and nothing on an automatic one", async (_name, reply, card) => {
    const answer = () => (reply === "reject" ? Promise.reject("offline") : reply);
    const manual = scripted({ updater_check: answer });
    await manual.flow.check(true);
    expect(manual.card()).toEqual(card);
    const auto = scripted({ updater_check: answer });
    await auto.flow.check(false);
    expect(auto.shown).toEqual([]);
  });

  it("Update and Restart during a dictation applies only after it, and a busy refusal retries at the next idle", async () => {
    const applies: string[] = [];
    let refuse = true;
    const s = scripted({
      updater_check: update({ ready: true }),
      updater_apply: ({ version }) => {
        applies.push(String(version));
        if (refuse) {
          refuse = false;
          return Promise.reject({ kind: "busy", reportable: false });
        }
        return null;
      },
    });
    await s.flow.check(true);
    s.state.idle = false;
    await s.flow.updateAndRestart("1.1.0");
    expect(s.card()).toBeNull();
    expect(applies).toEqual([]);
    s.state.idle = true;
    await s.flow.onIdle();
    expect(applies).toEqual(["1.1.0"]);
    await s.flow.onIdle();
    expect(applies).toEqual(["1.1.0", "1.1.0"]);
  });

  it.each<[string, unknown, Card | null]>([
    ["no_pending shows the install error, not reportable", { kind: "no_pending", reportable: true }, { kind: "install_error", version: "1.1.0", reportable: false }],
    ["in_progress stays quiet", { kind: "in_progress" }, null],
  ])("an apply refused as %s", async (_name, error, card) => {
    const s = scripted({ updater_apply: () => Promise.reject(error) });
    await s.flow.updateAndRestart("1.1.0");
    expect(s.card()).toEqual(card);
  });

  it("Not now snoozes a day and Skip records the version; both hide even when the save fails", async () => {
    const s = scripted({ set_updater_snooze: () => Promise.reject("io"), set_updater_skip: () => null });
    await s.flow.offer("1.1.0", "");
    await s.flow.notNow();
    expect(s.calls.find((c) => c.command === "set_updater_snooze")?.args).toEqual({ epoch: NOW / 1000 + 86_400 });
    expect(s.card()).toBeNull();
    await s.flow.skip("1.1.0");
    expect(s.calls.find((c) => c.command === "set_updater_skip")?.args).toEqual({ version: "1.1.0" });
  });

  it("an offer while not idle waits; a newer pending action replaces it", async () => {
    const s = scripted({});
    s.state.idle = false;
    await s.flow.offer("1.1.0", "");
    await s.flow.offer("1.2.0", "");
    s.state.idle = true;
    await s.flow.onIdle();
    expect(s.shown).toEqual([{ kind: "available", version: "1.2.0", notes: "" }]);
  });
});

describe("the update card window", () => {
  let root: HTMLElement | null = null;
  let mock: MockBridge | null = null;

  afterEach(() => {
    if (root) render(null, root);
    root?.remove();
    root = null;
    setBridge(null);
  });

  async function settle() {
    await act(async () => {
      for (let i = 0; i < 50; i++) await Promise.resolve();
    });
  }

  async function mount(commands: Record<string, MockCommand>) {
    mock = createMockBridge({
      get_state: () => ({ state: "idle" }),
      is_dev_build: () => false,
      "plugin:window|hide": () => null,
      "plugin:window|show": () => null,
      "plugin:window|set_size": () => null,
      "plugin:window|set_position": () => null,
      "plugin:window|current_monitor": () => null,
      "plugin:window|primary_monitor": () => ({ name: "B", size: { width: 2560, height: 1440 }, position: { x: 1920, y: -200 }, work_area: { size: { width: 2560, height: 1400 }, position: { x: 1920, y: -160 } }, scale_factor: 1 }),
      ...commands,
    });
    setBridge(mock);
    root = document.createElement("div");
    document.body.appendChild(root);
    act(() => render(<UpdaterView now={() => NOW} />, root!));
    await settle();
  }

  it("places the card at the top right of the primary monitor when the current one is unknown", async () => {
    await mount({ updater_check: () => ({ currentVersion: "1.0.0", update: { version: "1.1.0", body: "<b>x</b> _y_" }, ready: true }) });
    act(() => mock!.emit("check_updates", { manual: true }));
    await settle();
    await settle();
    const card = root!.querySelector(".update-card");
    expect(card?.getAttribute("data-card")).toBe("available");
    expect(card?.classList.contains("update-card-available")).toBe(true);
    expect(root!.querySelector(".update-notes")?.textContent).toBe("<b>x</b> y");
    expect(root!.querySelector(".update-notes b")).toBeNull();
    const size = mock!.calls.find((c) => c.command === "plugin:window|set_size")?.args;
    expect(size?.width).toBe(380);
    expect(mock!.calls.find((c) => c.command === "plugin:window|set_position")?.args).toEqual({ x: 1920 + 2560 - 396, y: -160 });
    expect(mock!.calls.map((c) => c.command)).toContain("plugin:window|show");
  });

  it("the none card is gone after 3 s and the window hidden", async () => {
    vi.useFakeTimers();
    await mount({ updater_check: () => ({ currentVersion: "1.0.0", update: null }) });
    act(() => mock!.emit("check_updates", { manual: true }));
    await settle();
    expect(root!.querySelector(".update-card-none")?.textContent).toBe("Brindor is up to date");
    await act(async () => void vi.advanceTimersByTime(2999));
    expect(root!.querySelector(".update-card-none")).not.toBeNull();
    const hides = mock!.calls.filter((c) => c.command === "plugin:window|hide").length;
    await act(async () => void vi.advanceTimersByTime(1));
    await settle();
    expect(root!.querySelector(".update-card")).toBeNull();
    expect(mock!.calls.filter((c) => c.command === "plugin:window|hide").length).toBe(hides + 1);
  });

  it("the gallery's card event is taken only in a developer build", async () => {
    await mount({ is_dev_build: () => true });
    await settle();
    act(() => mock!.emit("dev_gallery_update_card", { kind: "interrupted", version: "9.9" }));
    await settle();
    expect(root!.querySelector(".update-card-interrupted")?.textContent).toContain("Brindor 9.9 did not finish downloading.");
    act(() => mock!.emit("dev_gallery_update_card", null));
    await settle();
    expect(root!.querySelector(".update-card")).toBeNull();
  });
});
