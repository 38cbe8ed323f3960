// The texts a user reads on this desktop name its own parts (PulseAudio, the
// X server, the desktop's settings), never another system's panes or devices,
// and no step offers a button whose command always fails here.
import { describe, expect, it } from "vitest";

import { BANNER_ORDER, bannerText } from "../src/views/manage/banners";
import { STEP_BUTTONS, helpProblems } from "../src/views/manage/help/help_copy";
import { PERMISSION_REFUSED, SETUP_TEXTS, WELCOME_ROWS } from "../src/views/setup/setup_texts";
import { fnTapWarning, parseBinding } from "../src/texts/hotkey";
import { DEGRADED_KINDS, degradedBanner } from "../src/texts/hud_texts";

const OTHER_SYSTEM = /Privacy & Security|System Settings|Finder|Spotlight|macOS|\bMac\b|iPhone|Globe|Do Nothing|\bMail\b|Slack|\bNotes\b/;

function texts(): [string, string][] {
  const out: [string, string][] = [];
  for (const problem of helpProblems) {
    out.push([`help ${problem.id}`, problem.title]);
    for (const step of problem.steps) out.push([`help ${problem.id}`, step.text]);
  }
  for (const kind of BANNER_ORDER) {
    const banner = bannerText(kind, 50);
    for (const line of [banner.headline, banner.body ?? "", banner.action.label, ...banner.steps]) out.push([`banner ${kind}`, line]);
  }
  for (const usage of [null, 1, 2, 7]) out.push(["fn warning", fnTapWarning(parseBinding("FnTap"), usage)?.message ?? ""]);
  for (const row of WELCOME_ROWS) out.push(["welcome", `${row.lead} ${row.detail}`]);
  for (const failure of [SETUP_TEXTS.micRequestFailed, SETUP_TEXTS.axRequestFailed]) out.push(["setup", failure]);
  for (const [kind, text] of Object.entries(PERMISSION_REFUSED)) out.push([`setup refused ${kind}`, text]);
  for (const kind of DEGRADED_KINDS) {
    const banner = degradedBanner(kind);
    for (const line of [banner.title, banner.detail, banner.button?.label ?? ""]) out.push([`hud ${kind}`, line]);
  }
  return out;
}

describe("texts on a Linux desktop", () => {
  it("name nothing of another system", () => {
    expect(texts().filter(([, text]) => OTHER_SYSTEM.test(text))).toEqual([]);
  });

  it("send nobody to a settings pane this desktop lacks", () => {
    expect(texts().filter(([, text]) => /Desktop Settings/.test(text))).toEqual([]);
  });

  it("say where the microphone and the keys come from", () => {
    const step = (id: string) => helpProblems.find((p) => p.id === id)!.steps[0].text;
    expect(step("mic")).toContain("PulseAudio");
    expect(step("perm")).toContain("X server");
    expect(bannerText("accessibility", null).body).toContain("X server");
    expect(PERMISSION_REFUSED.microphone).toContain("PulseAudio");
    expect(PERMISSION_REFUSED.accessibility).toContain("X server");
    expect(degradedBanner("microphone").detail).toContain("PulseAudio");
  });

  it("offer no step or banner button that opens a settings pane this desktop lacks", () => {
    expect(Object.keys(STEP_BUTTONS).filter((action) => action.startsWith("openSystemSettings"))).toEqual([]);
    for (const problem of helpProblems) {
      for (const step of problem.steps) expect(step.action ?? "", problem.id).not.toMatch(/^openSystemSettings/);
    }
    expect(BANNER_ORDER.map((kind) => bannerText(kind, null).action.does).filter((does) => does.startsWith("settings_"))).toEqual([]);
    expect(degradedBanner("microphone").button?.target).toEqual({ restart: true });
  });
});
