import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { MockCommand } from "../src/bridge";
import type { Player } from "../src/views/settings/sound/mic_test";
import { SoundPane } from "../src/views/settings/sound/SoundPane";
import { choose, mountSettings, settle, toggle, type Mounted } from "./settings_helpers";

let mounted: Mounted | null = null;

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  mounted?.unmount();
  mounted = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const DEVICES = [
  { name: "Built-in Microphone", is_default: true },
  { name: "USB <b>Mic</b>", is_default: false },
];

function summary(audioInput: string) {
  return () => ({ has_api_key: false, api_key: "", hotkey: "Fn", paste_hotkey: "", audio_input: audioInput, default_hotkey: "Fn" });
}

interface FakePlayer extends Player {
  ended: () => void;
  stopped: boolean;
}

function fakePlayers() {
  const made: FakePlayer[] = [];
  const make = (_bytes: Uint8Array): Player => {
    let done = () => {};
    const p: FakePlayer = {
      play: () => Promise.resolve(),
      stop: () => void (p.stopped = true),
      onEnded: (fn) => void (done = fn),
      ended: () => done(),
      stopped: false,
    };
    made.push(p);
    return p;
  };
  return { made, make };
}

async function sound(overrides: Record<string, MockCommand> = {}, makePlayer?: (bytes: Uint8Array) => Player) {
  mounted = await mountSettings(
    "?window=settings&pane=sound",
    {
      get_secrets_summary: summary(""),
      list_audio_inputs: () => DEVICES,
      resolve_input_device: () => ({ name: "Built-in Microphone", fallback_from: null }),
      get_mic_volume: ({ device }) => ({ device, settable: true, level: 0.5, auto: false }),
      set_mic_volume: ({ device, level }) => ({ device, settable: true, level, auto: false }),
      set_mic_auto_volume: ({ device, on }) => ({ device, settable: true, level: 0.5, auto: on }),
      set_failure_sound: () => null,
      set_audio_input: () => null,
      mic_test_stop: () => null,
      mic_test_cancel: () => null,
      ...overrides,
    },
    { sound: ({ store, state }) => <SoundPane store={store} state={state} makePlayer={makePlayer} /> },
  );
  await settle();
  return mounted;
}

const picker = (m: Mounted) => m.q<HTMLSelectElement>(".sound-mic-picker")!;
const slider = (m: Mounted) => m.q<HTMLInputElement>(".sound-slider")!;
const testButton = (m: Mounted) => m.q<HTMLButtonElement>(".sound-test")!;
const sent = (m: Mounted, command: string) => m.mock.calls.filter((c) => c.command === command).map((c) => c.args);

function slide(m: Mounted, value: number) {
  slider(m).value = String(value);
  slider(m).dispatchEvent(new Event("input", { bubbles: true }));
}

