// The Privacy pane: transcript storage, the audio kept for recovery and how
// long, clearing history into the trash, and the two statistics switches
// with their data controls.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { callCommand, listenPayload, sendCommand } from "../../../frame/commands";
import { Section, SwitchRow } from "../section";
import { changeSetting, NO_STATUS, type SettingsState, type SettingsStore } from "../settings_store";
import {
  DEFAULT_RETENTION_DAYS,
  FOREVER_DAYS,
  formatSize,
  isBusyState,
  OrderedSaver,
  refusedAsBusy,
  shownRetention,
  toTelemetry,
  type Retention,
} from "./privacy_rules";
import "./privacy.css";

export const PRIVACY_TEXTS = {
  historyNotSaved: "History setting not saved. Try again.",
  audioNotSaved: "Audio setting not saved. Try again.",
  busyNote: "Dictation is in progress. Audio kept for recovery can be cleared when it ends.",
  clearBusy: "Dictation is in progress. Nothing was deleted.",
  clearFailed: "Brindor could not delete all audio kept for recovery. Try again in a moment.",
  historyCleared: "History has been moved to Recently deleted",
  historyNotCleared: "Brindor could not clear history. Try again.",
  notCollected: "Not collected in this build. Your preference is saved",
  usageNotSaved: "Usage statistics setting not saved. Try again.",
  performanceNotSaved: "Performance statistics setting not saved. Try again.",
  usageCleared: "Local unsent usage data cleared and usage ID reset.",
  usageNotCleared: "Local usage data couldn't be cleared. Try again.",
  idReset: "Usage ID reset.",
  idNotReset: "Usage ID couldn't be reset. Try again.",
};

// The page on the maker's site that lists what is sent; a setting of the build.
export const TELEMETRY_INFO_URL: string =
  import.meta.env.VITE_BRINDOR_TELEMETRY_INFO_URL || "https://brindor.app/privacy/usage-statistics";

const USAGE_EVENTS = [
  "pending_clip",
  "transcript",
  "long_recording_cancelled",
  "long_recording_leftovers",
  "recovery_audio_cleared",
  "history_cleared",
  "archive_changed",
];
const USAGE_AFTER_BUSY_MS = 500;

interface Recovery {
  keep: boolean | null;
  days: Retention | null;
  bytes: number;
}

// The last recovery values, kept for the page's life across reopenings of the pane.
const recoveryMemory = new WeakMap<SettingsStore, Recovery>();

function status(store: SettingsStore, section: string, text: { error?: string; ok?: string }) {
  store.set({ status: { ...NO_STATUS, section, error: text.error ?? "", ok: text.ok ?? "" } });
}

function StorageSwitch({ store, state }: { store: SettingsStore; state: SettingsState }) {
  const saved = state.keepHistory === true;
  const confirming = state.confirming === "storage_off";
  useEffect(() => {
    const onHidden = () => {
      if (document.hidden && store.state.confirming === "storage_off") store.set({ confirming: null });
    };
    document.addEventListener("visibilitychange", onHidden);
    return () => document.removeEventListener("visibilitychange", onHidden);
  }, [store]);
  const save = (value: boolean) => {
    store.set({ confirming: null });
    if (value === saved) return;
    void changeSetting(store, {
      section: "storage",
      field: "keepHistory",
      value,
      send: () => callCommand("set_keep_history", { value }),
      warn: "history setting save failed",
      failText: PRIVACY_TEXTS.historyNotSaved,
    });
  };
  return (
    <>
      <SwitchRow
        label="Local dictation storage"
        caption="Keep your transcripts on this computer to search, copy and reuse them in History"
        checked={saved && !confirming}
        onChange={(on) => {
          if (!on && saved) store.set({ confirming: "storage_off", status: { ...NO_STATUS, section: "storage" } });
          else save(on);
        }}
      />
      {confirming && (
        <div class="settings-confirm privacy-storage-confirm" role="alertdialog">
          <p class="settings-confirm-title">Turn off local dictation storage?</p>
          <p class="settings-row-caption">
            Transcripts will not be saved. Recent audio is still kept for recovery unless you turn that off below.
          </p>
          <div class="settings-confirm-actions">
            <button type="button" class="role-secondary" onClick={() => store.set({ confirming: null })}>
              Cancel
            </button>
            <button type="button" class="role-primary" onClick={() => save(false)}>
              Turn off
            </button>
          </div>
        </div>
      )}
    </>
  );
}

