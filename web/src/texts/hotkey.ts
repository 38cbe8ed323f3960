// How pages read, draw and name a hotkey binding ("Control+Cmd+KeyV",
// "FnTap", "OptionDouble"), and the warnings about choices that will not work.

export type BindingKind = "combo" | "modchord" | "modtap" | "moddouble";
export type ParsedBinding = { ok: false; reason: string } | { ok: true; tokens: string[]; kind: BindingKind };

const MODIFIER_WORDS: Record<string, string> = {
  cmd: "super",
  command: "super",
  meta: "super",
  super: "super",
  commandorcontrol: "super",
  cmdorctrl: "super",
  ctrl: "control",
  control: "control",
  option: "alt",
  alt: "alt",
  shift: "shift",
};
const MODIFIER_ORDER = ["control", "alt", "shift", "super"];

const TAP_NAMES: Record<string, string> = {
  cmd: "CmdTap",
  command: "CmdTap",
  control: "ControlTap",
  ctrl: "ControlTap",
  option: "OptionTap",
  alt: "OptionTap",
  rightoption: "RightOptionTap",
  roption: "RightOptionTap",
  fn: "FnTap",
  globe: "FnTap",
};
const DOUBLE_NAMES: Record<string, string> = {
  cmd: "CmdDouble",
  command: "CmdDouble",
  control: "ControlDouble",
  ctrl: "ControlDouble",
  option: "OptionDouble",
  alt: "OptionDouble",
};

const SINGLE_MODIFIER = "single modifier needs Tap or Double suffix";

// A table's own entry only: "constructor" and its kin are keys like any other.
function own(table: Record<string, string>, key: string): string | undefined {
  return Object.hasOwn(table, key) ? table[key] : undefined;
}

export function parseBinding(text: string): ParsedBinding {
  const trimmed = text.trim();
  if (trimmed === "") return { ok: false, reason: "empty" };
  if (!trimmed.includes("+")) {
    const lower = trimmed.toLowerCase();
    const tap = lower.endsWith("tap") ? own(TAP_NAMES, lower.slice(0, -3)) : undefined;
    if (tap) return { ok: true, kind: "modtap", tokens: [tap] };
    const double = lower.endsWith("double") ? own(DOUBLE_NAMES, lower.slice(0, -6)) : undefined;
    if (double) return { ok: true, kind: "moddouble", tokens: [double] };
    if (Object.hasOwn(MODIFIER_WORDS, lower)) return { ok: false, reason: SINGLE_MODIFIER };
    return { ok: true, kind: "combo", tokens: [trimmed] };
  }
  const parts = trimmed
    .split("+")
    .map((part) => part.trim())
    .filter((part) => part !== "");
  if (parts.length === 0) return { ok: false, reason: "empty" };
  const modifiers = new Set<string>();
  let key: string | null = null;
  for (const part of parts) {
    const modifier = own(MODIFIER_WORDS, part.toLowerCase());
    if (modifier) {
      modifiers.add(modifier);
      continue;
    }
    if (key !== null) return { ok: false, reason: `more than one non-modifier key (${key}, ${part})` };
    key = part;
  }
  const ordered = MODIFIER_ORDER.filter((m) => modifiers.has(m));
  if (key !== null) return { ok: true, kind: "combo", tokens: [...ordered, key] };
  if (ordered.length >= 2) return { ok: true, kind: "modchord", tokens: ordered };
  return { ok: false, reason: SINGLE_MODIFIER };
}

