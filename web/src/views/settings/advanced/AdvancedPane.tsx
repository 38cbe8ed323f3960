// The Advanced pane: the clipboard settings of the paste path, the
// developer rows (cloud key, engine, labeling, connecting signal, notes),
// the dictation language of the Qwen3-ASR models and resetting everything.
import { useEffect, useState } from "preact/hooks";

import { toUiPrefsView } from "../../../frame/appearance";
import { callCommand, sendCommand } from "../../../frame/commands";
import { Tip } from "../../../components/Tip";
import { saveUiPrefs } from "../appearance/AppearancePane";
import { CLOUD_BACKEND } from "../general/general_actions";
import { familyOf, FAMILY_LANGUAGES, OWN_NAMES, sortLanguageNames } from "../general/languages";
import { Section, SwitchRow } from "../section";
import {
  changeSetting,
  loadBackend,
  loadCatalog,
  loadSettings,
  NO_STATUS,
  type SettingsState,
  type SettingsStore,
} from "../settings_store";
import {
  delayText,
  KEY_TEXTS,
  keyFailureKind,
  keyFailureText,
  keyStep,
  parseDelay,
  toConnectingSignal,
  type ConnectingSignal,
} from "./advanced_rules";
import "./advanced.css";

export const ADVANCED_TEXTS = {
  delayRange: "Clipboard restore delay must be a whole number between 100 and 10000 ms (or blank to use the default).",
  delayNotSaved: "Clipboard restore delay not saved. Try again.",
  clipboardHistoryNotSaved: "Clipboard history setting not saved. Try again.",
  switchFailed: "Could not switch dictation models. Try again.",
  keyCleared: "Cloud key cleared. Transcription continues on-device.",
  keyNotCleared: "The saved cloud key couldn't be cleared. Try again.",
  signalNotSaved: "Connecting signal not saved. Try again.",
  noteNotShown: "Note not shown. Try again.",
  languageNotSaved: "Language not saved. Try again.",
  resetFailed: "Settings couldn't be reset. Try again.",
};

const SECTION = "advanced";
const LOCAL_BACKEND = "mlx_local";

function say(store: SettingsStore, text: { error?: string; ok?: string }) {
  store.set({ status: { ...NO_STATUS, section: SECTION, error: text.error ?? "", ok: text.ok ?? "" } });
}

// Checks the typed delay and saves it; the field goes back to the saved value
// when refused or not saved. False only when the save itself failed.
export async function commitDelay(store: SettingsStore): Promise<boolean> {
  const draft = store.state.delayDraft;
  if (draft === null) return true;
  const saved = store.state.clipboardDelayMs;
  const parsed = parseDelay(draft);
  if (parsed.kind === "refused") {
    store.set({ delayDraft: null });
    say(store, { error: ADVANCED_TEXTS.delayRange });
    return true;
  }
  const value = parsed.kind === "value" ? parsed.value : null;
  store.set({ delayDraft: null });
  if (value === saved) return true;
  return changeSetting(store, {
    section: SECTION,
    field: "clipboardDelayMs",
    value,
    send: () => callCommand("set_clipboard_restore_delay_ms", { value }),
    warn: "clipboard restore delay save failed",
    failText: ADVANCED_TEXTS.delayNotSaved,
  });
}

function ClipboardRows({ store, state }: { store: SettingsStore; state: SettingsState }) {
  const shown = state.delayDraft ?? delayText(state.clipboardDelayMs);
  const keep = state.keepInClipboardHistory === true;
  return (
    <>
      <label class="settings-row">
        <span class="settings-row-text">
          <span class="settings-row-label">Clipboard restore delay</span>
          <span class="settings-row-caption">Raise it if Slack or VS Code pastes your old clipboard instead</span>
        </span>
        <input
          type="text"
          inputMode="numeric"
          class="settings-text-field advanced-delay"
          placeholder="500"
          value={shown}
          onInput={(e) => store.set({ delayDraft: (e.currentTarget as HTMLInputElement).value })}
          onBlur={() => void commitDelay(store)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              void commitDelay(store);
            }
          }}
        />
        <span class="advanced-unit">ms</span>
      </label>
      <SwitchRow
        label="Keep dictations in clipboard history"
        caption="Show dictations in GPaste, Klipper or CopyQ"
        checked={keep}
        onChange={(enabled) =>
          void changeSetting(store, {
            section: SECTION,
            field: "keepInClipboardHistory",
            value: enabled,
            send: () => callCommand("set_keep_in_clipboard_history", { enabled }),
            warn: "clipboard history save failed",
            failText: ADVANCED_TEXTS.clipboardHistoryNotSaved,
          })
        }
      />
    </>
  );
}