// Busy while a dictation listens or transcribes; its end reads the usage now and 500 ms later.
function useBusy(onIdle: () => void): boolean {
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const idleRef = useRef(onIdle);
  idleRef.current = onIdle;
  useEffect(() => {
    let live = true;
    const timers: ReturnType<typeof setTimeout>[] = [];
    const follow = (payload: unknown) => {
      const next = isBusyState(payload);
      const was = busyRef.current;
      busyRef.current = next;
      setBusy(next);
      if (was && !next) {
        idleRef.current();
        timers.push(setTimeout(() => live && idleRef.current(), USAGE_AFTER_BUSY_MS));
      }
    };
    callCommand("get_state").then(
      (state) => live && follow(state),
      (error) => console.warn("get_state failed:", error),
    );
    const stop = listenPayload("state_changed", follow);
    return () => {
      live = false;
      stop();
      timers.forEach(clearTimeout);
    };
  }, []);
  return busy;
}

function RecoveryAudio({ store }: { store: SettingsStore }) {
  const [recovery, setRecovery] = useState<Recovery>(
    () => recoveryMemory.get(store) ?? { keep: null, days: null, bytes: 0 },
  );
  const update = (patch: Partial<Recovery>) =>
    setRecovery((current) => {
      const next = { ...current, ...patch };
      recoveryMemory.set(store, next);
      return next;
    });
  const [clearing, setClearing] = useState(false);
  const [confirmClear, setConfirmClear] = useState(false);
  const [note, setNote] = useState("");
  const audioFailed = () => status(store, "storage", { error: PRIVACY_TEXTS.audioNotSaved });
  const savers = useMemo(
    () => ({
      keep: new OrderedSaver<boolean>(
        true,
        (value) => callCommand("set_keep_recovery_audio", { value }),
        (keep) => update({ keep }),
        (error) => (console.warn("recovery audio save failed:", error), audioFailed()),
      ),
      days: new OrderedSaver<Retention>(
        DEFAULT_RETENTION_DAYS,
        (days) => callCommand("set_archive_retention_days", { days }),
        (days) => update({ days }),
        (error) => (console.warn("retention save failed:", error), audioFailed()),
      ),
    }),
    [store],
  );
  const readUsage = () =>
    callCommand("recovery_audio_usage").then(
      (reply) => {
        const bytes = typeof reply === "number" ? reply : Number((reply as { bytes?: unknown } | null)?.bytes ?? 0);
        update({ bytes: Number.isFinite(bytes) && bytes > 0 ? bytes : 0 });
      },
      (error) => console.warn("recovery_audio_usage failed:", error),
    );
  const busy = useBusy(() => void readUsage());

  useEffect(() => {
    let live = true;
    Promise.allSettled([callCommand("get_keep_recovery_audio"), callCommand("get_archive_retention_days")]).then(
      ([keep, days]) => {
        if (!live) return;
        const patch: Partial<Recovery> = {};
        const keepValue = keep.status === "fulfilled" ? keep.value !== false : true;
        const daysValue = shownRetention(days.status === "fulfilled" ? days.value : DEFAULT_RETENTION_DAYS);
        if (savers.keep.adopt(keepValue)) patch.keep = keepValue;
        if (savers.days.adopt(daysValue)) patch.days = daysValue;
        update(patch);
      },
    );
    void readUsage();
    const stops = USAGE_EVENTS.map((event) => listenPayload(event, () => void readUsage()));
    return () => {
      live = false;
      stops.forEach((stop) => stop());
    };
  }, [savers]);

  useEffect(() => {
    if (busy) setConfirmClear(false);
  }, [busy]);

  const clear = async () => {
    setConfirmClear(false);
    setClearing(true);
    setNote("");
    try {
      await callCommand("clear_recovery_audio");
    } catch (error) {
      console.warn("clear_recovery_audio failed:", error);
      setNote(refusedAsBusy(error) ? PRIVACY_TEXTS.clearBusy : PRIVACY_TEXTS.clearFailed);
    } finally {
      setClearing(false);
      void readUsage();
    }
  };

  const ready = recovery.keep !== null && recovery.days !== null;
  const keep = recovery.keep === true;
  const days = recovery.days ?? DEFAULT_RETENTION_DAYS;
  const caption =
    days === FOREVER_DAYS
      ? "Transcribe a dictation again or recover one that was canceled or failed. Audio is kept until you clear it"
      : `Transcribe a dictation again or recover one that was canceled or failed. Audio older than ${DEFAULT_RETENTION_DAYS} days is deleted`;
  const canClear = recovery.bytes > 0 && !busy && !clearing && !confirmClear;
  return (
    <div class={ready ? "privacy-recovery" : "privacy-recovery pending"}>
      <div class="settings-row settings-switch-row">
        <span class="settings-row-text">
          <span class="settings-row-label">Keep recent audio for recovery</span>
          <span class="settings-row-caption">{caption}</span>
        </span>
        {keep ? (
          <select
            class="privacy-retention"
            aria-label="Keep audio for"
            value={String(days)}
            onChange={(e) => void savers.days.change(shownRetention(Number((e.currentTarget as HTMLSelectElement).value)))}
          >
            <option value={String(DEFAULT_RETENTION_DAYS)}>30 days</option>
            <option value={String(FOREVER_DAYS)}>Forever</option>
          </select>
        ) : (
          <span class="privacy-retention-off">Off</span>
        )}
        <input
          type="checkbox"
          role="switch"
          class="settings-switch privacy-keep-audio"
          aria-label="Keep recent audio for recovery"
          checked={keep}
          onChange={(e) => void savers.keep.change((e.currentTarget as HTMLInputElement).checked)}
        />
      </div>
      <div class="settings-row privacy-usage-row">
        {recovery.bytes > 0 && <span class="privacy-usage">{`Using ${formatSize(recovery.bytes)}`}</span>}
        <button type="button" class="role-secondary privacy-clear-audio" disabled={!canClear} onClick={() => setConfirmClear(true)}>
          Clear
        </button>
      </div>
      {confirmClear && (
        <div class="settings-confirm privacy-clear-confirm" role="alertdialog">
          <p class="settings-confirm-title">Delete all audio kept for recovery from this computer?</p>
          <div class="settings-confirm-actions">
            <button type="button" class="role-secondary" onClick={() => setConfirmClear(false)}>
              Cancel
            </button>
            <button type="button" class="role-primary" onClick={() => void clear()}>
              Delete
            </button>
          </div>
        </div>
      )}
      {busy && <p class="settings-row-caption privacy-note">{PRIVACY_TEXTS.busyNote}</p>}
      {!busy && note && (
        <p class="settings-row-caption privacy-note" role="alert">
          {note}
        </p>
      )}
    </div>
  );
}

