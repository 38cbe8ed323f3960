// The Rivozuv pane: the switch with its consent, the last-run caption, the
// local model download, and in developer builds a run started by hand.
import { useEffect, useRef, useState } from "preact/hooks";

import { PageDialog } from "../../../components/PageDialog";
import { callCommand, listenPayload } from "../../../frame/commands";
import { RivozuvInviteDialog, turnOnRivozuv } from "../../manage/dictionary/suggestions/RivozuvInviteDialog";
import {
  catalogLists,
  modelInstalled,
  parseEngineRecord,
  rivozuvOn,
  suitableModel,
  type EngineRecord,
} from "../../manage/dictionary/suggestions/rivozuv_rules";
import { Section, SwitchRow } from "../section";
import { NO_STATUS, type SettingsState, type SettingsStore } from "../settings_store";
import { cancelledByDictation, nothingNewShown, paneCaption, runNowDisabled, runsLeftText } from "./rivozuv_pane_rules";

const NOT_SAVED = "Rivozuv setting not saved. Try again.";
const FAILED_TODAY = "Rivozuv could not finish today's run.";
const NOTHING_NEW = "Nothing new to read yet. Rivozuv runs once you have dictated";

interface Known {
  enabled: boolean;
  engine: EngineRecord;
}

// What the pane last read, kept for the window's life so a reopened pane shows it at once.
const remembered = new WeakMap<SettingsStore, Known>();

const isDictating = (state: unknown) => state === "listening" || state === "transcribing";

