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
    ["ESC", "⎋"],
    ["RightOptionTap", "⌥ᴿ"],
    ["ctrldouble", "⌃ ⌃"],
    ["BracketLeft", "["],
    ["Backslash", "\\"],
    ["Insert", "Insert"],
  ])("keySymbol(%j) is %j", (token, symbol) => {
    expect(keySymbol(token)).toBe(symbol);
  });

  it.each([
    ["Control+Cmd+KeyV", "Control+Command+V", ["⌃ Control", "⌘ Command", "V"], "⌃⌘V"],
    ["OptionDouble", "Option twice", ["⌥ ⌥ Option twice"], "⌥ ⌥ (double-tap)"],
    ["fntap", "Fn", ["🌐 Fn"], "🌐"],
    ["Shift+space", "Shift+Space", ["⇧ Shift", "Space"], "⇧Space"],
    ["cmd", "", [], "cmd"],
  ])("%j reads %j, labels %j, short %j", (binding, words, labels, short) => {
    expect(hotkeyWords(binding)).toBe(words);
    expect(hotkeyLabels(binding)).toEqual(labels);
    expect(shortHotkey(binding)).toBe(short);
  });

  it.each([
    ["CmdDouble", { verb: "Double-tap", face: "⌘" }],
    ["OptionDouble", { verb: "Double-tap", face: "⌥" }],
    ["FnTap", { verb: "Tap", face: "🌐 / Fn" }],
    ["F14", { verb: "Tap", face: "F14" }],
  ])("tapVerb(%j)", (binding, verb) => {
    expect(tapVerb(binding)).toEqual(verb);
  });

  it.each([
    ["", "⌃⌘V"],
    ["  ", "⌃⌘V"],
    ["Control+Shift+KeyV", "⌃⇧V"],
    ["OptionDouble", "⌥⌥"],
    ["Cmd + A + B", "Cmd+A+B"],
  ])("pasteHotkeyFace(%j) is %j", (binding, face) => {
    expect(pasteHotkeyFace(binding)).toBe(face);
  });

  it("draws the globe as Fn on a keycap", () => {
    const root = document.createElement("div");
    for (const text of ["🌐", "🌐\uFE0F", "🌐 / Fn", "⌘"]) {
      render(<Keycap text={text} class="hud-keycap" />, root);
      expect([text, root.innerHTML]).toEqual([text, `<kbd class="keycap hud-keycap">${text === "⌘" ? "⌘" : "Fn"}</kbd>`]);
    }
  });

  it("offers the Fn preset only where there is an Fn key", () => {
    expect(recordingPresets(true).map((p) => p.value)).toEqual(["FnTap", "OptionDouble", "CmdDouble", "ControlDouble"]);
    expect(recordingPresets(false).map((p) => p.value)).toEqual(["OptionDouble", "CmdDouble", "ControlDouble"]);
  });
});

describe("hotkey warnings", () => {
  it.each([
    ["Shift+Cmd+Space", "macOS's default for shift + super + Space is Input Source / 1Password. If you haven't changed that in System Settings → Keyboard → Shortcuts, this hotkey won't reach Brindor."],
    ["Cmd+Shift+Space", "macOS's default for shift + super + Space is Input Source / 1Password. If you haven't changed that in System Settings → Keyboard → Shortcuts, this hotkey won't reach Brindor."],
    ["Cmd+Alt+KeyV", 'macOS\'s default for alt + super + KeyV is Finder "Move Item Here". If you haven\'t changed that in System Settings → Keyboard → Shortcuts, this hotkey won\'t reach Brindor.'],
    ["F4", "macOS's default for F4 is Launchpad / Spotlight. If you haven't changed that in System Settings → Keyboard → Shortcuts, this hotkey won't reach Brindor."],
    ["Shift+Digit1", 'shift + Digit1 types "!" on a US layout. If that\'s not what you want, add Cmd or Control.'],
    ["Shift+Quote", 'shift + Quote types """ on a US layout. If that\'s not what you want, add Cmd or Control.'],
    ["Shift+KeyQ", "shift + KeyQ types a capital letter. Add Cmd, Control, or Option to avoid that."],
    ["ControlDouble", "macOS's default dictation shortcut is also Control-based. If both fire, set System Settings → Keyboard → Dictation → Shortcut to Off."],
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
    [null, "A tap on Fn may also open Emoji & Symbols. To stop that, open Keyboard Settings and set the menu for the fn or Globe key to Do Nothing."],
    [1, "A tap on Fn also changes the input source. To stop that, open Keyboard Settings and set the menu for the fn or Globe key to Do Nothing."],
    [2, "A tap on Fn also opens Emoji & Symbols. To stop that, open Keyboard Settings and set the menu for the fn or Globe key to Do Nothing."],
    [7, "A tap on Fn also runs a macOS action. To stop that, open Keyboard Settings and set the menu for the fn or Globe key to Do Nothing."],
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
