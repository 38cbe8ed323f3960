// The Sound pane: the failure sound, the microphone picker, the microphone
// test with its meter, and the input volume with the automatic switch.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { callCommand, listenPayload } from "../../../frame/commands";
import { Section, SwitchRow } from "../section";
import { changeSetting, type SettingsState, type SettingsStore } from "../settings_store";
import { MicTest, type Player, type TestState } from "./mic_test";
import {
  litBlocks,
  meterColour,
  METER_BLOCKS,
  needsResolution,
  NO_VOLUME,
  PeakHold,
  PEAK_HOLD_MS,
  sameDevices,
  shownMicrophone,
  sliderValue,
  systemEntryLabel,
  toDevices,
  toResolution,
  toVolumeState,
  type Resolution,
  type VolumeState,
} from "./sound_rules";
import { VolumeControl } from "./volume_control";
import { SpeakerLoudIcon, SpeakerQuietIcon } from "../../../components/icons";
import "./sound.css";

export const SOUND_TEXTS = {
  soundNotSaved: "Sound setting not saved. Try again.",
  micNotSaved: "Microphone not saved. Try again.",
  ownLevel: "This microphone sets its own level",
};

// Kept for the page's life, so reopening the pane shows a device's volume at once.
const volumeMemory = new WeakMap<SettingsStore, Map<string, VolumeState>>();

function rememberedVolumes(store: SettingsStore): Map<string, VolumeState> {
  let map = volumeMemory.get(store);
  if (!map) volumeMemory.set(store, (map = new Map()));
  return map;
}

function FailureSound({ store, state }: { store: SettingsStore; state: SettingsState }) {
  const on = state.failureSound === true;
  return (
    <Section id="sounds" title="Sounds" status={state.status}>
      <SwitchRow
        label="Play a sound when a dictation fails"
        checked={on}
        onChange={(value) => {
          if (value === on) return;
          void changeSetting(store, {
            section: "sounds",
            field: "failureSound",
            value,
            send: () => callCommand("set_failure_sound", { value }),
            warn: "failure sound save failed",
            failText: SOUND_TEXTS.soundNotSaved,
          });
        }}
      />
    </Section>
  );
}