type KeyWork = "idle" | "saving" | "clearing";

async function reloadEngine(store: SettingsStore): Promise<void> {
  await loadBackend(store);
  await loadCatalog(store);
}

function CloudKey({ store, state, work, setWork }: {
  store: SettingsStore;
  state: SettingsState;
  work: KeyWork;
  setWork: (work: KeyWork) => void;
}) {
  const saved = state.summary.api_key;
  const [draft, setDraft] = useState(saved);
  const [revealed, setRevealed] = useState(false);
  useEffect(() => setDraft(saved), [saved]);
  const hasKey = state.summary.has_api_key;
  const cloud = state.backend.backend === CLOUD_BACKEND;
  const unchanged = draft.trim() === saved;

  const save = async () => {
    const step = keyStep(draft, saved);
    if (step.kind === "empty") return say(store, { error: KEY_TEXTS.empty });
    if (step.kind === "unchanged") return say(store, { ok: KEY_TEXTS.unchanged });
    setWork("saving");
    store.set({ status: { ...NO_STATUS, section: SECTION } });
    const s = store.state.summary;
    try {
      await callCommand("save_secrets", { apiKey: step.key, hotkey: s.hotkey, pasteHotkey: s.paste_hotkey, audioInput: s.audio_input });
      store.set({ summary: { ...store.state.summary, api_key: step.key, has_api_key: true } });
      say(store, { ok: KEY_TEXTS.saved });
    } catch (error) {
      // The error text may quote the key: only its kind is logged.
      console.warn("cloud key save failed:", keyFailureKind(error));
      say(store, { error: keyFailureText(error) });
    } finally {
      setWork("idle");
    }
  };

  const switchEngine = async (backend: string) => {
    store.set({ switching: true, status: { ...NO_STATUS, section: SECTION } });
    try {
      await callCommand("select_backend", { backend, tier: state.backend.tier || "balanced", modelKey: null });
      await reloadEngine(store);
    } catch (error) {
      console.warn("engine switch failed:", error);
      say(store, { error: ADVANCED_TEXTS.switchFailed });
    } finally {
      store.set({ switching: false });
    }
  };

  const clearKey = async () => {
    setWork("clearing");
    try {
      await callCommand("clear_api_key");
      setDraft("");
      store.set({ confirming: null, summary: { ...store.state.summary, api_key: "", has_api_key: false } });
      say(store, { ok: ADVANCED_TEXTS.keyCleared });
      await reloadEngine(store);
    } catch (error) {
      console.warn("cloud key clear failed:", keyFailureKind(error));
      store.set({ confirming: null });
      say(store, { error: ADVANCED_TEXTS.keyNotCleared });
    } finally {
      setWork("idle");
    }
  };

  const sidecarStarting = state.sidecar?.status === "starting";
  const engineBusy = state.switching || sidecarStarting;
  return (
    <div class="advanced-cloud">
      <div class="settings-row">
        <span class="settings-row-label">Experimental cloud transcription</span>
        <button type="button" class="role-link advanced-reveal" onClick={() => setRevealed(!revealed)}>
          {revealed ? "hide" : "show"}
        </button>
      </div>
      <div class="settings-row advanced-key-row">
        <input
          type={revealed ? "text" : "password"}
          class="settings-text-field advanced-key"
          aria-label="Cloud key"
          placeholder="co-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
          autoComplete="off"
          autoCapitalize="off"
          autoCorrect="off"
          spellcheck={false}
          value={draft}
          onInput={(e) => setDraft((e.currentTarget as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              if (work === "idle") void save();
            }
          }}
        />
        <Tip text={unchanged ? "No change to save" : "Validate + save the key"}>
          <button type="button" class="role-primary advanced-save-key" disabled={work !== "idle"} onClick={() => void save()}>
            {work === "saving" ? "Validating…" : "Save key"}
          </button>
        </Tip>
      </div>
      <p class="settings-row-caption advanced-hint">
        Add your own Cohere API key to send audio to Cohere for transcription. Available for advanced testing, but not
        officially supported. The key stays on this computer, and saving it asks Cohere to validate it. On-device transcription
        remains the default
      </p>
      <div class="settings-row advanced-engine">
        {cloud ? (
          <>
            <span class="settings-row-label">Using experimental cloud transcription through Cohere.</span>
            <button type="button" class="role-secondary" disabled={engineBusy} onClick={() => void switchEngine(LOCAL_BACKEND)}>
              Switch to on-device model
            </button>
          </>
        ) : (
          <>
            <span class="settings-row-label">Currently transcribing on-device.</span>
            <button
              type="button"
              class="role-secondary"
              disabled={engineBusy || !hasKey}
              title={hasKey ? undefined : "Save a Cohere key above first"}
              onClick={() => void switchEngine(CLOUD_BACKEND)}
            >
              Use experimental cloud transcription
            </button>
          </>
        )}
      </div>
      {hasKey && (
        <div class="settings-row advanced-clear-key">
          {state.confirming === "clear_key" ? (
            <>
              <button type="button" class="role-secondary" disabled={work === "clearing"} onClick={() => store.set({ confirming: null })}>
                Cancel
              </button>
              <button type="button" class="role-primary" disabled={work !== "idle"} onClick={() => void clearKey()}>
                {work === "clearing" ? "Clearing…" : "Confirm clear"}
              </button>
            </>
          ) : (
            <button type="button" class="role-secondary" disabled={work !== "idle"} onClick={() => store.set({ confirming: "clear_key" })}>
              Clear cloud key
            </button>
          )}
        </div>
      )}
    </div>
  );
}

