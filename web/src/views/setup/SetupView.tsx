// The setup window: it picks settings or setup mode when it starts, and in
// setup mode walks through Welcome, Privacy, Permissions and Try it (or shows
// the terms re-prompt alone) over the settings view's shared state.
//
// SetupWindow picks settings or setup mode at start (and setup mode again on "show_setup");
// SetupFlow draws the four pages or the terms re-prompt over the settings store. setup_store holds
// the flow's state and operations (model start and choice, permissions, privacy, the try-it
// report), setup_rules the pure rules (acceptance, model row and status table, network matcher,
// report buckets, change list). Shared rows (HotkeyRow with hotkey_capture, the developer
// SystemAudioRow) are in web/src/components/.
import { Fragment, type ComponentChildren } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { CaptureButton, rowWarning, useRecordHold, FnWarning, CUSTOM_VALUE } from "../../components/HotkeyRow";
import { PERMISSION_ICONS } from "../../components/icons";
import { SystemAudioRow } from "../../components/SystemAudioRow";
import { callCommand, listenPayload, sendCommand } from "../../frame/commands";
import { currentWindow } from "../../frame/current_window";
import { createTermsVersion } from "../../frame/terms_version";
import { hotkeyLabels, parseBinding, pasteHotkeyFace, recordingPresets, tapVerb } from "../../texts/hotkey";
import { Keycap } from "../../texts/keycap";
import { barLook } from "../manage/models/model_rules";
import { SettingsView } from "../settings/SettingsView";
import { useSettings, type SettingsStore } from "../settings/settings_store";
import { acceptanceStale, changeList, toAcceptance, toHonoured } from "./setup_rules";
import {
  PAGE_ORDER,
  SetupStore,
  acceptPrivacy,
  applySnapshot,
  checkPermissions,
  currentStatus,
  heard,
  initialSetup,
  kickModelStart,
  listDevices,
  markReady,
  onDownloadProgress,
  onInferenceStatus,
  onOnboardingStatus,
  promptAccessibility,
  requestMicrophone,
  retryModel,
  savePermissions,
  tryItReport,
  useSetup,
  type SetupState,
} from "./setup_store";
import { FAILURE_BODIES, PERMISSION_REFUSED, PERMISSION_ROWS, SETUP_TEXTS as T, WELCOME_ROWS } from "./setup_texts";
import { PRIVACY_URL, TERMS_TEXT, TERMS_URL } from "./terms";
import "./setup.css";

export const TIP_DELAY_MS = 10_000;
export const POLL_MS = 1_000;
export const BOX_FOCUS_MS = 50;

type TermsVersion = () => Promise<string | null>;

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function closeWindow(): Promise<void> {
  await currentWindow.close().catch((error) => console.warn("setup window: close failed", error));
}

async function isStale(version: string): Promise<boolean> {
  const [acceptance, honoured] = await Promise.all([callCommand("terms_acceptance"), callCommand("terms_earlier_honoured")]);
  return acceptanceStale(toAcceptance(acceptance), version, toHonoured(honoured));
}

type Start = { mode: "pending" } | { mode: "settings" } | { mode: "setup"; reprompt: boolean; skip: boolean; run: number };

async function decideStart(termsVersion: TermsVersion, reset: boolean): Promise<Exclude<Start, { mode: "pending" }>> {
  let complete: unknown;
  try {
    complete = await callCommand("is_setup_complete");
  } catch (error) {
    console.warn("is_setup_complete failed:", error);
    return { mode: "setup", reprompt: false, skip: false, run: 0 };
  }
  if (complete !== true) return { mode: "setup", reprompt: false, skip: !reset, run: 0 };
  const version = await termsVersion();
  if (!version) {
    console.warn("terms version unavailable; skipping re-prompt");
    return { mode: "settings" };
  }
  try {
    if (await isStale(version)) return { mode: "setup", reprompt: true, skip: false, run: 0 };
  } catch (error) {
    console.warn("terms_acceptance failed; skipping re-prompt:", error);
  }
  return { mode: "settings" };
}