const SYMBOLS: Record<string, string> = {
  fntap: "🌐",
  globetap: "🌐",
  cmdtap: "⌘",
  commandtap: "⌘",
  controltap: "⌃",
  ctrltap: "⌃",
  optiontap: "⌥",
  alttap: "⌥",
  rightoptiontap: "⌥ᴿ",
  roptiontap: "⌥ᴿ",
  cmddouble: "⌘ ⌘",
  commanddouble: "⌘ ⌘",
  controldouble: "⌃ ⌃",
  ctrldouble: "⌃ ⌃",
  optiondouble: "⌥ ⌥",
  altdouble: "⌥ ⌥",
  super: "⌘",
  control: "⌃",
  alt: "⌥",
  shift: "⇧",
};
const NAMED_KEYS: Record<string, string> = {
  space: "Space",
  enter: "⏎",
  return: "⏎",
  tab: "Tab",
  escape: "⎋",
  esc: "⎋",
  backspace: "⌫",
  delete: "⌦",
  arrowup: "↑",
  arrowdown: "↓",
  arrowleft: "←",
  arrowright: "→",
  minus: "-",
  equal: "=",
  comma: ",",
  period: ".",
  slash: "/",
  backslash: "\\",
  semicolon: ";",
  quote: "'",
  backquote: "`",
  bracketleft: "[",
  bracketright: "]",
};

export function keySymbol(token: string): string {
  const lower = token.toLowerCase();
  if (Object.hasOwn(SYMBOLS, lower)) return SYMBOLS[lower];
  const letter = /^Key([A-Z])$/.exec(token);
  if (letter) return letter[1];
  const digit = /^Digit([0-9])$/.exec(token);
  if (digit) return digit[1];
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(token)) return token;
  if (token.startsWith("Numpad")) return `Num ${token.slice(6)}`;
  if (Object.hasOwn(NAMED_KEYS, lower)) return NAMED_KEYS[lower];
  return token;
}

const TAP_WORDS: Record<string, string> = {
  FnTap: "Fn",
  CmdTap: "Command",
  ControlTap: "Control",
  OptionTap: "Option",
  RightOptionTap: "Right Option",
  CmdDouble: "Command twice",
  ControlDouble: "Control twice",
  OptionDouble: "Option twice",
};
const MODIFIER_NAMES: Record<string, string> = { super: "Command", control: "Control", alt: "Option", shift: "Shift" };

function isTapOrDouble(parsed: ParsedBinding): parsed is { ok: true; tokens: string[]; kind: "modtap" | "moddouble" } {
  return parsed.ok && (parsed.kind === "modtap" || parsed.kind === "moddouble");
}

export function hotkeyWords(binding: string): string {
  const parsed = parseBinding(binding);
  if (!parsed.ok) return "";
  if (isTapOrDouble(parsed)) return own(TAP_WORDS, parsed.tokens[0]) ?? "";
  return parsed.tokens
    .map((token) => own(MODIFIER_NAMES, token) ?? (token.toLowerCase() === "space" ? "Space" : keySymbol(token)))
    .join("+");
}

export function hotkeyLabels(binding: string): string[] {
  const parsed = parseBinding(binding);
  if (!parsed.ok) return [];
  if (isTapOrDouble(parsed)) {
    const token = parsed.tokens[0];
    const word = own(TAP_WORDS, token);
    return [word ? `${keySymbol(token)} ${word}` : keySymbol(token)];
  }
  return parsed.tokens.map((token) => {
    const name = own(MODIFIER_NAMES, token);
    return name ? `${keySymbol(token)} ${name}` : keySymbol(token);
  });
}

const SHORT_FORMS: Record<string, string> = {
  FnTap: "🌐 / Fn",
  CmdTap: "⌘",
  CmdDouble: "⌘ ⌘ (double-tap)",
  RightOptionTap: "Right ⌥",
  ControlTap: "⌃",
  ControlDouble: "⌃ ⌃ (double-tap)",
  OptionTap: "⌥",
  OptionDouble: "⌥ ⌥ (double-tap)",
  F13: "F13",
  F14: "F14",
  F15: "F15",
};

export function shortHotkey(binding: string): string {
  const trimmed = binding.trim();
  if (trimmed === "") return "";
  if (Object.hasOwn(SHORT_FORMS, trimmed)) return SHORT_FORMS[trimmed];
  const parsed = parseBinding(trimmed);
  if (parsed.ok) return parsed.tokens.map(keySymbol).join("");
  return trimmed;
}