function DeveloperRows({ store, state }: { store: SettingsStore; state: SettingsState }) {
  const prefs = toUiPrefsView(state.uiPrefs);
  const signal = toConnectingSignal(state.connectingSignal);
  const showNote = (kind: "bluetooth" | "continuity") =>
    callCommand("dev_show_mic_note", { kind }).then(
      () => undefined,
      (error) => {
        console.warn("dev_show_mic_note failed:", error);
        say(store, { error: ADVANCED_TEXTS.noteNotShown });
      },
    );
  return (
    <>
      <SwitchRow
        label="Labeling tools"
        caption="Add transcript labeling to History, for building evaluation sets"
        checked={prefs.labeling}
        onChange={(labeling) => void saveUiPrefs(store, { ...prefs, labeling })}
      />
      <label class="settings-row">
        <span class="settings-row-text">
          <span class="settings-row-label">Connecting signal</span>
          <span class="settings-row-caption">
            Pick what the record pill shows until the microphone sends sound. Brindor Dev only
          </span>
        </span>
        <select
          class="advanced-signal"
          value={signal}
          onChange={(e) => {
            const value: ConnectingSignal = toConnectingSignal((e.currentTarget as HTMLSelectElement).value);
            if (value === signal) return;
            void changeSetting(store, {
              section: SECTION,
              field: "connectingSignal",
              value,
              send: () => callCommand("set_connecting_signal", { value }),
              warn: "connecting signal save failed",
              failText: ADVANCED_TEXTS.signalNotSaved,
            });
          }}
        >
          <option value="glyph">Headset glyph</option>
          <option value="dim_bars">Dim bars</option>
        </select>
      </label>
      <div class="settings-row advanced-notes">
        <span class="settings-row-text">
          <span class="settings-row-label">Microphone notes</span>
          <span class="settings-row-caption">
            Show a note now. Its Yes, No and OK mark it read, as they do live. Brindor Dev only
          </span>
        </span>
        <button type="button" class="role-secondary" onClick={() => void showNote("bluetooth")}>
          Show the Bluetooth note
        </button>
        <button type="button" class="role-secondary" onClick={() => void showNote("continuity")}>
          Show the phone microphone note
        </button>
      </div>
    </>
  );
}