function useShown(): boolean {
  const [shown, setShown] = useState(() => document.visibilityState !== "hidden");
  useEffect(() => {
    if (shown) return;
    const check = () => document.visibilityState !== "hidden" && setShown(true);
    document.addEventListener("visibilitychange", check);
    return () => document.removeEventListener("visibilitychange", check);
  }, [shown]);
  return shown;
}

export interface SetupWindowProps {
  search: string;
  termsVersion?: TermsVersion | null;
  focusTarget?: EventTarget;
}

export function SetupWindow({ search, termsVersion, focusTarget }: SetupWindowProps) {
  const terms = useMemo(() => termsVersion ?? createTermsVersion(), [termsVersion]);
  const reset = useMemo(() => new URLSearchParams(search).get("reset") === "1", [search]);
  const [start, setStart] = useState<Start>({ mode: "pending" });
  const visible = useShown();
  // The window is built hidden at launch: it decides its mode once shown, so
  // a complete setup's settings mode never brings a hidden window forward.
  useEffect(() => {
    if (!visible) return;
    let gone = false;
    void decideStart(terms, reset).then((next) => !gone && setStart((now) => (now.mode === "pending" ? next : now)));
    return () => {
      gone = true;
    };
  }, [terms, reset, visible]);
  useEffect(
    () =>
      listenPayload("show_setup", () =>
        setStart((now) => ({ mode: "setup", reprompt: false, skip: false, run: now.mode === "setup" ? now.run + 1 : 1 })),
      ),
    [],
  );
  if (start.mode === "pending") return <main class="setup wizard wizard-frame" data-state="starting" />;
  if (start.mode === "settings") return <SettingsView mode="settings" search={search} focusTarget={focusTarget} />;
  return (
    <SettingsView
      key={start.run}
      mode="setup"
      search={search}
      focusTarget={focusTarget}
      setup={(store, dev) => (
        <SetupFlow
          settings={store}
          dev={dev}
          reprompt={start.reprompt}
          skip={start.skip}
          termsVersion={terms}
          focusTarget={focusTarget ?? window}
        />
      )}
    />
  );
}

interface FlowProps {
  settings: SettingsStore;
  dev: boolean;
  reprompt: boolean;
  skip: boolean;
  termsVersion: TermsVersion;
  focusTarget: EventTarget;
}

// A first run that already accepted the current terms starts at Permissions, or at Try it with both granted.
async function skipCheck(store: SetupStore, termsVersion: TermsVersion): Promise<void> {
  const version = await termsVersion();
  if (!version) return;
  try {
    if (await isStale(version)) return;
  } catch (error) {
    console.warn("terms_acceptance failed; setup opens at Welcome:", error);
    return;
  }
  const [trusted, mic] = await Promise.all([
    callCommand("accessibility_trusted").catch((error) => {
      console.warn("permission check failed; setup opens at Permissions:", error);
      return false;
    }),
    callCommand("microphone_authorization_status").catch((error) => {
      console.warn("permission check failed; setup opens at Permissions:", error);
      return null;
    }),
  ]);
  kickModelStart(store);
  const granted = trusted === true && mic === "authorized";
  store.set({ page: granted ? "tryit" : "permissions", trusted: trusted === true, mic: mic === "authorized" ? "authorized" : store.state.mic });
}

function useFlowEvents(store: SetupStore): void {
  useEffect(() => {
    const stops = [
      listenPayload("model_download_progress", (event) => onDownloadProgress(store, event)),
      listenPayload("inference_status", (event) => onInferenceStatus(store, event)),
      listenPayload("onboarding_model_status", (event) => onOnboardingStatus(store, event)),
    ];
    callCommand("model_downloads_snapshot").then(
      (rows) => applySnapshot(store, rows),
      (error) => console.warn("model_downloads_snapshot failed:", error),
    );
    return () => stops.forEach((stop) => stop());
  }, [store]);
}

