// The Shortcuts pane: the recording hotkey and the paste hotkey, each a
// shared hotkey row. One row captures at a time; a pane change clears the
// store's capture, and the row's capture ends with it.
import { useEffect, useState } from "preact/hooks";

import { HotkeyRow } from "../../../components/HotkeyRow";
import { callCommand } from "../../../frame/commands";
import { currentWindow } from "../../../frame/current_window";
import { hotkeyWords, parseBinding, PASTE_PRESETS, recordingPresets } from "../../../texts/hotkey";
import type { CaptureRow } from "../../../components/hotkey_capture";
import { Section } from "../section";
import { NO_STATUS, type SettingsState, type SettingsStore } from "../settings_store";

export const SHORTCUTS_TEXTS = {
  hotkey: "Hotkey",
  paste: "Paste last transcript",
  pasteCaption: "Paste what you just dictated",
  custom: "Custom",
  pasteCustom: "Custom… (record a key combo below)",
  hotkeyNotSaved: "Hotkey not saved. Try again.",
  pasteNotSaved: "Paste hotkey not saved. Try again.",
} as const;

export function hotkeyCaption(binding: string): string | null {
  const parsed = parseBinding(binding);
  if (!parsed.ok) return null;
  const verb = parsed.kind === "moddouble" ? "Press" : "Tap";
  return `${verb} ${hotkeyWords(binding)} to dictate`;
}

function isFnTap(binding: string): boolean {
  const parsed = parseBinding(binding);
  return parsed.ok && parsed.kind === "modtap" && parsed.tokens[0] === "FnTap";
}

const FIELDS: Record<CaptureRow, "hotkey" | "paste_hotkey"> = { recording: "hotkey", paste: "paste_hotkey" };
const COMMANDS: Record<CaptureRow, string> = { recording: "set_recording_hotkey", paste: "set_paste_hotkey" };

// Shows the binding at once and saves it; a refusal puts the saved one back.
export async function saveBinding(store: SettingsStore, row: CaptureRow, binding: string): Promise<void> {
  const field = FIELDS[row];
  const saved = store.state.summary[field];
  if (row === "recording" && (binding.trim() === "" || binding.trim() === saved.trim())) return;
  if (row === "paste" && binding === saved) return;
  const patch = (value: string) => ({ summary: { ...store.state.summary, [field]: value } });
  store.set({ ...patch(binding), status: { ...NO_STATUS, section: "controls" } });
  try {
    await callCommand(COMMANDS[row], { value: binding });
  } catch (error) {
    console.warn(`${COMMANDS[row]} failed:`, error);
    const text = row === "recording" ? SHORTCUTS_TEXTS.hotkeyNotSaved : SHORTCUTS_TEXTS.pasteNotSaved;
    store.set({ ...patch(saved), status: { ...NO_STATUS, error: text, section: "controls" } });
  }
}

// globe_key_usage for an Fn tap, when shown and on every focus; a failure hides the warning.
function useGlobeUsage(active: boolean, target?: EventTarget): number | null | undefined {
  const [usage, setUsage] = useState<number | null | undefined>(undefined);
  useEffect(() => {
    if (!active) return;
    const ask = () =>
      callCommand("globe_key_usage").then(
        (reply) => setUsage(typeof reply === "number" ? reply : null),
        () => setUsage(undefined),
      );
    void ask();
    return currentWindow.onFocusChanged((focused) => focused && void ask(), target);
  }, [active, target]);
  return active ? usage : undefined;
}

export function ShortcutsPane({ store, state, target }: { store: SettingsStore; state: SettingsState; target?: EventTarget }) {
  const [row, setRow] = useState<CaptureRow | null>(null);
  const [errors, setErrors] = useState<Record<CaptureRow, string | null>>({ recording: null, paste: null });
  const capturing = state.capturing ? row : null;
  const { hotkey, paste_hotkey: paste, default_hotkey: defaultHotkey, fn_key: fnKey } = state.summary;
  const fnUsage = useGlobeUsage(isFnTap(hotkey), target);
  const onCapturing = (which: CaptureRow) => (on: boolean) => {
    if (on) {
      setRow(which);
      store.set({ capturing: true });
    } else if (capturing === which) store.set({ capturing: false });
  };
  const common = (which: CaptureRow) => ({
    row: which,
    capturing: capturing === which,
    onCapturing: onCapturing(which),
    onBinding: (binding: string) => void saveBinding(store, which, binding),
    recording: hotkey,
    captureError: errors[which],
    onCaptureError: (error: string | null) => setErrors((all) => ({ ...all, [which]: error })),
    target,
  });
  return (
    <Section id="controls" status={state.status}>
      <HotkeyRow
        {...common("recording")}
        label={SHORTCUTS_TEXTS.hotkey}
        caption={hotkeyCaption(hotkey)}
        binding={hotkey}
        presets={recordingPresets(fnKey && (defaultHotkey === "FnTap" || isFnTap(hotkey)))}
        customLabel={SHORTCUTS_TEXTS.custom}
        fnUsage={fnUsage}
      />
      <HotkeyRow
        {...common("paste")}
        label={SHORTCUTS_TEXTS.paste}
        caption={SHORTCUTS_TEXTS.pasteCaption}
        binding={paste}
        presets={PASTE_PRESETS}
        customLabel={SHORTCUTS_TEXTS.pasteCustom}
      />
    </Section>
  );
}