export function tapVerb(binding: string): { verb: string; face: string } {
  const parsed = parseBinding(binding);
  const doubles: Record<string, string> = { CmdDouble: "⌘", ControlDouble: "⌃", OptionDouble: "⌥" };
  const face = parsed.ok && parsed.kind === "moddouble" ? own(doubles, parsed.tokens[0]) : undefined;
  if (face) return { verb: "Double-tap", face };
  return { verb: "Tap", face: shortHotkey(binding) };
}

export const DEFAULT_PASTE_FACE = "⌃⌘V";

export function pasteHotkeyFace(binding: string | null | undefined): string {
  const trimmed = (binding ?? "").trim();
  if (trimmed === "") return DEFAULT_PASTE_FACE;
  const parsed = parseBinding(trimmed);
  if (parsed.ok) return parsed.tokens.map(keySymbol).join("").replace(/\s/g, "");
  return trimmed.replace(/\s/g, "");
}

export const RECORDING_PRESETS: readonly { value: string; label: string }[] = [
  { value: "FnTap", label: "Fn" },
  { value: "OptionDouble", label: "⌥⌥ Double-tap Option" },
  { value: "CmdDouble", label: "⌘⌘ Double-tap Command" },
  { value: "ControlDouble", label: "⌃⌃ Double-tap Control" },
];
// The Fn key is offered only where the keyboard has one.
export function recordingPresets(fnOffered: boolean): readonly { value: string; label: string }[] {
  return fnOffered ? RECORDING_PRESETS : RECORDING_PRESETS.filter((p) => p.value !== "FnTap");
}
export const DEFAULT_RECORDING_HOTKEY = "OptionDouble";
export const CUSTOM_HOTKEY_LABEL = "Custom";
export const KEY_RECORDER_PROMPT = "Press a key or a key combination";
export const PASTE_PRESETS: readonly { value: string; label: string }[] = [
  { value: "Control+Cmd+KeyV", label: "⌃ ⌘ V" },
  { value: "Control+Shift+KeyV", label: "⌃ ⇧ V" },
];

export const MAC_DEFAULT_SHORTCUTS: readonly { modifiers: string[]; key: string; owner: string }[] = [
  { modifiers: [], key: "f3", owner: "Mission Control" },
  { modifiers: [], key: "f4", owner: "Launchpad / Spotlight" },
  { modifiers: [], key: "f5", owner: "Siri / Spotlight (depending on macOS)" },
  { modifiers: [], key: "f11", owner: "Show Desktop" },
  { modifiers: [], key: "f12", owner: "Notification Center" },
  { modifiers: ["super"], key: "space", owner: "Spotlight" },
  { modifiers: ["super", "shift"], key: "space", owner: "Input Source / 1Password" },
  { modifiers: ["super"], key: "tab", owner: "App switcher" },
  { modifiers: ["super"], key: "keyq", owner: "Quit app" },
  { modifiers: ["super"], key: "keyw", owner: "Close window" },
  { modifiers: ["super"], key: "keyh", owner: "Hide app" },
  { modifiers: ["super"], key: "keym", owner: "Minimise window" },
  { modifiers: ["super"], key: "comma", owner: "App preferences" },
  { modifiers: ["super", "alt"], key: "escape", owner: "Force Quit" },
  { modifiers: ["super", "shift"], key: "keyv", owner: "macOS Paste and Match Style" },
  { modifiers: ["super", "alt"], key: "keyv", owner: 'Finder "Move Item Here"' },
];

const SHIFTED: Record<string, string> = {
  digit1: "!",
  digit2: "@",
  digit3: "#",
  digit4: "$",
  digit5: "%",
  digit6: "^",
  digit7: "&",
  digit8: "*",
  digit9: "(",
  digit0: ")",
  minus: "_",
  equal: "+",
  bracketleft: "{",
  bracketright: "}",
  backslash: "|",
  semicolon: ":",
  quote: '"',
  comma: "<",
  period: ">",
  slash: "?",
  backquote: "~",
};