// The device list, read again on "audio_devices_changed" and when the page becomes visible.
function useDeviceList(store: SettingsStore) {
  useEffect(() => {
    const refresh = () =>
      callCommand("list_audio_inputs").then(
        (reply) => {
          const next = toDevices(reply);
          if (!sameDevices(next, toDevices(store.state.audioInputs))) store.set({ audioInputs: next });
        },
        (error) => console.warn("list_audio_inputs failed:", error),
      );
    const stop = listenPayload("audio_devices_changed", () => {
      if (!document.hidden) void refresh();
    });
    const onVisible = () => {
      if (!document.hidden) void refresh();
    };
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      stop();
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [store]);
}

// The default's name for the first entry, and the resolution of a saved name that is not listed.
function useResolution(saved: string, devicesKey: string, devices: ReturnType<typeof toDevices>) {
  const [defaultName, setDefaultName] = useState<string | null>(null);
  const [resolution, setResolution] = useState<Resolution | null>(null);
  useEffect(() => {
    let live = true;
    callCommand("resolve_input_device", { preferred: "" }).then(
      (reply) => live && setDefaultName(toResolution(reply)?.name || null),
      (error) => console.warn("resolve_input_device failed:", error),
    );
    return () => void (live = false);
  }, [devicesKey]);
  useEffect(() => {
    let live = true;
    setResolution(null);
    if (!needsResolution(saved, devices)) return;
    callCommand("resolve_input_device").then(
      (reply) => live && setResolution(toResolution(reply)),
      (error) => console.warn("resolve_input_device failed:", error),
    );
    return () => void (live = false);
  }, [saved, devicesKey]);
  return { defaultName, resolution };
}

function Meter({ lit }: { lit: number }) {
  const colour = meterColour(lit);
  return (
    <span class="sound-meter" aria-hidden="true">
      {Array.from({ length: METER_BLOCKS }, (_, i) => (
        <span key={i} class={i < lit ? `sound-meter-block lit ${colour}` : "sound-meter-block"} />
      ))}
    </span>
  );
}

function useMicTest(makePlayer?: (bytes: Uint8Array) => Player) {
  const [state, setState] = useState<TestState>("idle");
  const [lit, setLit] = useState(0);
  const hold = useMemo(() => new PeakHold(), []);
  const test = useMemo(
    () =>
      new MicTest({
        onState: (next) => {
          setState(next);
          if (next !== "recording") {
            hold.clear();
            setLit(0);
          }
        },
        onLevel: (level) => {
          const now = Date.now();
          hold.add(litBlocks(level), now);
          setLit(hold.peak(now));
          setTimeout(() => setLit(hold.peak(Date.now())), PEAK_HOLD_MS);
        },
        makePlayer,
      }),
    [hold, makePlayer],
  );
  useEffect(() => {
    const onHidden = () => {
      if (document.hidden) test.cancel();
    };
    document.addEventListener("visibilitychange", onHidden);
    return () => {
      document.removeEventListener("visibilitychange", onHidden);
      test.cancel();
    };
  }, [test]);
  return { test, state, lit: state === "recording" ? lit : 0 };
}

function TestRow({ mic }: { mic: ReturnType<typeof useMicTest> }) {
  const label = mic.state === "recording" ? "Stop recording" : mic.state === "playing" ? "Stop playing" : "Test microphone";
  return (
    <div class="settings-row sound-test-row">
      <button type="button" class={`role-secondary sound-test sound-test-${mic.state}`} onClick={() => mic.test.press()}>
        <span class={mic.state === "idle" ? "sound-test-dot" : "sound-test-square"} aria-hidden="true" />
        {label}
      </button>
      {mic.state === "playing" && <span class="settings-row-caption sound-playing">Recording playing...</span>}
      <Meter lit={mic.lit} />
    </div>
  );
}

// The volume of the shown device: read when it changes, kept per device, followed through events.
function useVolume(store: SettingsStore, device: string | null) {
  const memory = rememberedVolumes(store);
  const key = device ?? "";
  const [state, setState] = useState<VolumeState | null>(memory.get(key) ?? null);
  const deviceRef = useRef(device);
  deviceRef.current = device;
  const apply = (next: VolumeState) => {
    memory.set(key, next);
    setState(next);
  };
  const read = () =>
    callCommand("get_mic_volume", device === null ? {} : { device }).then(
      (reply) => deviceRef.current === device && apply(toVolumeState(reply)),
      (error) => {
        console.warn("get_mic_volume failed:", error);
        if (deviceRef.current === device) apply(NO_VOLUME);
      },
    );
  const control = useMemo(
    () =>
      new VolumeControl({
        send: (level, release) =>
          callCommand("set_mic_volume", { level, ...(device === null ? {} : { device }), release }),
        reread: () => void read(),
        apply,
        now: () => Date.now(),
      }),
    [key],
  );
  useEffect(() => {
    setState(memory.get(key) ?? null);
    void read();
    return listenPayload<unknown>("mic_volume_changed", (payload) => {
      const next = toVolumeState(payload);
      if (control.accepts(next.device, device)) apply(next);
    });
  }, [key, control]);
  return { state, control, read, apply };
}

function VolumeRows({ volume, device }: { volume: ReturnType<typeof useVolume>; device: string | null }) {
  const shown = volume.state ?? NO_VOLUME;
  const levelOf = (e: Event) => Number((e.currentTarget as HTMLInputElement).value) / 100;
  const endDrag = useRef<() => void>(() => {});
  endDrag.current = () => volume.control.end();
  useEffect(() => {
    const up = () => endDrag.current();
    window.addEventListener("pointerup", up);
    return () => window.removeEventListener("pointerup", up);
  }, []);
  const setAuto = (on: boolean) => {
    volume.apply({ ...shown, auto: on });
    callCommand("set_mic_auto_volume", { on, ...(device === null ? {} : { device }) }).then(
      (reply) => volume.apply(toVolumeState(reply)),
      (error) => {
        console.warn("set_mic_auto_volume failed:", error);
        void volume.read();
      },
    );
  };
  return (
    <div class={volume.state === null ? "sound-volume pending" : "sound-volume"}>
      <div class="settings-row sound-volume-row">
        <span class="settings-row-label">Input volume</span>
        <span class="sound-slider-wrap">
          <span class="sound-speaker quiet" aria-hidden="true">
            <SpeakerQuietIcon />
          </span>
          <input
            type="range"
            class="sound-slider"
            aria-label="Input volume"
            min={0}
            max={100}
            step={1}
            value={sliderValue(shown)}
            disabled={!shown.settable || shown.auto}
            onPointerDown={() => volume.control.begin()}
            onKeyDown={(e) => {
              if (e.key.startsWith("Arrow") || e.key === "PageUp" || e.key === "PageDown") volume.control.begin();
            }}
            onKeyUp={() => volume.control.end()}
            onInput={(e) => volume.control.change(levelOf(e))}
          />
          <span class="sound-speaker loud" aria-hidden="true">
            <SpeakerLoudIcon />
          </span>
        </span>
      </div>
      {volume.state !== null && !shown.settable && <p class="settings-row-caption sound-own-level">{SOUND_TEXTS.ownLevel}</p>}
      <SwitchRow
        label="Automatically adjust microphone volume"
        checked={shown.auto}
        disabled={!shown.settable}
        onChange={setAuto}
      />
    </div>
  );
}

export function SoundPane({
  store,
  state,
  makePlayer,
}: {
  store: SettingsStore;
  state: SettingsState;
  makePlayer?: (bytes: Uint8Array) => Player;
}) {
  useDeviceList(store);
  const devices = toDevices(state.audioInputs);
  const devicesKey = devices.map((d) => `${d.name}\u0000${d.is_default}`).join("\u0001");
  const saved = state.summary.audio_input;
  const { defaultName, resolution } = useResolution(saved, devicesKey, devices);
  const shown = shownMicrophone(saved, devices, resolution);
  const mic = useMicTest(makePlayer);
  const volumeDevice = shown !== "" ? shown : defaultName;
  const volume = useVolume(store, volumeDevice);

  const choose = (name: string) => {
    mic.test.cancel();
    if (name === saved) return;
    void changeSetting(store, {
      section: "microphone",
      field: "summary",
      value: { ...state.summary, audio_input: name },
      send: () => callCommand("set_audio_input", { value: name }),
      warn: "microphone save failed",
      failText: SOUND_TEXTS.micNotSaved,
    });
  };

  return (
    <>
      <FailureSound store={store} state={state} />
      <Section id="microphone" title="Microphone" status={state.status}>
        <label class="settings-row">
          <span class="settings-row-label">Microphone</span>
          <select class="sound-mic-picker" value={shown} onChange={(e) => choose((e.currentTarget as HTMLSelectElement).value)}>
            <option value="">{systemEntryLabel(defaultName)}</option>
            {devices.map((d) => (
              <option key={d.name} value={d.name}>
                {d.name}
              </option>
            ))}
          </select>
        </label>
        <TestRow mic={mic} />
        <VolumeRows volume={volume} device={volumeDevice} />
      </Section>
    </>
  );
}