// Runs one press at a time; a second press while one runs is ignored.
function useOnce(): (work: () => Promise<unknown>) => void {
  const running = useRef(false);
  return (work) => {
    if (running.current) return;
    running.current = true;
    void work().finally(() => {
      running.current = false;
    });
  };
}

export function SetupFlow({ settings, dev, reprompt, skip, termsVersion, focusTarget }: FlowProps) {
  const settingsState = useSettings(settings);
  const store = useMemo(() => new SetupStore(initialSetup()), []);
  const state = useSetup(store);
  useFlowEvents(store);
  useEffect(() => {
    if (skip && !reprompt) void skipCheck(store, termsVersion);
  }, [store, skip, reprompt, termsVersion]);
  const summary = settingsState.summary;
  useEffect(() => {
    // The summary can arrive after Try it opened: the visit starts from the first known hotkey.
    if (summary.hotkey && !store.state.hotkey) {
      const visit = store.state.visit;
      store.set({ hotkey: summary.hotkey, visit: visit && !visit.startHotkey ? { ...visit, startHotkey: summary.hotkey } : visit });
    }
    if (summary.audio_input && store.state.input === null) store.set({ input: summary.audio_input });
  }, [store, summary.hotkey, summary.audio_input]);

  if (reprompt) return <Reprompt termsVersion={termsVersion} />;
  const pageProps = { store, state, dev, focusTarget, termsVersion, paste: summary.paste_hotkey, fnDefault: summary.default_hotkey === "FnTap", fnKey: summary.fn_key };
  return (
    <main class="setup wizard wizard-frame" data-page={state.page}>
      {state.page === "welcome" && <Welcome {...pageProps} />}
      {state.page === "privacy" && <Privacy {...pageProps} />}
      {state.page === "permissions" && <Permissions {...pageProps} />}
      {state.page === "tryit" && <TryIt {...pageProps} />}
    </main>
  );
}

interface PageProps {
  store: SetupStore;
  state: SetupState;
  dev: boolean;
  focusTarget: EventTarget;
  termsVersion: TermsVersion;
  paste: string;
  fnDefault: boolean;
  fnKey: boolean;  // the hotkey can hear the Fn key at all
}

function previous(store: SetupStore): void {
  const at = PAGE_ORDER.indexOf(store.state.page);
  if (at > 0) store.set({ page: PAGE_ORDER[at - 1] });
}

interface FootProps {
  page: SetupState["page"];
  quiet?: ComponentChildren;
  primary: string;
  disabled?: boolean;
  onPrimary: () => void;
  store: SetupStore;
}

function Foot({ page, quiet, primary, disabled, onPrimary, store }: FootProps) {
  const at = PAGE_ORDER.indexOf(page);
  return (
    <footer class="wizard-foot">
      <div class="wizard-quiet-row">
        {at > 0 && (
          <button type="button" class="wizard-quiet" onClick={() => previous(store)}>
            {T.previous}
          </button>
        )}
        {quiet}
      </div>
      <button
        type="button"
        class="wizard-primary primary role-primary"
        disabled={disabled}
        onClick={(event) => {
          if ((event as MouseEvent).detail > 1) return;
          onPrimary();
        }}
      >
        {primary}
      </button>
      <div class="progress-dots">
        {PAGE_ORDER.map((p, i) => (
          <span key={p} class={i === at ? "dot active" : "dot"} aria-label={`Page ${i + 1} of ${PAGE_ORDER.length}`} />
        ))}
      </div>
    </footer>
  );
}

