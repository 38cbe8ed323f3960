import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { MockCommand } from "../src/bridge";
import { FOREVER_DAYS } from "../src/views/settings/privacy/privacy_rules";
import { mountSettings, settle, toggle, choose, type Mounted } from "./settings_helpers";

let mounted: Mounted | null = null;

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  mounted?.unmount();
  mounted = null;
  vi.restoreAllMocks();
});

async function privacy(overrides: Record<string, MockCommand> = {}) {
  mounted = await mountSettings("?window=settings&pane=privacy", {
    get_keep_history: () => true,
    set_keep_history: () => null,
    get_keep_recovery_audio: () => true,
    set_keep_recovery_audio: () => null,
    get_archive_retention_days: () => 30,
    set_archive_retention_days: () => null,
    recovery_audio_usage: () => 12_000_000,
    clear_recovery_audio: () => null,
    clear_history: () => null,
    get_telemetry_state: () => ({ enabled: false, performance_enabled: false, configured: true, channel: "release" }),
    set_telemetry_enabled: () => null,
    set_telemetry_performance_enabled: () => null,
    telemetry_delete_data: () => null,
    telemetry_reset_id: () => null,
    open_external_url: () => null,
    ...overrides,
  });
  await settle();
  return mounted;
}

const storageSwitch = (m: Mounted) => m.q<HTMLInputElement>("#settings-storage .settings-switch")!;
const keepAudio = (m: Mounted) => m.q<HTMLInputElement>(".privacy-keep-audio")!;
const retention = (m: Mounted) => m.q<HTMLSelectElement>(".privacy-retention");
const clearAudio = (m: Mounted) => m.q<HTMLButtonElement>(".privacy-clear-audio")!;
const sent = (m: Mounted, command: string) => m.mock.calls.filter((c) => c.command === command).map((c) => c.args);
const statusText = (m: Mounted, section: string) => m.q(`#settings-${section} .settings-status`)?.textContent ?? "";

function buttonNamed(m: Mounted, label: string): HTMLButtonElement {
  const button = [...m.root.querySelectorAll("button")].find((b) => b.textContent === label);
  if (!button) throw new Error(`no button ${label}`);
  return button as HTMLButtonElement;
}

describe("the Privacy pane: storage", () => {
  it("turning storage off asks first; Turn off saves it", async () => {
    const m = await privacy();
    act(() => toggle(storageSwitch(m)));
    await settle();
    expect(storageSwitch(m).checked).toBe(false);
    expect(m.text()).toContain("Turn off local dictation storage?");
    expect(sent(m, "set_keep_history")).toEqual([]);
    act(() => buttonNamed(m, "Turn off").click());
    await settle();
    expect(sent(m, "set_keep_history")).toEqual([{ value: false }]);
    expect(m.text()).not.toContain("Turn off local dictation storage?");
  });

  it("Cancel returns the switch to on and sends nothing", async () => {
    const m = await privacy();
    act(() => toggle(storageSwitch(m)));
    await settle();
    act(() => buttonNamed(m, "Cancel").click());
    await settle();
    expect(storageSwitch(m).checked).toBe(true);
    expect(sent(m, "set_keep_history")).toEqual([]);
  });

  it("storage off, then another pane, leaves storage on", async () => {
    const m = await privacy();
    act(() => toggle(storageSwitch(m)));
    await settle();
    act(() => m.q<HTMLButtonElement>('.settings-sidebar-item[data-pane="sound"]')!.click());
    await settle();
    act(() => m.q<HTMLButtonElement>('.settings-sidebar-item[data-pane="privacy"]')!.click());
    await settle();
    expect(storageSwitch(m).checked).toBe(true);
    expect(m.text()).not.toContain("Turn off local dictation storage?");
    expect(sent(m, "set_keep_history")).toEqual([]);
  });

  it("a failed storage save returns the switch and says so", async () => {
    const m = await privacy({ get_keep_history: () => false, set_keep_history: () => Promise.reject("disk full") });
    act(() => toggle(storageSwitch(m)));
    await settle();
    expect(sent(m, "set_keep_history")).toEqual([{ value: true }]);
    expect(storageSwitch(m).checked).toBe(false);
    expect(statusText(m, "storage")).toBe("History setting not saved. Try again.");
  });
});

