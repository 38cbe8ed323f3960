// The General pane: the name, the dictation model with its languages, keep
// warm, Manage models, and launch at login.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

import { callCommand, sendCommand } from "../../../frame/commands";
import { Section, SwitchRow } from "../section";
import { loadCatalog, type CatalogModel, type SettingsState, type SettingsStore } from "../settings_store";
import { dismissLanguage, dismissedLanguage } from "./install_note";
import {
  CLOUD_BACKEND,
  GENERAL_TEXTS,
  commitName,
  downloadAndSwitch,
  restartDictation,
  setKeepWarm,
  setLaunchAtLogin,
  switchModel,
} from "./general_actions";
import { familyOf, languageNames, suggestionFor, systemLanguage, OWN_NAMES, type Suggestion } from "./languages";
import { LanguagesSheet } from "./LanguagesSheet";
import { displayNameOf, modelLabel, sortModels } from "./models";
import { NAME_MAX_CHARS } from "./name";

export interface GeneralPaneProps {
  store: SettingsStore;
  state: SettingsState;
  // The page's preferred language (navigator.language unless given).
  preferredLanguage?: string;
  now?: () => number;
  // Where the developer evaluation panels mount, after the model section.
  devPanels?: ComponentChildren;
}

const CLOUD_ENTRY = "__cloud";
const PICK_ENTRY = "";

function NameCard({ store, state }: { store: SettingsStore; state: SettingsState }) {
  const shown = state.nameDraft ?? state.displayName;
  return (
    <Section id="name" anchor="top" status={state.status}>
      <label class="settings-row settings-name-row">
        <span class="settings-row-label">Your name</span>
        <input
          class="settings-text-field"
          type="text"
          value={shown}
          placeholder="Your name"
          maxLength={NAME_MAX_CHARS}
          spellcheck={false}
          onInput={(event) => store.set({ nameDraft: (event.currentTarget as HTMLInputElement).value })}
          onBlur={() => void commitName(store)}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !event.isComposing) (event.currentTarget as HTMLInputElement).blur();
          }}
        />
      </label>
    </Section>
  );
}

function UnavailableRow({ store, state }: { store: SettingsStore; state: SettingsState }) {
  const failed = state.restart === "failed";
  return (
    <div class="settings-row settings-model-down">
      <span class="settings-row-label">{failed ? GENERAL_TEXTS.couldNotRestart : "Dictation is unavailable."}</span>
      <button type="button" disabled={state.restart === "running"} onClick={() => void restartDictation(store)}>
        Restart Dictation
      </button>
    </div>
  );
}

function ModelPicker({ store, state, installed }: { store: SettingsStore; state: SettingsState; installed: CatalogModel[] }) {
  const cloud = state.backend.backend === CLOUD_BACKEND;
  const active = installed.find((m) => m.active) ?? null;
  const value = cloud ? CLOUD_ENTRY : (active?.key ?? PICK_ENTRY);
  const disabled = state.switching || state.sidecar?.status === "starting" || installed.length === 0;
  const choose = (key: string) => {
    const model = installed.find((m) => m.key === key);
    if (model && !model.active) void switchModel(store, model);
  };
  return (
    <label class="settings-row">
      <span class="settings-row-label">Active model</span>
      <select
        class="settings-model-picker"
        value={value}
        disabled={disabled}
        onChange={(event) => choose((event.currentTarget as HTMLSelectElement).value)}
      >
        {cloud && <option value={CLOUD_ENTRY}>Experimental cloud transcription</option>}
        {!cloud && !active && (
          <option value={PICK_ENTRY} disabled selected>
            Pick a model
          </option>
        )}
        {installed.map((model) => (
          <option key={model.key} value={model.key}>
            {modelLabel(model, installed)}
          </option>
        ))}
      </select>
    </label>
  );
}

function SuggestionNote(props: {
  store: SettingsStore;
  state: SettingsState;
  suggestion: Suggestion;
  now: () => number;
  onDismiss: () => void;
}) {
  const { store, state, suggestion, now, onDismiss } = props;
  const name = displayNameOf(suggestion.model);
  const language = OWN_NAMES[suggestion.language] ?? suggestion.language;
  const download = state.download?.key === suggestion.model.key ? state.download : null;
  const start = () => void downloadAndSwitch(store, suggestion.model.key, now());
  const notNow = (
    <button type="button" onClick={onDismiss}>
      Not Now
    </button>
  );
  if (download?.failed) {
    return (
      <div class="settings-language-note" role="status">
        <p>Download interrupted</p>
        <div class="settings-note-actions">
          <button type="button" onClick={start}>
            Try again
          </button>
          {notNow}
        </div>
      </div>
    );
  }
  if (download) {
    const pct = Math.round(download.pct ?? 0);
    return (
      <div class="settings-language-note" role="status">
        <p>{`Downloading ${name}, ${pct}%. Brindor switches when it is ready`}</p>
        <progress max={100} value={pct} />
      </div>
    );
  }
  const qwen = suggestion.target === "qwen3";
  const text = qwen
    ? `Your computer is set to ${language}, which Parakeet does not support. Qwen3-ASR does, but it is much slower.`
    : `Your computer is set to ${language}, which Qwen3-ASR does not support. Parakeet does.`;
  const memory = state.memoryGb;
  return (
    <div class="settings-language-note" role="status">
      <p>{text}</p>
      {qwen && memory !== null && memory < 16 && <p>{`Your computer has ${memory} GB of memory; Qwen3-ASR may run slowly on it`}</p>}
      <div class="settings-note-actions">
        {suggestion.model.installed ? (
          <button type="button" onClick={() => void switchModel(store, suggestion.model)}>
            {`Switch to ${name}`}
          </button>
        ) : (
          <button type="button" onClick={start}>
            Download and Switch
          </button>
        )}
        {notNow}
      </div>
    </div>
  );
}

