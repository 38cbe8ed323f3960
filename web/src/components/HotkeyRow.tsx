// The hotkey row the Shortcuts pane and setup share: a preset picker, a
// capture button that reads the next keys by physical code, and the
// warnings under the row. It never saves by itself: `onBinding` does.
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";

import { callCommand } from "../frame/commands";
import {
  fnTapWarning,
  hotkeyLabels,
  parseBinding,
  pasteHotkeyBlock,
  recordingHotkeyWarning,
} from "../texts/hotkey";
import { Keycap } from "../texts/keycap";
import { KeyCapture, type CaptureRow } from "./hotkey_capture";

export const CUSTOM_VALUE = "__custom__";
export const CAPTURE_LABEL = "Click and press the keys you want to use as your hotkey";
export const CAPTURE_EMPTY = "Click here, then press your keys";
export const CAPTURE_PROMPTS: Readonly<Record<CaptureRow, string>> = {
  recording: "Press a key or a key combination",
  paste: "Press two or more modifiers and a key, for example Ctrl+Super+V. (Esc to cancel.)",
};

export interface Preset {
  value: string;
  label: string;
}

// The record hold keeps the current hotkey from firing while a capture runs:
// false once when the view opens, then true and false as captures start and end.
export function useRecordHold(capturing: boolean): void {
  const last = useRef<boolean | null>(null);
  useEffect(() => {
    if (last.current === capturing) return;
    last.current = capturing;
    callCommand("set_hotkey_record_hold", { hold: capturing }).catch((error) =>
      console.warn("hotkey record hold not set:", error),
    );
  }, [capturing]);
}

export function presetFor(binding: string, presets: readonly Preset[]): string {
  const lower = binding.trim().toLowerCase();
  return presets.find((p) => p.value.toLowerCase() === lower)?.value ?? CUSTOM_VALUE;
}

export interface CaptureProps {
  row: CaptureRow;
  binding: string;
  capturing: boolean;
  onCapturing: (on: boolean) => void;
  // A finished capture: the binding, or null with the row's capture error.
  onCaptured: (binding: string | null, error: string | null) => void;
  target?: EventTarget;
}

export function CaptureButton({ row, binding, capturing, onCapturing, onCaptured, target }: CaptureProps) {
  const button = useRef<HTMLButtonElement>(null);
  const live = useRef({ onCapturing, onCaptured });
  live.current = { onCapturing, onCaptured };
  // Listening starts with the drawn prompt, so no key pressed after it is missed.
  useLayoutEffect(() => {
    if (!capturing) return;
    const win = target ?? window;
    const capture = new KeyCapture(row);
    const finish = (step: ReturnType<KeyCapture["keyDown"]>) => {
      if (step.kind === "continue") return;
      live.current.onCapturing(false);
      if (step.kind === "done") live.current.onCaptured(step.binding, step.error);
    };
    const swallow = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
    };
    const down = (event: Event) => {
      const key = event as KeyboardEvent;
      swallow(key);
      if (!key.repeat) finish(capture.keyDown(key.code));
    };
    const up = (event: Event) => {
      swallow(event as KeyboardEvent);
      finish(capture.keyUp((event as KeyboardEvent).code));
    };
    const end = () => live.current.onCapturing(false);
    const outside = (event: Event) => {
      if (!button.current?.contains(event.target as Node)) end();
    };
    win.addEventListener("keydown", down, true);
    win.addEventListener("keyup", up, true);
    win.addEventListener("blur", end);
    win.addEventListener("mousedown", outside, true);
    return () => {
      win.removeEventListener("keydown", down, true);
      win.removeEventListener("keyup", up, true);
      win.removeEventListener("blur", end);
      win.removeEventListener("mousedown", outside, true);
    };
  }, [capturing, row, target]);
  const labels = hotkeyLabels(binding);
  return (
    <button
      ref={button}
      type="button"
      class={`hotkey-capture${capturing ? " capturing" : ""}`}
      aria-label={CAPTURE_LABEL}
      data-row={row}
      onClick={() => !capturing && onCapturing(true)}
      onBlur={() => capturing && onCapturing(false)}
    >
      {capturing ? (
        <span class="hotkey-capture-prompt">{CAPTURE_PROMPTS[row]}</span>
      ) : labels.length > 0 ? (
        labels.map((label, i) => <Keycap key={i} text={label} />)
      ) : (
        <span class="hotkey-capture-empty">{CAPTURE_EMPTY}</span>
      )}
    </button>
  );
}

// The warning shown under a row: paste checks first for the paste row, then the general ones.
export function rowWarning(row: CaptureRow, binding: string, recording: string): string | null {
  const parsed = parseBinding(binding);
  if (row === "paste") {
    const block = pasteHotkeyBlock(parsed, recording);
    if (block) return block.message;
  }
  return recordingHotkeyWarning(parsed)?.message ?? null;
}

export function FnWarning({ binding, usage }: { binding: string; usage: number | null | undefined }) {
  const warning = fnTapWarning(parseBinding(binding), usage);
  if (!warning) return null;
  return (
    <p class="hotkey-warning hotkey-fn-warning">
      {warning.message}{" "}
      <button
        type="button"
        class="link-button"
        onClick={() => void callCommand(warning.link.command, warning.link.args).catch(() => {})}
      >
        {warning.link.label}
      </button>
    </p>
  );
}

export interface HotkeyRowProps {
  row: CaptureRow;
  label: string;
  caption: string | null;
  binding: string;
  presets: readonly Preset[];
  customLabel: string;
  capturing: boolean;
  onCapturing: (on: boolean) => void;
  onBinding: (binding: string) => void;
  // The recording hotkey, for the paste row's checks.
  recording: string;
  captureError: string | null;
  onCaptureError: (error: string | null) => void;
  fnUsage?: number | null;
  target?: EventTarget;
}

export function HotkeyRow(props: HotkeyRowProps) {
  const { row, binding, presets } = props;
  const selected = props.capturing ? CUSTOM_VALUE : presetFor(binding, presets);
  const warning = rowWarning(row, binding, props.recording);
  const extra = props.captureError && props.captureError !== warning ? props.captureError : null;
  return (
    <div class="settings-row hotkey-row" data-row={row}>
      <span class="settings-row-text">
        <span class="settings-row-label">{props.label}</span>
        {props.caption && <span class="settings-row-caption">{props.caption}</span>}
      </span>
      <span class="hotkey-row-controls">
        <select
          class="hotkey-preset"
          value={selected}
          onChange={(event) => {
            const value = (event.currentTarget as HTMLSelectElement).value;
            props.onCaptureError(null);
            if (value === CUSTOM_VALUE) {
              props.onCapturing(true);
              return;
            }
            props.onCapturing(false);
            props.onBinding(value);
          }}
          onBlur={() => props.capturing && props.onCapturing(false)}
        >
          {presets.map((p) => (
            <option key={p.value} value={p.value}>
              {p.label}
            </option>
          ))}
          <option value={CUSTOM_VALUE}>{props.customLabel}</option>
        </select>
        <CaptureButton
          row={row}
          binding={binding}
          capturing={props.capturing}
          onCapturing={(on) => {
            if (on) props.onCaptureError(null);
            props.onCapturing(on);
          }}
          onCaptured={(captured, error) => {
            props.onCaptureError(error);
            if (captured) props.onBinding(captured);
          }}
          target={props.target}
        />
      </span>
      {warning && <p class="hotkey-warning">{warning}</p>}
      {extra && <p class="hotkey-warning hotkey-capture-error">{extra}</p>}
      {row === "recording" && <FnWarning binding={binding} usage={props.fnUsage} />}
    </div>
  );
}