describe("the Privacy pane: recovery audio", () => {
  it("a stored 7-day retention shows the 30-day default", async () => {
    const m = await privacy({ get_archive_retention_days: () => 7 });
    expect(retention(m)?.value).toBe("30");
    expect(m.text()).toContain("Audio older than 30 days is deleted");
    expect(m.text()).toContain("Using 12 MB");
  });

  it("stays invisible until both values are in", async () => {
    let answer!: (days: number) => void;
    const m = await privacy({ get_archive_retention_days: () => new Promise((resolve) => (answer = resolve)) });
    expect(m.q(".privacy-recovery")?.classList.contains("pending")).toBe(true);
    answer(FOREVER_DAYS);
    await settle();
    expect(m.q(".privacy-recovery")?.classList.contains("pending")).toBe(false);
    expect(m.text()).toContain("Audio is kept until you clear it");
  });

  it("two quick retention changes are sent in order, each after the one before", async () => {
    const order: string[] = [];
    const releases: (() => void)[] = [];
    const m = await privacy({
      set_archive_retention_days: ({ days }) => {
        order.push(`start ${days}`);
        return new Promise<void>((resolve) => releases.push(() => (order.push(`end ${days}`), resolve())));
      },
    });
    act(() => choose(retention(m)!, String(FOREVER_DAYS)));
    act(() => choose(retention(m)!, "30"));
    await settle();
    expect(order).toEqual([`start ${FOREVER_DAYS}`]);
    releases[0]();
    await settle();
    expect(order).toEqual([`start ${FOREVER_DAYS}`, `end ${FOREVER_DAYS}`, "start 30"]);
    releases[1]();
    await settle();
    expect(retention(m)?.value).toBe("30");
  });

  it("a failed keep change returns the switch unless a newer change came", async () => {
    const m = await privacy({ set_keep_recovery_audio: ({ value }) => (value ? null : Promise.reject("disk full")) });
    act(() => toggle(keepAudio(m)));
    await settle();
    expect(keepAudio(m).checked).toBe(true);
    expect(statusText(m, "storage")).toBe("Audio setting not saved. Try again.");
    expect(m.text()).not.toContain("Off");
  });

  it("with 0 bytes kept, Clear is disabled and no size line shows", async () => {
    const m = await privacy({ recovery_audio_usage: () => 0 });
    expect(clearAudio(m).disabled).toBe(true);
    expect(m.q(".privacy-usage")).toBeNull();
  });

  it.each<[string, unknown, string]>([
    ["refused during a dictation", "Brindor is busy transcribing; try again in a moment.", "Dictation is in progress. Nothing was deleted."],
    ["refused for a recording", "Brindor is busy with this recording; try again in a moment.", "Dictation is in progress. Nothing was deleted."],
    ["failing otherwise", "permission denied", "Brindor could not delete all audio kept for recovery. Try again in a moment."],
  ])("a clear %s keeps the audio and says so", async (_name, error, text) => {
    const m = await privacy({ clear_recovery_audio: () => Promise.reject(error) });
    act(() => clearAudio(m).click());
    await settle();
    expect(m.text()).toContain("Delete all audio kept for recovery from this computer?");
    const reads = sent(m, "recovery_audio_usage").length;
    act(() => buttonNamed(m, "Delete").click());
    await settle();
    expect(sent(m, "clear_recovery_audio")).toHaveLength(1);
    expect(m.q(".privacy-note")?.textContent).toBe(text);
    expect(m.text()).toContain("Using 12 MB");
    expect(sent(m, "recovery_audio_usage").length).toBe(reads + 1);
  });

  it("while a dictation runs Clear is disabled, the note shows and an open question closes; its end reads the usage twice", async () => {
    const m = await privacy();
    act(() => clearAudio(m).click());
    await settle();
    act(() => m.mock.emit("state_changed", { state: "listening" }));
    await settle();
    expect(m.text()).not.toContain("Delete all audio kept for recovery from this computer?");
    expect(clearAudio(m).disabled).toBe(true);
    expect(m.text()).toContain("Dictation is in progress. Audio kept for recovery can be cleared when it ends.");
    const reads = sent(m, "recovery_audio_usage").length;
    act(() => m.mock.emit("state_changed", { state: "idle" }));
    await settle();
    expect(sent(m, "recovery_audio_usage").length).toBe(reads + 1);
    await new Promise((resolve) => setTimeout(resolve, 550));
    expect(sent(m, "recovery_audio_usage").length).toBe(reads + 2);
    expect(clearAudio(m).disabled).toBe(false);
  });

  it("reads the usage again after an archive event", async () => {
    const m = await privacy();
    const reads = sent(m, "recovery_audio_usage").length;
    act(() => m.mock.emit("recovery_audio_cleared", null));
    act(() => m.mock.emit("transcript", { text: "x" }));
    await settle();
    expect(sent(m, "recovery_audio_usage").length).toBe(reads + 2);
  });
});