describe("the Sound pane", () => {
  it("lists the devices, names the default in the first entry and shows markup as text", async () => {
    const m = await sound();
    const options = [...picker(m).options].map((o) => o.textContent);
    expect(options).toEqual(["Same as system (Built-in Microphone)", "Built-in Microphone", "USB <b>Mic</b>"]);
    expect(picker(m).querySelector("b")).toBeNull();
    expect(picker(m).value).toBe("");
    expect(sent(m, "resolve_input_device")).toContainEqual({ preferred: "" });
  });

  it("draws the slider's ends as two different speakers: quiet alone, loud with its waves", async () => {
    const m = await sound();
    const ends = [".sound-speaker.quiet", ".sound-speaker.loud"].map((end) => m.q(end)?.innerHTML ?? "");
    expect(ends.map((html) => html.includes("<svg"))).toEqual([true, true]);
    expect(ends[0]).not.toBe(ends[1]);
    expect(ends.map((html) => html.split("<path").length - 1)).toEqual([1, 2]);
  });

  it("with no default known the first entry reads Same as system alone", async () => {
    const m = await sound({ resolve_input_device: () => Promise.reject("no default") });
    expect(picker(m).options[0].textContent).toBe("Same as system");
  });

  it.each<[string, unknown, string]>([
    ["a substitute in use shows the substitute", { name: "Built-in Microphone", fallback_from: "Headset" }, "Built-in Microphone"],
    ["without a substitute shows Same as system", { name: "Built-in Microphone", fallback_from: null }, ""],
  ])("an unplugged saved microphone: %s", async (_name, resolution, shown) => {
    const m = await sound({ get_secrets_summary: summary("Headset"), resolve_input_device: () => resolution });
    expect(picker(m).value).toBe(shown);
  });

  it("a failed microphone save returns the picker to the saved name and says so", async () => {
    const m = await sound({ set_audio_input: () => Promise.reject("disk full") });
    act(() => choose(picker(m), "USB <b>Mic</b>"));
    await settle();
    expect(sent(m, "set_audio_input")).toEqual([{ value: "USB <b>Mic</b>" }]);
    expect(picker(m).value).toBe("");
    expect(m.q("#settings-microphone .settings-status.error")?.textContent).toBe("Microphone not saved. Try again.");
  });

  it("a failed failure-sound save moves the switch back and says so", async () => {
    const m = await sound({ set_failure_sound: () => Promise.reject("disk full") });
    const sw = m.q<HTMLInputElement>("#settings-sounds .settings-switch")!;
    expect(sw.checked).toBe(true);
    act(() => toggle(sw));
    await settle();
    expect(sent(m, "set_failure_sound")).toEqual([{ value: false }]);
    expect(sw.checked).toBe(true);
    expect(m.q("#settings-sounds .settings-status.error")?.textContent).toBe("Sound setting not saved. Try again.");
    expect(m.root.querySelectorAll(".settings-status.error")).toHaveLength(1);
  });

  it("reads the list again on a device change and keeps the shown list when nothing differs", async () => {
    let list = DEVICES;
    const m = await sound({ list_audio_inputs: () => list });
    const before = m.commands().filter((c) => c === "resolve_input_device").length;
    act(() => m.mock.emit("audio_devices_changed", null));
    await settle();
    expect(m.commands().filter((c) => c === "resolve_input_device").length).toBe(before);
    list = [...DEVICES, { name: "Headset", is_default: false }];
    act(() => m.mock.emit("audio_devices_changed", null));
    await settle();
    expect([...picker(m).options].map((o) => o.value)).toContain("Headset");
  });

  it("records, plays the take back as audio, and returns to idle when it ends", async () => {
    let answer!: (bytes: number[]) => void;
    const players = fakePlayers();
    const m = await sound({ mic_test_record: () => new Promise((resolve) => (answer = resolve)) }, players.make);
    act(() => testButton(m).click());
    await settle();
    expect(testButton(m).textContent).toBe("Stop recording");
    act(() => m.mock.emit("mic_test_level", 0.01));
    await settle();
    expect(m.root.querySelectorAll(".sound-meter-block.lit.red")).toHaveLength(1);
    act(() => testButton(m).click());
    act(() => testButton(m).click());
    await settle();
    expect(sent(m, "mic_test_stop")).toHaveLength(1);
    answer([82, 73, 70, 70]);
    await settle();
    expect(testButton(m).textContent).toBe("Stop playing");
    expect(m.text()).toContain("Recording playing...");
    expect(m.root.querySelectorAll(".sound-meter-block.lit")).toHaveLength(0);
    act(() => players.made[0].ended());
    await settle();
    expect(players.made[0].stopped).toBe(true);
    expect(testButton(m).textContent).toBe("Test microphone");
  });

  it("a failed test recording returns to idle", async () => {
    const m = await sound({ mic_test_record: () => Promise.reject({ kind: "microphone" }) });
    act(() => testButton(m).click());
    await settle();
    expect(testButton(m).textContent).toBe("Test microphone");
  });

  it("switching the microphone during a test cancels it, and its late answer is ignored", async () => {
    let answer!: (bytes: number[]) => void;
    const players = fakePlayers();
    const m = await sound({ mic_test_record: () => new Promise((resolve) => (answer = resolve)) }, players.make);
    act(() => testButton(m).click());
    await settle();
    act(() => choose(picker(m), "USB <b>Mic</b>"));
    await settle();
    expect(sent(m, "mic_test_cancel")).toHaveLength(1);
    expect(testButton(m).textContent).toBe("Test microphone");
    expect(m.mock.listenerCount("mic_test_level")).toBe(0);
    answer([1, 2, 3]);
    await settle();
    expect(players.made).toHaveLength(0);
    expect(testButton(m).textContent).toBe("Test microphone");
  });

  it("leaving the pane cancels a running test", async () => {
    const m = await sound({ mic_test_record: () => new Promise(() => {}) });
    act(() => testButton(m).click());
    await settle();
    act(() => m.q<HTMLButtonElement>('.settings-sidebar-item[data-pane="privacy"]')!.click());
    await settle();
    expect(sent(m, "mic_test_cancel")).toHaveLength(1);
  });

  it("a 20-step drag against a slow system never has two requests in flight and ends with the last value", async () => {
    let inFlight = 0;
    let most = 0;
    const m = await sound({
      set_mic_volume: async ({ device, level }) => {
        inFlight += 1;
        most = Math.max(most, inFlight);
        await new Promise((resolve) => setTimeout(resolve, 5));
        inFlight -= 1;
        return { device, settable: true, level, auto: false };
      },
    });
    act(() => void slider(m).dispatchEvent(new Event("pointerdown", { bubbles: true })));
    for (let step = 1; step <= 20; step++) {
      act(() => slide(m, step * 4));
      await new Promise((resolve) => setTimeout(resolve, 1));
    }
    act(() => void window.dispatchEvent(new Event("pointerup")));
    await new Promise((resolve) => setTimeout(resolve, 60));
    await settle();
    const calls = sent(m, "set_mic_volume");
    expect(most).toBe(1);
    expect(calls.length).toBeLessThan(21);
    expect(calls.at(-1)).toEqual({ level: 0.8, device: "Built-in Microphone", release: true });
    expect(calls.slice(0, -1).every((c) => c.release === false)).toBe(true);
    expect(slider(m).value).toBe("80");
  });

  it("a volume event 100 ms after letting go is ignored; one after the settle time is taken", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(10_000);
    const m = await sound();
    act(() => slide(m, 30));
    await settle();
    expect(slider(m).value).toBe("30");
    vi.setSystemTime(10_100);
    act(() => m.mock.emit("mic_volume_changed", { device: "Built-in Microphone", settable: true, level: 0.9, auto: false }));
    await settle();
    expect(slider(m).value).toBe("30");
    vi.setSystemTime(10_400);
    act(() => m.mock.emit("mic_volume_changed", { device: "USB <b>Mic</b>", settable: true, level: 0.9, auto: false }));
    act(() => m.mock.emit("mic_volume_changed", { device: "Built-in Microphone", settable: true, level: 0.7, auto: false }));
    await settle();
    expect(slider(m).value).toBe("70");
  });

  it("keeps the controls invisible until the first answer, and a failed read shows the empty state", async () => {
    let fail!: (error: unknown) => void;
    const m = await sound({ get_mic_volume: () => new Promise((_, reject) => (fail = reject)) });
    expect(m.q(".sound-volume")?.classList.contains("pending")).toBe(true);
    expect(slider(m)).not.toBeNull();
    fail("no volume");
    await settle();
    expect(m.q(".sound-volume")?.classList.contains("pending")).toBe(false);
    expect(slider(m).disabled).toBe(true);
    expect(slider(m).value).toBe("100");
    expect(m.text()).toContain("This microphone sets its own level");
  });

  it("a microphone that sets its own level disables the slider and the switch", async () => {
    const m = await sound({ get_mic_volume: ({ device }) => ({ device, settable: false, level: 0.4, auto: true }) });
    expect(slider(m).disabled).toBe(true);
    expect(m.text()).toContain("This microphone sets its own level");
    const auto = [...m.root.querySelectorAll<HTMLInputElement>(".sound-volume .settings-switch")][0];
    expect(auto.disabled).toBe(true);
    expect(auto.checked).toBe(false);
  });

  it("the automatic switch takes the answer, and a failure reads the volume again", async () => {
    let fail = false;
    const m = await sound({
      set_mic_auto_volume: ({ device, on }) => (fail ? Promise.reject("busy") : { device, settable: true, level: 0.5, auto: on }),
    });
    const auto = m.q<HTMLInputElement>(".sound-volume .settings-switch")!;
    act(() => toggle(auto));
    await settle();
    expect(sent(m, "set_mic_auto_volume")).toEqual([{ on: true, device: "Built-in Microphone" }]);
    expect(slider(m).disabled).toBe(true);
    fail = true;
    const reads = sent(m, "get_mic_volume").length;
    act(() => toggle(auto));
    await settle();
    expect(sent(m, "get_mic_volume").length).toBe(reads + 1);
    expect(auto.checked).toBe(false);
  });
});