function ClearHistory({ store }: { store: SettingsStore }) {
  const [running, setRunning] = useState(false);
  const run = async () => {
    setRunning(true);
    try {
      await callCommand("clear_history");
      status(store, "storage", { ok: PRIVACY_TEXTS.historyCleared });
    } catch (error) {
      console.warn("clear_history failed:", error);
      status(store, "storage", { error: PRIVACY_TEXTS.historyNotCleared });
    } finally {
      setRunning(false);
    }
  };
  return (
    <div class="settings-row">
      <button type="button" class="role-secondary privacy-clear-history" disabled={running} onClick={() => void run()}>
        Clear all history
      </button>
    </div>
  );
}

// A click that only brought the window to the front is not a press.
function useFocusedClick(): { onMouseDown: () => void; pressed: () => boolean } {
  const focused = useRef(true);
  return {
    onMouseDown: () => (focused.current = document.hasFocus()),
    pressed: () => {
      const was = focused.current;
      focused.current = true;
      return was;
    },
  };
}

function UsageControls({ store, state }: { store: SettingsStore; state: SettingsState }) {
  const telemetry = toTelemetry(state.telemetry);
  const [deleting, setDeleting] = useState(false);
  const [resetting, setResetting] = useState(false);
  const focusClick = useFocusedClick();
  const flip = (key: "enabled" | "performance_enabled", command: string, failText: string) => (enabled: boolean) => {
    if (enabled === telemetry[key]) return;
    void changeSetting(store, {
      section: "usage",
      field: "telemetry",
      value: { ...telemetry, [key]: enabled },
      send: () => callCommand(command, { enabled }),
      warn: `${command} failed`,
      failText,
    });
  };
  const deleteData = async () => {
    setDeleting(true);
    try {
      await callCommand("telemetry_delete_data");
      store.set({ confirming: null });
      status(store, "usage", { ok: PRIVACY_TEXTS.usageCleared });
    } catch (error) {
      console.warn("telemetry_delete_data failed:", error);
      store.set({ confirming: null });
      status(store, "usage", { error: PRIVACY_TEXTS.usageNotCleared });
    } finally {
      setDeleting(false);
    }
  };
  const resetId = async () => {
    if (!focusClick.pressed()) return;
    setResetting(true);
    try {
      await callCommand("telemetry_reset_id");
      status(store, "usage", { ok: PRIVACY_TEXTS.idReset });
    } catch (error) {
      console.warn("telemetry_reset_id failed:", error);
      status(store, "usage", { error: PRIVACY_TEXTS.idNotReset });
    } finally {
      setResetting(false);
    }
  };
  const locked = !telemetry.configured;
  return (
    <Section id="usage" title="Usage statistics" status={state.status}>
      <SwitchRow
        label="Usage statistics"
        caption={locked ? PRIVACY_TEXTS.notCollected : "Which features you use and how often, so we know what to improve"}
        checked={telemetry.enabled}
        disabled={locked}
        onChange={flip("enabled", "set_telemetry_enabled", PRIVACY_TEXTS.usageNotSaved)}
      />
      <SwitchRow
        label="Performance statistics"
        caption={locked ? PRIVACY_TEXTS.notCollected : "How fast dictation runs on your computer, so we can make it faster"}
        checked={telemetry.performance_enabled}
        disabled={locked}
        onChange={flip("performance_enabled", "set_telemetry_performance_enabled", PRIVACY_TEXTS.performanceNotSaved)}
      />
      <div class="settings-row">
        <a
          href={TELEMETRY_INFO_URL}
          class="privacy-what-sent"
          onClick={(e) => {
            e.preventDefault();
            void sendCommand("open_external_url", { url: TELEMETRY_INFO_URL });
          }}
        >
          See exactly what Brindor sends
        </a>
      </div>
      <div class="settings-row privacy-usage-actions">
        <button
          type="button"
          class="role-secondary privacy-clear-usage"
          disabled={state.confirming === "clear_usage"}
          onClick={() => store.set({ confirming: "clear_usage" })}
        >
          Clear local usage data
        </button>
        <button
          type="button"
          class="role-secondary privacy-reset-id"
          disabled={resetting}
          onMouseDown={focusClick.onMouseDown}
          onClick={() => void resetId()}
        >
          {resetting ? "Resetting…" : "Reset usage ID"}
        </button>
      </div>
      {state.confirming === "clear_usage" && (
        <div class="settings-confirm privacy-usage-confirm" role="alertdialog">
          <p class="settings-row-caption">
            This clears unsent usage counts on this computer and replaces your random install code. It does not erase statistics
            already sent. Continue?
          </p>
          <div class="settings-confirm-actions">
            <button type="button" class="role-secondary" disabled={deleting} onClick={() => store.set({ confirming: null })}>
              Cancel
            </button>
            <button type="button" class="role-primary" disabled={deleting} onClick={() => void deleteData()}>
              {deleting ? "Deleting…" : "Confirm delete"}
            </button>
          </div>
        </div>
      )}
    </Section>
  );
}

export function PrivacyPane({ store, state }: { store: SettingsStore; state: SettingsState }) {
  return (
    <>
      <Section id="storage" title="Storage" status={state.status}>
        <StorageSwitch store={store} state={state} />
        <RecoveryAudio store={store} />
        <ClearHistory store={store} />
      </Section>
      <UsageControls store={store} state={state} />
    </>
  );
}