describe("the Privacy pane: history and statistics", () => {
  it.each<[string, MockCommand, string, string]>([
    ["moves history to the trash", () => null, "ok", "History has been moved to Recently deleted"],
    ["says so when it cannot", () => Promise.reject("locked"), "error", "Brindor could not clear history. Try again."],
  ])("Clear all history %s", async (_name, clear, kind, text) => {
    const m = await privacy({ clear_history: clear });
    act(() => buttonNamed(m, "Clear all history").click());
    await settle();
    expect(sent(m, "clear_history")).toHaveLength(1);
    expect(m.q(`#settings-storage .settings-status.${kind}`)?.textContent).toBe(text);
  });

  it("in a build without statistics both switches are locked with the note", async () => {
    const m = await privacy({ get_telemetry_state: () => ({ enabled: true, performance_enabled: false, configured: false }) });
    const switches = [...m.root.querySelectorAll<HTMLInputElement>("#settings-usage .settings-switch")];
    expect(switches.map((s) => s.disabled)).toEqual([true, true]);
    expect(m.q("#settings-usage")?.textContent?.match(/Not collected in this build\. Your preference is saved/g)).toHaveLength(2);
  });

  it.each<[number, string, string]>([
    [0, "set_telemetry_enabled", "Usage statistics setting not saved. Try again."],
    [1, "set_telemetry_performance_enabled", "Performance statistics setting not saved. Try again."],
  ])("a failed statistics switch %#: the switch moves back", async (index, command, text) => {
    const m = await privacy({ [command]: () => Promise.reject("disk full") });
    const sw = m.root.querySelectorAll<HTMLInputElement>("#settings-usage .settings-switch")[index];
    act(() => toggle(sw));
    await settle();
    expect(sent(m, command)).toEqual([{ enabled: true }]);
    expect(sw.checked).toBe(false);
    expect(statusText(m, "usage")).toBe(text);
  });

  it.each<[string, MockCommand, string]>([
    ["cleared", () => null, "Local unsent usage data cleared and usage ID reset."],
    ["not cleared", () => Promise.reject("io"), "Local usage data couldn't be cleared. Try again."],
  ])("clearing usage data asks first: %s", async (_name, body, text) => {
    const m = await privacy({ telemetry_delete_data: body });
    act(() => buttonNamed(m, "Clear local usage data").click());
    await settle();
    expect(m.text()).toContain("It does not erase statistics already sent. Continue?");
    act(() => buttonNamed(m, "Confirm delete").click());
    await settle();
    expect(sent(m, "telemetry_delete_data")).toHaveLength(1);
    expect(statusText(m, "usage")).toBe(text);
  });

  it("Reset usage ID answers its texts, and ignores a click that only brought the window forward", async () => {
    let fail = false;
    const m = await privacy({ telemetry_reset_id: () => (fail ? Promise.reject("io") : null) });
    const button = m.q<HTMLButtonElement>(".privacy-reset-id")!;
    const focused = vi.spyOn(document, "hasFocus").mockReturnValue(false);
    act(() => void button.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    act(() => button.click());
    await settle();
    expect(sent(m, "telemetry_reset_id")).toHaveLength(0);
    focused.mockReturnValue(true);
    act(() => void button.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    act(() => button.click());
    await settle();
    expect(statusText(m, "usage")).toBe("Usage ID reset.");
    fail = true;
    act(() => button.click());
    await settle();
    expect(statusText(m, "usage")).toBe("Usage ID couldn't be reset. Try again.");
  });
});
