import { render } from "preact";
import { describe, expect, it } from "vitest";

import {
  fnTapWarning,
  hotkeyLabels,
  hotkeyWords,
  keySymbol,
  parseBinding,
  pasteHotkeyBlock,
  pasteHotkeyFace,
  recordingHotkeyWarning,
  PASTE_PRESETS,
  recordingPresets,
  shortHotkey,
  tapVerb,
} from "../src/texts/hotkey";
import { Keycap } from "../src/texts/keycap";

describe("parseBinding", () => {
  it.each([
    ["", { ok: false, reason: "empty" }],
    [" + + ", { ok: false, reason: "empty" }],
    ["cmd", { ok: false, reason: "single modifier needs Tap or Double suffix" }],
    ["Shift+", { ok: false, reason: "single modifier needs Tap or Double suffix" }],
    ["cmdtap", { ok: true, kind: "modtap", tokens: ["CmdTap"] }],
    ["GlobeTap", { ok: true, kind: "modtap", tokens: ["FnTap"] }],
    ["ROptionTap", { ok: true, kind: "modtap", tokens: ["RightOptionTap"] }],
    ["altdouble", { ok: true, kind: "moddouble", tokens: ["OptionDouble"] }],
    ["fndouble", { ok: true, kind: "combo", tokens: ["fndouble"] }],
    ["F13", { ok: true, kind: "combo", tokens: ["F13"] }],
    ["Shift+Cmd+Space", { ok: true, kind: "combo", tokens: ["shift", "super", "Space"] }],
    ["cmd + ctrl + option", { ok: true, kind: "modchord", tokens: ["control", "alt", "super"] }],
    ["Cmd+A+B", { ok: false, reason: "more than one non-modifier key (A, B)" }],
    ["CmdOrCtrl+Shift+KeyV", { ok: true, kind: "combo", tokens: ["shift", "super", "KeyV"] }],
    ["constructortap", { ok: true, kind: "combo", tokens: ["constructortap"] }],
    ["Cmd+toString", { ok: true, kind: "combo", tokens: ["super", "toString"] }],
  ])("%j", (text, parsed) => {
    expect(parseBinding(text)).toEqual(parsed);
  });
});

