// How pages read, draw and name a hotkey binding ("Control+Cmd+KeyV",
// "FnTap", "OptionDouble"), and the warnings about choices that will not work.
// Stored bindings keep their words; what the user reads names the PC keys.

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

// The PC keys that play the binding's modifiers (the X11 key table): Command is
// Ctrl, Control is Super, Option is Alt. Keys are named as GNOME and KDE name them.
const SYMBOLS: Record<string, string> = {
  fntap: "Fn",
  globetap: "Fn",
  cmdtap: "Ctrl",
  commandtap: "Ctrl",
  controltap: "Super",
  ctrltap: "Super",
  optiontap: "Alt",
  alttap: "Alt",
  rightoptiontap: "Right Alt",
  roptiontap: "Right Alt",
  cmddouble: "Ctrl Ctrl",
  commanddouble: "Ctrl Ctrl",
  controldouble: "Super Super",
  ctrldouble: "Super Super",
  optiondouble: "Alt Alt",
  altdouble: "Alt Alt",
  super: "Ctrl",
  control: "Super",
  alt: "Alt",
  shift: "Shift",
};
const NAMED_KEYS: Record<string, string> = {
  space: "Space",
  enter: "Enter",
  return: "Enter",
  tab: "Tab",
  escape: "Esc",
  esc: "Esc",
  backspace: "Backspace",
  delete: "Delete",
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

// Modifiers as a PC keyboard orders them (Ctrl, Alt, Shift, Super), the key last.
const DISPLAY_ORDER = ["super", "alt", "shift", "control"];
function displayOrder(tokens: readonly string[]): string[] {
  const modifiers = DISPLAY_ORDER.filter((m) => tokens.includes(m));
  return [...modifiers, ...tokens.filter((t) => !DISPLAY_ORDER.includes(t))];
}

// The one way a chord is written for the user: its keys joined by "+" ("Ctrl+Super+V").
export function chordText(tokens: readonly string[], separator = "+"): string {
  return displayOrder(tokens).map(keySymbol).join(separator);
}

const TAP_WORDS: Record<string, string> = {
  FnTap: "Fn",
  CmdTap: "Ctrl",
  ControlTap: "Super",
  OptionTap: "Alt",
  RightOptionTap: "Right Alt",
  CmdDouble: "Ctrl twice",
  ControlDouble: "Super twice",
  OptionDouble: "Alt twice",
};

function isTapOrDouble(parsed: ParsedBinding): parsed is { ok: true; tokens: string[]; kind: "modtap" | "moddouble" } {
  return parsed.ok && (parsed.kind === "modtap" || parsed.kind === "moddouble");
}

export function hotkeyWords(binding: string): string {
  const parsed = parseBinding(binding);
  if (!parsed.ok) return "";
  if (isTapOrDouble(parsed)) return own(TAP_WORDS, parsed.tokens[0]) ?? "";
  return chordText(parsed.tokens);
}

// One label per key; a tap or double tap is one label in words ("Alt twice").
export function hotkeyLabels(binding: string): string[] {
  const parsed = parseBinding(binding);
  if (!parsed.ok) return [];
  if (isTapOrDouble(parsed)) return [own(TAP_WORDS, parsed.tokens[0]) ?? keySymbol(parsed.tokens[0])];
  return displayOrder(parsed.tokens).map(keySymbol);
}

const SHORT_FORMS: Record<string, string> = {
  FnTap: "Fn",
  CmdTap: "Ctrl",
  CmdDouble: "Ctrl Ctrl (double-tap)",
  RightOptionTap: "Right Alt",
  ControlTap: "Super",
  ControlDouble: "Super Super (double-tap)",
  OptionTap: "Alt",
  OptionDouble: "Alt Alt (double-tap)",
  F13: "F13",
  F14: "F14",
  F15: "F15",
};

export function shortHotkey(binding: string): string {
  const trimmed = binding.trim();
  if (trimmed === "") return "";
  if (Object.hasOwn(SHORT_FORMS, trimmed)) return SHORT_FORMS[trimmed];
  const parsed = parseBinding(trimmed);
  if (parsed.ok) return chordText(parsed.tokens);
  return trimmed;
}

export function tapVerb(binding: string): { verb: string; face: string } {
  const parsed = parseBinding(binding);
  const doubles: Record<string, string> = { CmdDouble: "Ctrl", ControlDouble: "Super", OptionDouble: "Alt" };
  const face = parsed.ok && parsed.kind === "moddouble" ? own(doubles, parsed.tokens[0]) : undefined;
  if (face) return { verb: "Double-tap", face };
  return { verb: "Tap", face: shortHotkey(binding) };
}

export const DEFAULT_PASTE_FACE = "Ctrl+Super+V";
// The pages' own command key (Ctrl on a PC keyboard) and Enter, as keycaps show them.
export const PAGE_COMMAND_KEY = keySymbol("super");
export const ENTER_KEY = keySymbol("enter");

export function pasteHotkeyFace(binding: string | null | undefined): string {
  const trimmed = (binding ?? "").trim();
  if (trimmed === "") return DEFAULT_PASTE_FACE;
  const parsed = parseBinding(trimmed);
  if (parsed.ok) return chordText(parsed.tokens);
  return trimmed.replace(/\s/g, "");
}

export const RECORDING_PRESETS: readonly { value: string; label: string }[] = [
  { value: "FnTap", label: "Fn" },
  { value: "OptionDouble", label: "Double-tap Alt" },
  { value: "CmdDouble", label: "Double-tap Ctrl" },
  { value: "ControlDouble", label: "Double-tap Super" },
];
// The Fn key is offered only where the keyboard has one and the hotkey can hear it.
export function recordingPresets(fnOffered: boolean): readonly { value: string; label: string }[] {
  return fnOffered ? RECORDING_PRESETS : RECORDING_PRESETS.filter((p) => p.value !== "FnTap");
}
export const DEFAULT_RECORDING_HOTKEY = "OptionDouble";
export const CUSTOM_HOTKEY_LABEL = "Custom";
export const KEY_RECORDER_PROMPT = "Press a key or a key combination";
export const PASTE_PRESETS: readonly { value: string; label: string }[] = [
  { value: "Control+Cmd+KeyV", label: "Ctrl+Super+V" },
  { value: "Control+Shift+KeyV", label: "Shift+Super+V" },
];

// Desktop shortcuts (GNOME and KDE defaults) that a recording hotkey would
// collide with, in binding tokens: "super" is the Ctrl key, "control" Super.
export const DESKTOP_DEFAULT_SHORTCUTS: readonly { modifiers: string[]; key: string; owner: string }[] = [
  { modifiers: ["control"], key: "space", owner: "Input Source" },
  { modifiers: ["control", "shift"], key: "space", owner: "Input Source" },
  { modifiers: ["control"], key: "tab", owner: "App switcher" },
  { modifiers: ["alt"], key: "tab", owner: "App switcher" },
  { modifiers: ["alt"], key: "f4", owner: "Close window" },
  { modifiers: ["super"], key: "keyq", owner: "Quit app" },
  { modifiers: ["super"], key: "keyw", owner: "Close window" },
  { modifiers: ["control"], key: "keyh", owner: "Minimise window" },
  { modifiers: ["control"], key: "keyl", owner: "Lock Screen" },
  { modifiers: ["control"], key: "keyd", owner: "Show Desktop" },
  { modifiers: ["control"], key: "keya", owner: "Show Applications" },
  { modifiers: ["control"], key: "keyv", owner: "Notification list" },
  { modifiers: ["super", "alt"], key: "delete", owner: "Log Out" },
  { modifiers: ["super", "alt"], key: "keyt", owner: "Terminal" },
  { modifiers: ["super", "shift"], key: "keyv", owner: "Paste in terminals" },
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
          "Your desktop's overview also opens on a Super tap. If both fire, turn that off in your desktop's keyboard settings.",
      };
    }
    return null;
  }
  if (parsed.kind !== "combo") return null;
  const key = parsed.tokens[parsed.tokens.length - 1];
  const modifiers = parsed.tokens.slice(0, -1);
  const lowerKey = key.toLowerCase();
  const joined = chordText(parsed.tokens, " + ");
  if (modifiers.length === 1 && modifiers[0] === "shift") {
    if (Object.hasOwn(SHIFTED, lowerKey)) {
      return { kind: "warn", message: `${joined} types "${SHIFTED[lowerKey]}" on a US layout. If that's not what you want, add Ctrl or Super.` };
    }
    if (/^key[a-z]$/.test(lowerKey)) {
      return { kind: "warn", message: `${joined} types a capital letter. Add Ctrl, Super, or Alt to avoid that.` };
    }
  }
  const set = new Set(modifiers);
  const row = DESKTOP_DEFAULT_SHORTCUTS.find(
    (r) => r.key === lowerKey && r.modifiers.length === set.size && r.modifiers.every((m) => set.has(m)),
  );
  if (row) {
    return {
      kind: "warn",
      message: `Your desktop's default for ${joined} is ${row.owner}. If you haven't changed that in its Keyboard Shortcuts settings, this hotkey won't reach Brindor.`,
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
      ? "may also run a desktop shortcut"
      : usage === 1
        ? "also changes the input source"
        : usage === 2
          ? "also opens Emoji & Symbols"
          : "also runs a desktop action";
  return {
    message: `A tap on Fn ${effect}. To stop that, open Keyboard Settings and remove the shortcut that uses Fn.`,
    link: { label: "Open Keyboard Settings", command: "open_system_settings_privacy", args: { section: "keyboard" } },
  };
}