function Welcome({ store, state, dev }: PageProps) {
  return (
    <section class="step wizard-page step-welcome">
      <div class={`setup-app-icon${dev ? " setup-app-icon-dev" : ""}`} aria-hidden="true" />
      <h1>{T.welcomeHeading}</h1>
      <p class="setup-tagline">{T.tagline}</p>
      <ul class="setup-welcome-rows">
        {WELCOME_ROWS.map((row) => (
          <li key={row.icon} class="setup-welcome-row">
            <span class={`setup-icon setup-icon-${row.icon}`} aria-hidden="true" />
            <span>
              <strong>{row.lead}</strong>
              <span class="setup-row-detail">{row.detail}</span>
            </span>
          </li>
        ))}
      </ul>
      <Foot
        page={state.page}
        store={store}
        primary={T.getStarted}
        onPrimary={() => {
          kickModelStart(store);
          store.set({ page: "privacy" });
        }}
      />
    </section>
  );
}

function openOrShow(url: string, show: () => void): Promise<void> {
  return callCommand("open_external_url", { url }).then(
    () => undefined,
    (error) => {
      console.warn("open_external_url failed:", error);
      show();
    },
  );
}

function Privacy({ store, state, termsVersion }: PageProps) {
  const once = useOnce();
  const showTerms = () => store.set({ privacyTerms: true });
  return (
    <section class="step wizard-page step-privacy">
      <h1>{T.privacyHeading}</h1>
      <p class="setup-notice">{T.notice}</p>
      <label class="setup-consent">
        <input
          type="checkbox"
          checked={state.consent}
          onChange={(event) => store.set({ consent: (event.currentTarget as HTMLInputElement).checked })}
        />
        <span>{T.consent}</span>
      </label>
      {state.privacyTerms && <pre class="terms-full wizard-terms-fallback">{TERMS_TEXT}</pre>}
      <p class="setup-legal">
        {"By continuing, you agree to the "}
        <button type="button" class="link-button" onClick={() => void openOrShow(TERMS_URL, showTerms)}>
          Brindor Terms
        </button>
        {" and "}
        <button type="button" class="link-button" onClick={() => void openOrShow(PRIVACY_URL, showTerms)}>
          Privacy Policy
        </button>
        {"."}
      </p>
      {state.privacyError && (
        <p class="setup-error" role="alert">
          {state.privacyError}
        </p>
      )}
      <Foot
        page={state.page}
        store={store}
        primary={T.continue}
        onPrimary={() => once(async () => acceptPrivacy(store, await termsVersion()))}
      />
    </section>
  );
}

type RowState = "allowed" | "refused" | "allow";

function PermissionRow(props: {
  kind: "microphone" | "accessibility";
  state: RowState;
  busy?: boolean;
  error: string;
  onAllow: () => void;
  children?: ComponentChildren;
}) {
  const text = PERMISSION_ROWS[props.kind];
  return (
    <div class={`permission-row permission-${props.kind}`} data-state={props.state}>
      <span class={`permission-icon permission-icon-${props.kind}`} aria-hidden="true">
        {PERMISSION_ICONS[props.kind]()}
      </span>
      <span class="permission-text">
        <span class="permission-title">{text.title}</span>
        <span class="permission-detail">{text.detail}</span>
      </span>
      {props.state === "allowed" && <span class="permission-allowed">{T.allowed}</span>}
      {props.state === "allow" && (
        <button type="button" class="primary role-primary" disabled={props.busy} onClick={props.onAllow}>
          {T.allow}
        </button>
      )}
      {props.state === "refused" && <p class="permission-refused">{PERMISSION_REFUSED[props.kind]}</p>}
      {props.error && <p class="permission-error">{props.error}</p>}
      {props.children}
    </div>
  );
}

function usePermissionPolling(store: SetupStore, focusTarget: EventTarget): void {
  useEffect(() => {
    void checkPermissions(store);
    const timer = setInterval(() => void checkPermissions(store), POLL_MS);
    const stopFocus = currentWindow.onFocusChanged((focused) => focused && void checkPermissions(store), focusTarget);
    return () => {
      clearInterval(timer);
      stopFocus();
    };
  }, [store, focusTarget]);
}