describe("hotkey display", () => {
  it.each([
    ["KeyV", "V"],
    ["keyv", "keyv"],
    ["Digit7", "7"],
    ["F24", "F24"],
    ["F25", "F25"],
    ["Numpad4", "Num 4"],
    ["ESC", "Esc"],
    ["Enter", "Enter"],
    ["return", "Enter"],
    ["Backspace", "Backspace"],
    ["Delete", "Delete"],
    ["BracketLeft", "["],
    ["Backslash", "\\"],
    ["Insert", "Insert"],
  ])("keySymbol(%j) is %j", (token, symbol) => {
    expect(keySymbol(token)).toBe(symbol);
  });

  // Every modifier word and every tap and double name, as the PC key that plays it.
  it.each([
    ["super", "Ctrl"],
    ["control", "Super"],
    ["alt", "Alt"],
    ["shift", "Shift"],
    ["FnTap", "Fn"],
    ["GlobeTap", "Fn"],
    ["CmdTap", "Ctrl"],
    ["CommandTap", "Ctrl"],
    ["ControlTap", "Super"],
    ["CtrlTap", "Super"],
    ["OptionTap", "Alt"],
    ["AltTap", "Alt"],
    ["RightOptionTap", "Right Alt"],
    ["ROptionTap", "Right Alt"],
    ["CmdDouble", "Ctrl Ctrl"],
    ["CommandDouble", "Ctrl Ctrl"],
    ["ControlDouble", "Super Super"],
    ["CtrlDouble", "Super Super"],
    ["OptionDouble", "Alt Alt"],
    ["AltDouble", "Alt Alt"],
  ])("modifier %j is drawn %j", (token, symbol) => {
    expect(keySymbol(token)).toBe(symbol);
  });

  it.each([
    // binding, words, labels, short form, paste face
    ["Control+Cmd+KeyV", "Ctrl+Super+V", ["Ctrl", "Super", "V"], "Ctrl+Super+V", "Ctrl+Super+V"],
    ["Control+Shift+KeyV", "Shift+Super+V", ["Shift", "Super", "V"], "Shift+Super+V", "Shift+Super+V"],
    ["Cmd+Option+Shift+Control+KeyK", "Ctrl+Alt+Shift+Super+K", ["Ctrl", "Alt", "Shift", "Super", "K"], "Ctrl+Alt+Shift+Super+K", "Ctrl+Alt+Shift+Super+K"],
    ["Alt+Enter", "Alt+Enter", ["Alt", "Enter"], "Alt+Enter", "Alt+Enter"],
    ["meta+escape", "Ctrl+Esc", ["Ctrl", "Esc"], "Ctrl+Esc", "Ctrl+Esc"],
    ["cmd + ctrl + option", "Ctrl+Alt+Super", ["Ctrl", "Alt", "Super"], "Ctrl+Alt+Super", "Ctrl+Alt+Super"],
    ["Shift+space", "Shift+Space", ["Shift", "Space"], "Shift+Space", "Shift+Space"],
    ["OptionDouble", "Alt twice", ["Alt twice"], "Alt Alt (double-tap)", "Alt Alt"],
    ["CmdDouble", "Ctrl twice", ["Ctrl twice"], "Ctrl Ctrl (double-tap)", "Ctrl Ctrl"],
    ["ControlDouble", "Super twice", ["Super twice"], "Super Super (double-tap)", "Super Super"],
    ["RightOptionTap", "Right Alt", ["Right Alt"], "Right Alt", "Right Alt"],
    ["fntap", "Fn", ["Fn"], "Fn", "Fn"],
    ["F13", "F13", ["F13"], "F13", "F13"],
    ["cmd", "", [], "cmd", "cmd"],
    ["Cmd + A + B", "", [], "Cmd + A + B", "Cmd+A+B"],
  ])("%j reads %j, labels %j, short %j, paste face %j", (binding, words, labels, short, face) => {
    expect(hotkeyWords(binding)).toBe(words);
    expect(hotkeyLabels(binding)).toEqual(labels);
    expect(shortHotkey(binding)).toBe(short);
    expect(pasteHotkeyFace(binding)).toBe(face);
  });

  it.each([
    ["CmdDouble", { verb: "Double-tap", face: "Ctrl" }],
    ["ControlDouble", { verb: "Double-tap", face: "Super" }],
    ["OptionDouble", { verb: "Double-tap", face: "Alt" }],
    ["OptionTap", { verb: "Tap", face: "Alt" }],
    ["FnTap", { verb: "Tap", face: "Fn" }],
    ["F14", { verb: "Tap", face: "F14" }],
  ])("tapVerb(%j)", (binding, verb) => {
    expect(tapVerb(binding)).toEqual(verb);
  });

  it.each([
    ["", "Ctrl+Super+V"],
    ["  ", "Ctrl+Super+V"],
  ])("pasteHotkeyFace(%j) is the default %j", (binding, face) => {
    expect(pasteHotkeyFace(binding)).toBe(face);
  });

  it("shows no Mac key glyph or Mac key name for any binding or preset", () => {
    const bindings = [
      ...["Fn", "Globe", "Cmd", "Command", "Control", "Ctrl", "Option", "Alt", "RightOption", "ROption"].map((m) => `${m}Tap`),
      ...["Cmd", "Command", "Control", "Ctrl", "Option", "Alt"].map((m) => `${m}Double`),
      ...["Cmd", "Control", "Option", "Shift", "Super", "Meta", "CmdOrCtrl"].map((m) => `${m}+Control+Enter`),
      "Shift+Escape+x",
      "Cmd+Backspace",
      "Cmd+Delete",
    ];
    const shown = bindings.flatMap((b) => [hotkeyWords(b), ...hotkeyLabels(b), shortHotkey(b), pasteHotkeyFace(b), tapVerb(b).face]);
    shown.push(...recordingPresets(true).map((p) => p.label), ...PASTE_PRESETS.map((p) => p.label));
    const mac = shown.filter((text) => /[⌘⌥⌃⇧⏎⎋⌫⌦🌐ᴿ]|Command|Option|Cmd|Control|Mac/.test(text) && !/^Cmd \+ /.test(text));
    expect(mac).toEqual([]);
  });

  it("draws the globe as Fn on a keycap", () => {
    const root = document.createElement("div");
    for (const text of ["🌐", "🌐\uFE0F", "🌐 / Fn", "Ctrl"]) {
      render(<Keycap text={text} class="hud-keycap" />, root);
      expect([text, root.innerHTML]).toEqual([text, `<kbd class="keycap hud-keycap">${text === "Ctrl" ? "Ctrl" : "Fn"}</kbd>`]);
    }
  });

  it("offers the Fn preset only where there is an Fn key", () => {
    expect(recordingPresets(true).map((p) => p.value)).toEqual(["FnTap", "OptionDouble", "CmdDouble", "ControlDouble"]);
    expect(recordingPresets(false).map((p) => p.value)).toEqual(["OptionDouble", "CmdDouble", "ControlDouble"]);
  });
});