function activeModelKey(state: SettingsState): string {
  if (state.catalog.kind === "ready") {
    const active = state.catalog.models.find((m) => m.active);
    if (active) return active.key;
  }
  return state.backend.model_key;
}

// "Auto-detect", then the family's languages by their own names, sorted as the General pane sorts them.
export function languageChoices(): { value: string; label: string }[] {
  const byName = new Map(FAMILY_LANGUAGES.qwen3.map((code) => [OWN_NAMES[code] ?? code, code]));
  return [
    { value: "detect", label: "Auto-detect" },
    ...sortLanguageNames([...byName.keys()]).map((name) => ({ value: byName.get(name)!, label: name })),
  ];
}

function LanguageRow({ store, state }: { store: SettingsStore; state: SettingsState }) {
  const choices = languageChoices();
  const current = choices.some((c) => c.value === state.language) ? (state.language as string) : "detect";
  return (
    <label class="settings-row">
      <span class="settings-row-text">
        <span class="settings-row-label">Dictation language</span>
        <span class="settings-row-caption">Applies to Qwen3-ASR only. Set if it keeps detecting the wrong language</span>
      </span>
      <select
        class="advanced-language"
        value={current}
        onChange={(e) => {
          const value = (e.currentTarget as HTMLSelectElement).value;
          if (value === current) return;
          void changeSetting(store, {
            section: SECTION,
            field: "language",
            value,
            send: () => callCommand("set_language_setting", { value }),
            warn: "language save failed",
            failText: ADVANCED_TEXTS.languageNotSaved,
          });
        }}
      >
        {choices.map((c) => (
          <option key={c.value} value={c.value}>
            {c.label}
          </option>
        ))}
      </select>
    </label>
  );
}

function ResetRow({ store, state, dev, blocked }: { store: SettingsStore; state: SettingsState; dev: boolean; blocked: boolean }) {
  const [running, setRunning] = useState(false);
  const asking = state.confirming === "reset_settings";
  const reset = async () => {
    setRunning(true);
    void sendCommand("mic_test_cancel");
    let failed = false;
    try {
      await callCommand("reset_setup");
    } catch (error) {
      console.warn("reset_setup failed:", error);
      failed = true;
    }
    // A failed reset has still wiped settings: the view reloads either way.
    store.set({ confirming: null, delayDraft: null, nameDraft: null });
    await loadSettings(store, dev);
    setRunning(false);
    say(store, failed ? { error: ADVANCED_TEXTS.resetFailed } : {});
  };
  return (
    <div class="settings-row advanced-reset">
      {asking ? (
        <>
          <span class="settings-row-label">Reset all settings to their defaults?</span>
          <button type="button" class="role-primary advanced-reset-confirm" disabled={running || blocked} onClick={() => void reset()}>
            {running ? "Resetting…" : "Reset"}
          </button>
          <button type="button" class="role-secondary" disabled={running} onClick={() => store.set({ confirming: null })}>
            Cancel
          </button>
        </>
      ) : (
        <>
          <span class="settings-row-text">
            <span class="settings-row-label">Reset all settings</span>
            <span class="settings-row-caption">Return every setting to its default</span>
          </span>
          <button
            type="button"
            class="role-secondary advanced-reset-ask"
            disabled={blocked}
            onClick={() => store.set({ confirming: "reset_settings", status: { ...NO_STATUS, section: SECTION } })}
          >
            Reset
          </button>
        </>
      )}
    </div>
  );
}

export function AdvancedPane({ store, state, dev }: { store: SettingsStore; state: SettingsState; dev: boolean }) {
  const [work, setWork] = useState<KeyWork>("idle");
  const cloud = state.backend.backend === CLOUD_BACKEND;
  const qwen = familyOf(activeModelKey(state)) === "qwen3";
  return (
    <Section id="advanced" status={state.status}>
      <ClipboardRows store={store} state={state} />
      {dev && <CloudKey store={store} state={state} work={work} setWork={setWork} />}
      {dev && <DeveloperRows store={store} state={state} />}
      {qwen && !cloud && <LanguageRow store={store} state={state} />}
      <ResetRow store={store} state={state} dev={dev} blocked={work !== "idle"} />
    </Section>
  );
}