function LanguagesRow({ model, label, children }: { model: CatalogModel; label: string; children?: ComponentChildren }) {
  const family = familyOf(model.key);
  const [open, setOpen] = useState(false);
  const seeAll = useRef<HTMLButtonElement>(null);
  if (!family) return null;
  const names = languageNames(family);
  const close = () => {
    setOpen(false);
    seeAll.current?.focus();
  };
  return (
    <div class="settings-row settings-languages-row">
      <span class="settings-row-text">
        <span class="settings-row-label">Languages</span>
        <span class="settings-row-caption">{`Auto-detected by ${label}`}</span>
      </span>
      <span class="settings-languages-count">{`${names.length} languages`}</span>
      <button type="button" ref={seeAll} onClick={() => setOpen(true)}>
        See All
      </button>
      {children}
      {open && <LanguagesSheet model={label} names={names} onClose={close} />}
    </div>
  );
}

function useSuggestion(state: SettingsState, installed: CatalogModel[], preferred: string | undefined) {
  const [dismissed, setDismissed] = useState(() => dismissedLanguage());
  const models = state.catalog.kind === "ready" ? state.catalog.models : [];
  const suggestion = suggestionFor({
    active: installed.find((m) => m.active) ?? null,
    language: systemLanguage(preferred),
    catalog: models,
    cloud: state.backend.backend === CLOUD_BACKEND,
    dismissedFor: dismissed,
  });
  const dismiss = (language: string) => {
    dismissLanguage(language);
    setDismissed(language);
  };
  return { suggestion, dismiss };
}

function ModelSection(props: GeneralPaneProps & { now: () => number }) {
  const { store, state, now } = props;
  const models = state.catalog.kind === "ready" ? state.catalog.models : [];
  const installed = sortModels(models.filter((m) => m.installed));
  const preferred = props.preferredLanguage ?? (typeof navigator === "undefined" ? undefined : navigator.language);
  const { suggestion, dismiss } = useSuggestion(state, installed, preferred);
  const qwenShown = suggestion?.target === "qwen3";
  useEffect(() => {
    if (!qwenShown || store.state.memoryGb !== null) return;
    callCommand<{ ram_gb?: unknown }>("get_hardware_profile").then(
      (profile) => typeof profile?.ram_gb === "number" && store.set({ memoryGb: profile.ram_gb }),
      (error) => console.warn("get_hardware_profile failed:", error),
    );
  }, [qwenShown, store]);
  const down = state.sidecar?.status === "down" && !state.switching;
  const active = state.backend.backend === CLOUD_BACKEND ? null : (installed.find((m) => m.active) ?? null);
  return (
    <Section id="model" title="Dictation model" status={state.status}>
      {down && <UnavailableRow store={store} state={state} />}
      {state.catalog.kind === "loading" && <p class="settings-row settings-model-loading">Loading model details…</p>}
      {state.catalog.kind === "failed" && (
        <div class="settings-row settings-model-failed">
          <p class="settings-inline-error">
            Models did not load. Try again. If it keeps failing, choose Help, then Restart Dictation, from the Brindor icon in
            the panel's tray.
          </p>
          <button type="button" onClick={() => void loadCatalog(store)}>
            Retry
          </button>
        </div>
      )}
      {state.catalog.kind === "ready" && (
        <>
          <ModelPicker store={store} state={state} installed={installed} />
          {active && (
            <LanguagesRow model={active} label={modelLabel(active, installed)}>
              {suggestion && (
                <SuggestionNote
                  store={store}
                  state={state}
                  suggestion={suggestion}
                  now={now}
                  onDismiss={() => dismiss(suggestion.language)}
                />
              )}
            </LanguagesRow>
          )}
        </>
      )}
      <div class="settings-row">
        <span class="settings-row-label">Models</span>
        <a href="#" class="settings-link" onClick={(event) => {
          event.preventDefault();
          void sendCommand("open_manage", { tab: "models" });
        }}>
          Manage models
        </a>
      </div>
      <SwitchRow
        label="Keep the model warm when plugged in"
        caption="Reduces time to first transcription after idle period"
        checked={state.keepWarm}
        disabled={state.switching}
        onChange={(enabled) => void setKeepWarm(store, enabled)}
      />
    </Section>
  );
}

export function GeneralPane(props: GeneralPaneProps) {
  const { store, state } = props;
  const now = props.now ?? Date.now;
  return (
    <>
      <NameCard store={store} state={state} />
      <ModelSection {...props} now={now} />
      {props.devPanels}
      <Section id="startup" title="Startup" status={state.status}>
        <SwitchRow
          label="Launch at login"
          checked={state.launchAtLogin}
          onChange={(enabled) => void setLaunchAtLogin(store, enabled)}
        />
      </Section>
    </>
  );
}