describe("hotkey warnings", () => {
  const desktop = (keys: string, owner: string) =>
    `Your desktop's default for ${keys} is ${owner}. If you haven't changed that in its Keyboard Shortcuts settings, this hotkey won't reach Brindor.`;
  it.each([
    ["Shift+Control+Space", desktop("Shift + Super + Space", "Input Source")],
    ["Control+Shift+Space", desktop("Shift + Super + Space", "Input Source")],
    ["Alt+F4", desktop("Alt + F4", "Close window")],
    ["Cmd+KeyQ", desktop("Ctrl + Q", "Quit app")],
    ["Cmd+Alt+KeyT", desktop("Ctrl + Alt + T", "Terminal")],
    ["Alt+Cmd+Delete", desktop("Ctrl + Alt + Delete", "Log Out")],
    ["Control+KeyL", desktop("Super + L", "Lock Screen")],
    ["Shift+Digit1", 'Shift + 1 types "!" on a US layout. If that\'s not what you want, add Ctrl or Super.'],
    ["Shift+Quote", 'Shift + \' types """ on a US layout. If that\'s not what you want, add Ctrl or Super.'],
    ["Shift+KeyQ", "Shift + Q types a capital letter. Add Ctrl, Super, or Alt to avoid that."],
    ["ControlDouble", "Your desktop's overview also opens on a Super tap. If both fire, turn that off in your desktop's keyboard settings."],
    ["ControlTap", "Your desktop's overview also opens on a Super tap. If both fire, turn that off in your desktop's keyboard settings."],
    ["F4", null],
    ["Cmd+Space", null],
    ["Cmd+Shift+KeyQ", null],
    ["OptionDouble", null],
    ["cmd+ctrl", null],
    ["cmd", null],
  ])("recording hotkey %j", (binding, message) => {
    const warning = recordingHotkeyWarning(parseBinding(binding));
    expect(warning).toEqual(message === null ? null : { kind: "warn", message });
  });

  it.each([
    ["Control+KeyV", "OptionDouble", "Paste hotkey needs at least 2 modifiers (otherwise it fires on everyday typing)."],
    ["CmdDouble", "OptionDouble", "Paste hotkey must be a modifier + key combo (not a tap, double, or chord)."],
    ["Control+Cmd", "OptionDouble", "Paste hotkey must be a modifier + key combo (not a tap, double, or chord)."],
    ["Cmd+Control+KeyV", "control+super+keyv", "Paste hotkey must differ from your recording hotkey."],
    ["Control+Cmd+KeyV", "OptionDouble", null],
    ["", "OptionDouble", null],
  ])("paste hotkey %j beside recording %j", (paste, recording, message) => {
    const block = pasteHotkeyBlock(parseBinding(paste), recording);
    expect(block).toEqual(message === null ? null : { kind: "block", message });
  });

  it.each([
    [null, "A tap on Fn may also run a desktop shortcut. To stop that, open Keyboard Settings and remove the shortcut that uses Fn."],
    [1, "A tap on Fn also changes the input source. To stop that, open Keyboard Settings and remove the shortcut that uses Fn."],
    [2, "A tap on Fn also opens Emoji & Symbols. To stop that, open Keyboard Settings and remove the shortcut that uses Fn."],
    [7, "A tap on Fn also runs a desktop action. To stop that, open Keyboard Settings and remove the shortcut that uses Fn."],
    [0, null],
    [3, null],
    [undefined, null],
  ])("Fn usage %j", (usage, message) => {
    const warning = fnTapWarning(parseBinding("GlobeTap"), usage);
    expect(warning?.message ?? null).toBe(message);
    if (warning) expect(warning.link).toEqual({ label: "Open Keyboard Settings", command: "open_system_settings_privacy", args: { section: "keyboard" } });
    expect(fnTapWarning(parseBinding("CmdTap"), 1)).toBeNull();
  });
});