export function RivozuvPane({ store, state, dev }: { store: SettingsStore; state: SettingsState; dev: boolean }) {
  const [known, setKnown] = useState<Known | null>(() => remembered.get(store) ?? null);
  const [consentOpen, setConsentOpen] = useState(false);
  const [runOpen, setRunOpen] = useState(false);
  const [running, setRunning] = useState(false);
  const [localFailed, setLocalFailed] = useState(false);
  const [dictating, setDictating] = useState(false);
  const [catalog, setCatalog] = useState<unknown>(null);
  const live = useRef(true);

  const keep = (next: Known) => {
    remembered.set(store, next);
    if (live.current) setKnown(next);
  };
  const update = (patch: Partial<Known>) => {
    const base = remembered.get(store) ?? known;
    if (base) keep({ ...base, ...patch });
  };

  const read = async () => {
    const [enabled, engine] = await Promise.all([
      callCommand("get_rivozuv_enabled").then((v) => v === true, () => null),
      callCommand("get_rivozuv_engine").then(parseEngineRecord, () => null),
    ]);
    const base = remembered.get(store);
    if (enabled === null && engine === null && !base) return;
    keep({ enabled: enabled ?? base?.enabled ?? false, engine: engine ?? base?.engine ?? parseEngineRecord(null) });
  };

  useEffect(() => {
    live.current = true;
    void read();
    callCommand("models_catalog").then(setCatalog, (error) => console.warn("models_catalog failed:", error));
    callCommand("get_state").then(
      (s) => setDictating(isDictating((s as { state?: unknown } | null)?.state ?? s)),
      () => undefined,
    );
    const stop = listenPayload<{ state?: unknown }>("state_changed", (p) => setDictating(isDictating(p?.state)));
    return () => {
      live.current = false;
      stop();
    };
  }, []);

  const notSaved = () => store.set({ status: { ...NO_STATUS, error: NOT_SAVED, section: "rivozuv" } });
  const clearStatus = () => store.set({ status: { ...NO_STATUS, section: "rivozuv" } });

  const memory = dev ? state.memoryGb : null;
  const model = suitableModel(memory);

  // With the cloud engine's consent, given in the dialog.
  const turnOn = async (cloud: boolean, readExisting: boolean) => {
    clearStatus();
    update({ enabled: true, ...(cloud ? { engine: { ...known!.engine, cloudConsent: true } } : {}) });
    const ok = await turnOnRivozuv(
      { cloud, readExisting, ramGb: memory, catalog, installed: model ? modelInstalled(catalog, model.key) : false, area: "settings" },
      catalogLists,
    );
    if (!ok) {
      update({ enabled: false, ...(cloud ? { engine: { ...known!.engine, cloudConsent: false } } : {}) });
      notSaved();
    }
    void read();
  };

  // Without a consent to ask: the switch alone, then the local model when one suits.
  const switchOn = async () => {
    clearStatus();
    update({ enabled: true });
    try {
      await callCommand("set_rivozuv_enabled", { enabled: true });
    } catch (error) {
      console.warn("settings: turn on Rivozuv failed", error);
      update({ enabled: false });
      notSaved();
      return;
    }
    if (known?.engine.engine === "local" && model && !modelInstalled(catalog, model.key)) {
      callCommand("download_model", { key: model.key }).catch((error) => console.warn("settings: Rivozuv engine download failed", error));
    }
    void read();
  };

  const turnOff = async () => {
    clearStatus();
    const engine = known!.engine;
    update({ enabled: false, engine: { ...engine, cloudConsent: false } });
    if (engine.engine === "cloud") {
      callCommand("set_rivozuv_cloud_consent", { consent: false, readExisting: false }).catch((error) =>
        console.warn("set_rivozuv_cloud_consent failed:", error),
      );
    }
    try {
      await callCommand("set_rivozuv_enabled", { enabled: false });
    } catch (error) {
      console.warn("settings: turn off Rivozuv failed", error);
      update({ enabled: true, engine });
      notSaved();
    }
    void read();
  };

  const runNow = async () => {
    setRunOpen(false);
    setRunning(true);
    const local = known?.engine.engine !== "cloud";
    try {
      await callCommand("run_vocab_discovery", { silent: false });
      if (local) setLocalFailed(false);
    } catch (error) {
      console.warn("settings: Rivozuv run failed", error);
      if (local && !cancelledByDictation(error)) setLocalFailed(true);
    }
    if (live.current) setRunning(false);
    void read();
  };

  if (!known) return <section id="settings-rivozuv" class="settings-section rivozuv-pane" aria-busy="true" />;

  const { engine } = known;
  const on = rivozuvOn(known.enabled, engine);
  const cloud = engine.engine === "cloud";
  const failedToday = on && (engine.failedToday || localFailed);

  return (
    <Section id="rivozuv" status={state.status}>
      <SwitchRow
        label="Rivozuv"
        caption={paneCaption(engine, model?.size ?? null, new Date())}
        checked={on}
        onChange={(next) => {
          if (!next) return void turnOff();
          if (cloud && !engine.cloudConsent) return setConsentOpen(true);
          void switchOn();
        }}
      />
      {dev && (
        <div class="settings-row rivozuv-run-row">
          <span class="settings-row-text">
            <span class="settings-row-label">Run Rivozuv now</span>
            {nothingNewShown(on, engine) && <span class="settings-row-caption rivozuv-nothing-new">{NOTHING_NEW}</span>}
            {cloud && <span class="settings-row-caption rivozuv-runs-left">{runsLeftText(engine.runNowLeft)}</span>}
          </span>
          <button
            type="button"
            class="role-secondary rivozuv-run-now"
            disabled={runNowDisabled({ on, running, dictating, engine })}
            onClick={() => setRunOpen(true)}
          >
            Run now
          </button>
        </div>
      )}
      {failedToday && <p class="rivozuv-failed">{FAILED_TODAY}</p>}
      {consentOpen && (
        <RivozuvInviteDialog
          ramGb={memory}
          cloud
          onDecline={() => setConsentOpen(false)}
          onAccept={(readExisting) => {
            setConsentOpen(false);
            void turnOn(true, readExisting);
          }}
        />
      )}
      {runOpen && (
        <PageDialog label="Run Rivozuv now?" variant="wide" onClose={() => setRunOpen(false)}>
          <div class="rivozuv-run-dialog">
            <h2>Run Rivozuv now?</h2>
            <p>
              {cloud
                ? "Claude reads your recent transcripts and suggests dictionary entries."
                : "Rivozuv reads your recent dictations on your computer and suggests words for your dictionary. It can take several minutes and works best while you are away. You can dictate at any time; that interrupts it."}
            </p>
            <div class="dialog-buttons">
              <button type="button" class="role-secondary" onClick={() => setRunOpen(false)}>
                Cancel
              </button>
              <button type="button" class="role-primary rivozuv-run-confirm" disabled={dictating} onClick={() => void runNow()}>
                Run now
              </button>
            </div>
          </div>
        </PageDialog>
      )}
    </Section>
  );
}