export interface HotkeyNotice {
  kind: "warn" | "block";
  message: string;
}

export function recordingHotkeyWarning(parsed: ParsedBinding): HotkeyNotice | null {
  if (!parsed.ok) return null;
  if (isTapOrDouble(parsed)) {
    if (parsed.tokens[0] === "ControlTap" || parsed.tokens[0] === "ControlDouble") {
      return {
        kind: "warn",
        message:
          "macOS's default dictation shortcut is also Control-based. If both fire, set System Settings → Keyboard → Dictation → Shortcut to Off.",
      };
    }
    return null;
  }
  if (parsed.kind !== "combo") return null;
  const key = parsed.tokens[parsed.tokens.length - 1];
  const modifiers = parsed.tokens.slice(0, -1);
  const lowerKey = key.toLowerCase();
  const joined = parsed.tokens.join(" + ");
  if (modifiers.length === 1 && modifiers[0] === "shift") {
    if (Object.hasOwn(SHIFTED, lowerKey)) {
      return { kind: "warn", message: `${joined} types "${SHIFTED[lowerKey]}" on a US layout. If that's not what you want, add Cmd or Control.` };
    }
    if (/^key[a-z]$/.test(lowerKey)) {
      return { kind: "warn", message: `${joined} types a capital letter. Add Cmd, Control, or Option to avoid that.` };
    }
  }
  const set = new Set(modifiers);
  const row = MAC_DEFAULT_SHORTCUTS.find(
    (r) => r.key === lowerKey && r.modifiers.length === set.size && r.modifiers.every((m) => set.has(m)),
  );
  if (row) {
    return {
      kind: "warn",
      message: `macOS's default for ${joined} is ${row.owner}. If you haven't changed that in System Settings → Keyboard → Shortcuts, this hotkey won't reach Brindor.`,
    };
  }
  return null;
}

export function pasteHotkeyBlock(parsed: ParsedBinding, recordingBinding: string): HotkeyNotice | null {
  if (!parsed.ok) return null;
  if (parsed.kind !== "combo") return { kind: "block", message: "Paste hotkey must be a modifier + key combo (not a tap, double, or chord)." };
  if (parsed.tokens.length - 1 < 2) {
    return { kind: "block", message: "Paste hotkey needs at least 2 modifiers (otherwise it fires on everyday typing)." };
  }
  const recording = parseBinding(recordingBinding);
  if (
    recording.ok &&
    recording.tokens.length === parsed.tokens.length &&
    recording.tokens.every((token, i) => token.toLowerCase() === parsed.tokens[i].toLowerCase())
  ) {
    return { kind: "block", message: "Paste hotkey must differ from your recording hotkey." };
  }
  return null;
}

export interface FnWarning {
  message: string;
  link: { label: string; command: string; args: { section: string } };
}

// `usage` is the reply of globe_key_usage: a number, or null when it cannot be read.
export function fnTapWarning(parsed: ParsedBinding, usage: number | null | undefined): FnWarning | null {
  if (!parsed.ok || parsed.kind !== "modtap" || parsed.tokens[0] !== "FnTap") return null;
  if (usage === undefined) return null;
  if (usage === 0 || usage === 3) return null;
  const effect =
    usage === null
      ? "may also open Emoji & Symbols"
      : usage === 1
        ? "also changes the input source"
        : usage === 2
          ? "also opens Emoji & Symbols"
          : "also runs a macOS action";
  return {
    message: `A tap on Fn ${effect}. To stop that, open Keyboard Settings and set the menu for the fn or Globe key to Do Nothing.`,
    link: { label: "Open Keyboard Settings", command: "open_system_settings_privacy", args: { section: "keyboard" } },
  };
}