function Permissions({ store, state, dev, focusTarget }: PageProps) {
  usePermissionPolling(store, focusTarget);
  const listed = useRef(false);
  useEffect(() => {
    if (state.mic !== "authorized" || listed.current) return;
    listed.current = true;
    void listDevices(store, wait);
  }, [store, state.mic]);
  const micState: RowState =
    state.mic === "authorized" ? "allowed" : state.mic === "denied" || state.mic === "restricted" ? "refused" : "allow";
  const axState: RowState = state.trusted ? "allowed" : state.axRefused ? "refused" : "allow";
  const input = state.input ?? "";
  return (
    <section class="step wizard-page step-permissions">
      <h1>{T.permissionsHeading}</h1>
      <PermissionRow
        kind="microphone"
        state={micState}
        busy={state.micRequesting}
        error={state.micError}
        onAllow={() => void requestMicrophone(store)}
      >
        {state.devices.length > 0 && (
          <select
            class="setup-input-picker"
            value={input}
            onChange={(event) => store.set({ input: (event.currentTarget as HTMLSelectElement).value })}
          >
            {!state.devices.some((d) => d.name === input) && <option value={input}>{input || T.sameAsSystem}</option>}
            {state.devices.map((d) => (
              <option key={d.name} value={d.name}>
                {d.name}
              </option>
            ))}
          </select>
        )}
      </PermissionRow>
      <PermissionRow kind="accessibility" state={axState} error={state.axError} onAllow={() => void promptAccessibility(store)} />
      {dev && <SystemAudioRow focusTarget={focusTarget} />}
      {state.inputError && (
        <p class="setup-error" role="alert">
          {state.inputError}
        </p>
      )}
      <Foot
        page={state.page}
        store={store}
        primary={T.continue}
        disabled={!(state.trusted && state.mic === "authorized")}
        onPrimary={() => void savePermissions(store)}
      />
    </section>
  );
}

function Keys({ binding }: { binding: string }) {
  return (
    <>
      {hotkeyLabels(binding).map((label, i) => (
        <Fragment key={i}>
          {i > 0 && "+"}
          <Keycap text={label} />
        </Fragment>
      ))}
    </>
  );
}

function Lede({ hotkey }: { hotkey: string }) {
  const parsed = parseBinding(hotkey);
  const keys = <Keys binding={hotkey} />;
  if (parsed.ok && parsed.kind === "moddouble") {
    // A double tap names its key once: "Tap Alt twice".
    const key = <Keycap text={tapVerb(hotkey).face} />;
    return (
      <p class="setup-lede">
        Tap {key} twice to start dictating. Tap {key} twice again to stop
      </p>
    );
  }
  return (
    <p class="setup-lede">
      Tap {keys} once and speak. Tap {keys} again to see your words
    </p>
  );
}

function boxHolds(box: HTMLTextAreaElement | null, text: string): boolean {
  return box !== null && box.value.includes(text);
}

// The transcript, the hold hint and the recorder state while Try it is shown.
function useTryItEvents(store: SetupStore, box: { current: HTMLTextAreaElement | null }, focused: { current: boolean }, onState: (state: string) => void) {
  useEffect(() => {
    const stops = [
      listenPayload<unknown>("transcript", (payload) => {
        const text = typeof payload === "object" && payload !== null ? (payload as { text?: unknown }).text : null;
        if (typeof text !== "string" || text.trim() === "") return;
        store.set({ holdHint: false });
        const own = focused.current && box.current !== null && box.current.ownerDocument.activeElement === box.current;
        if (own) {
          if (boxHolds(box.current, text.trim())) store.set({ wentTo: null, landed: true, expected: null });
          else store.set({ wentTo: null, expected: text.trim() });
        } else store.set({ expected: null, wentTo: focused.current ? "window" : "app" });
      }),
      listenPayload("hold_hint", () => {
        if (box.current) store.set({ holdHint: true });
        heard(store);
      }),
      listenPayload("hold_hint_end", () => store.set({ holdHint: false })),
      listenPayload<unknown>("state_changed", (payload) => {
        const value = typeof payload === "object" && payload !== null ? (payload as { state?: unknown }).state : null;
        if (typeof value !== "string") return;
        if (value === "listening") heard(store);
        onState(value);
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, [store, box, focused, onState]);
}

function useWindowFocus(target: EventTarget): { current: boolean } {
  const focused = useRef(typeof document !== "undefined" ? document.hasFocus() : false);
  useEffect(() => currentWindow.onFocusChanged((on) => void (focused.current = on), target), [target]);
  return focused;
}

function useTip(armed: boolean, heardYet: boolean): [boolean, () => void] {
  const [lit, setLit] = useState(false);
  const shown = useRef(false);
  useEffect(() => {
    if (!armed || heardYet || shown.current) return;
    const timer = setTimeout(() => {
      shown.current = true;
      setLit(true);
    }, TIP_DELAY_MS);
    return () => clearTimeout(timer);
  }, [armed, heardYet]);
  useEffect(() => {
    if (heardYet) setLit(false);
  }, [heardYet]);
  return [lit, () => setLit(false)];
}

function TryIt(props: PageProps) {
  const { store, state, focusTarget } = props;
  const box = useRef<HTMLTextAreaElement>(null);
  const focused = useWindowFocus(focusTarget);
  const [chooser, setChooser] = useState(false);
  const [fnUsage, setFnUsage] = useState<number | null | undefined>(undefined);
  const [chooserState, setChooserState] = useState<string | null>(null);
  const once = useOnce();
  const status = currentStatus(state);
  const ready = status.kind === "ready";

  useEffect(() => {
    store.set({ visit: { startHotkey: store.state.hotkey, readyAt: null, heardAt: null, changed: false }, landed: false });
    void sendCommand("set_setup_try_it", { active: true });
    callCommand("globe_key_usage").then(
      (usage) => setFnUsage(typeof usage === "number" ? usage : null),
      () => setFnUsage(undefined),
    );
    return () => void sendCommand("set_setup_try_it", { active: false });
  }, [store]);
  useEffect(() => {
    if (ready) markReady(store);
  }, [store, ready]);
  useEffect(() => {
    if (!ready || chooser) return;
    const timer = setTimeout(() => box.current?.focus(), BOX_FOCUS_MS);
    return () => clearTimeout(timer);
  }, [ready, chooser]);
  const onState = useMemo(() => (value: string) => setChooserState(value), []);
  useTryItEvents(store, box, focused, onState);
  const heardYet = state.visit?.heardAt !== null && state.visit?.heardAt !== undefined;
  const [tipLit, clearTip] = useTip(ready && !chooser, heardYet);

  const finish = () =>
    once(async () => {
      const report = tryItReport(store.state);
      if (report) store.set({ reportSent: true });
      await sendCommand("complete_onboarding");
      if (report) {
        await sendCommand("record_try_it_finished", { ...report });
      }
      await closeWindow();
    });

  if (chooser) {
    return (
      <HotkeyChooser
        store={store}
        fnDefault={props.fnDefault}
        fnKey={props.fnKey}
        recorderState={chooserState}
        onClose={() => setChooser(false)}
      />
    );
  }
  const fnTap = state.hotkey.trim().toLowerCase() === "fntap";
  const quiet = status.kind === "failed" ? (
    <button type="button" class="wizard-quiet" onClick={finish}>
      {T.skip}
    </button>
  ) : (
    <button
      type="button"
      class={`wizard-quiet${tipLit ? " wizard-quiet-lit" : ""}`}
      onClick={() => {
        clearTip();
        setChooser(true);
      }}
    >
      {T.changeHotkey}
      {tipLit && (
        <span class="wizard-tip">
          {fnTap ? (
            <>
              <Keycap text="Fn" />
              {T.fnNotWorking}
            </>
          ) : (
            T.notWorking
          )}
        </span>
      )}
    </button>
  );
  return (
    <section class="step wizard-page step-tryit" data-status={status.kind}>
      <h1>{status.kind === "ready" ? T.tryItHeading : status.kind === "failed" ? T.tryItHeading : T.almostReady}</h1>
      {status.kind === "ready" && <ReadyBody {...props} box={box} fnUsage={fnUsage} />}
      {status.kind === "downloading" && <Waiting body={T.downloadingBody} fill={barLook(status.state).fill} label={barLook(status.state).label} />}
      {status.kind === "activating" && (
        <Waiting body={status.label === "Preparing…" ? T.preparingBody : T.loadingBody} fill={100} label={status.label} />
      )}
      {status.kind === "failed" && (
        <p class="setup-failure" data-failure={status.failure}>
          {state.catalogError ?? FAILURE_BODIES[status.failure]}
        </p>
      )}
      <Foot
        page={state.page}
        store={store}
        quiet={quiet}
        primary={status.kind === "failed" ? (status.failure === "service" ? T.retry : T.retryDownload) : state.landed ? T.getStarted : T.skip}
        onPrimary={status.kind === "failed" ? () => retryModel(store) : finish}
      />
    </section>
  );
}

function Waiting({ body, fill, label }: { body: string; fill: number; label: string }) {
  return (
    <div class="setup-waiting">
      <p>{body}</p>
      <div class="models-dl">
        <div class="models-dl-track">
          <div class="models-dl-fill" style={{ width: `${Math.min(100, Math.max(0, fill))}%` }} />
        </div>
        <span class="models-dl-label">{label}</span>
      </div>
    </div>
  );
}

function ReadyBody({ store, state, paste, box, fnUsage }: PageProps & { box: { current: HTMLTextAreaElement | null }; fnUsage: number | null | undefined }) {
  const double = parseBinding(state.hotkey);
  return (
    <div class="setup-tryit-body">
      <Lede hotkey={state.hotkey} />
      <FnWarning binding={state.hotkey} usage={fnUsage} />
      <textarea
        ref={box}
        class={`tryit-target${state.landed ? " tryit-landed" : ""}`}
        placeholder={T.placeholder}
        onInput={(event) => {
          const expected = store.state.expected;
          if (expected && (event.currentTarget as HTMLTextAreaElement).value.includes(expected)) {
            store.set({ landed: true, expected: null, wentTo: null });
          }
        }}
      />
      {state.holdHint && !(double.ok && double.kind === "moddouble") && <p class="tryit-hold-hint">{T.holdHint}</p>}
      {state.wentTo && (
        <p class="setup-went-elsewhere" role="status">
          {state.wentTo === "app" ? T.wentToApp : T.wentToWindow}
        </p>
      )}
      {state.landed && (
        <div class="setup-landed">
          <p>{T.afterLanding}</p>
          <h2>{T.wrongPlace}</h2>
          <p>
            {"Press "}
            <Keycap text={pasteHotkeyFace(paste)} />
            {" to paste your last transcript again. Try it in this box."}
          </p>
          <textarea class="tryit-target tryit-paste" />
        </div>
      )}
    </div>
  );
}

function chooserStart(hotkey: string, presets: readonly { value: string }[]): { selection: string; custom: string } {
  if (hotkey.trim().toLowerCase() === "fntap") return { selection: "OptionDouble", custom: "" };
  const preset = presets.find((p) => p.value.toLowerCase() === hotkey.trim().toLowerCase());
  return preset ? { selection: preset.value, custom: "" } : { selection: CUSTOM_VALUE, custom: hotkey };
}

function HotkeyChooser(props: { store: SetupStore; fnDefault: boolean; fnKey: boolean; recorderState: string | null; onClose: () => void }) {
  const { store } = props;
  const hotkey = store.state.hotkey;
  const presets = recordingPresets(props.fnKey && (props.fnDefault || hotkey.trim().toLowerCase() === "fntap"));
  const first = useMemo(() => chooserStart(hotkey, presets), []);
  const [selection, setSelection] = useState(first.selection);
  const [custom, setCustom] = useState(first.custom);
  const [capturing, setCapturing] = useState(false);
  const [error, setError] = useState("");
  const [saving, setSaving] = useState(false);
  useRecordHold(capturing);
  useEffect(() => {
    if (props.recorderState && props.recorderState !== "idle") setCapturing(false);
  }, [props.recorderState]);
  const chosen = selection === CUSTOM_VALUE ? custom : selection;
  const message = error || (chosen ? rowWarning("recording", chosen, "") : null);
  const use = async () => {
    if (saving) return;
    if (chosen.trim().toLowerCase() === hotkey.trim().toLowerCase()) return props.onClose();
    setSaving(true);
    try {
      await callCommand("set_recording_hotkey", { value: chosen });
    } catch (failure) {
      console.warn("set_recording_hotkey failed:", failure);
      setError(T.hotkeyNotSaved);
      setSaving(false);
      return;
    }
    const visit = store.state.visit;
    store.set({ hotkey: chosen, visit: visit ? { ...visit, changed: true } : visit });
    props.onClose();
  };
  return (
    <section class="step wizard-page step-hotkey-chooser">
      <h1>{T.chooserHeading}</h1>
      <p class="setup-lede">{T.chooserLede}</p>
      <div class="setup-hotkey-choices" role="radiogroup">
        {[...presets, { value: CUSTOM_VALUE, label: "Custom" }].map((p) => (
          <label key={p.value} class="setup-hotkey-choice">
            <input
              type="radio"
              name="setup-hotkey"
              value={p.value}
              checked={selection === p.value}
              onChange={() => {
                setError("");
                setCapturing(false);
                setSelection(p.value);
              }}
            />
            <span>{p.label}</span>
          </label>
        ))}
      </div>
      {selection === CUSTOM_VALUE && (
        <CaptureButton
          row="recording"
          binding={custom}
          capturing={capturing}
          onCapturing={setCapturing}
          onCaptured={(binding) => binding && setCustom(binding)}
        />
      )}
      {message && <p class="hotkey-warning">{message}</p>}
      <footer class="wizard-foot">
        <div class="wizard-quiet-row">
          <button type="button" class="wizard-quiet" onClick={props.onClose}>
            {T.cancel}
          </button>
        </div>
        <button
          type="button"
          class="wizard-primary primary role-primary"
          disabled={!parseBinding(chosen).ok || saving}
          onClick={(event) => (event as MouseEvent).detail > 1 || void use()}
        >
          {T.useThisKey}
        </button>
      </footer>
    </section>
  );
}

function Reprompt({ termsVersion }: { termsVersion: TermsVersion }) {
  const [full, setFull] = useState(false);
  const once = useOnce();
  const changes = changeList(TERMS_TEXT);
  const accept = () =>
    once(async () => {
      const version = await termsVersion();
      if (version) await sendCommand("record_terms_acceptance", { version });
      else console.warn("terms version unavailable; acceptance not recorded");
      await closeWindow();
    });
  return (
    <main class="setup wizard">
      <section class="step step-welcome">
        <h1>{T.repromptHeading}</h1>
        <p class="setup-lede">{T.repromptLede}</p>
        <ul class="terms-changes">
          {changes.map((item) => (
            <li key={item}>{item}</li>
          ))}
        </ul>
        {full && <pre class="terms-full">{TERMS_TEXT}</pre>}
        <div class="terms-foot">
          <button
            type="button"
            class="terms-toggle link-button"
            onClick={() => (full ? setFull(false) : void openOrShow(TERMS_URL, () => setFull(true)))}
          >
            {full ? T.hideTerms : T.readTerms}
          </button>
          <button
            type="button"
            class="wizard-primary primary role-primary"
            onClick={(event) => (event as MouseEvent).detail > 1 || accept()}
          >
            {T.repromptContinue}
          </button>
        </div>
      </section>
    </main>
  );
}
