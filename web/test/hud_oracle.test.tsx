// The page's texts and surfaces against what the native HUD model answers
// for the same payloads and event sequences (fixtures/hud_oracle.json, written
// and checked by the native HUD tests).
import { afterEach, describe, expect, it } from "vitest";

import oracle from "./fixtures/hud_oracle.json";
import { canonicalRetryOffer, readError } from "../src/hud/hud_store";
import {
  cancelToast,
  cueContent,
  degradedBanner,
  errorBanner,
  promptTexts,
  provisionalCancelToast,
  stoppedCue,
  undoFailedToast,
  type BannerContent,
  type CaptureCuePayload,
  type CueContent,
  type DegradedKind,
} from "../src/texts/hud_texts";
import { mountHud, type Hud } from "./hud_helpers";

function bannerShape(b: BannerContent) {
  const button = b.button && { label: b.button.label, ...b.button.target };
  return { title: b.title, detail: b.detail, button, keycap: b.keycap, plain: b.plain };
}

function cueShape(c: CueContent | null) {
  if (!c) return null;
  const note = c.note && { teach: c.note.teach, second: c.note.second, question: c.note.question, help: c.note.help, no: c.note.no, yes: c.note.yes };
  return { title: c.title, detail: c.detail, action: c.action, note, status: c.status, glyph: c.glyph };
}

describe("the HUD texts against the native catalogue", () => {
  it.each(oracle.texts.errors.map((row) => [row.payload.code, row.payload.message, row.payload.paste_hotkey, row] as const))(
    "error %s (message %j, paste hotkey %j)",
    (_code, _message, _hotkey, row) => {
      const error = canonicalRetryOffer({ ...row.payload, paste_hotkey: row.payload.paste_hotkey ?? null });
      expect(bannerShape(errorBanner(error))).toEqual(row.banner);
    },
  );

  it.each(oracle.texts.degraded.map((row) => [row.kind, row] as const))("permission banner %s", (kind, row) => {
    expect(bannerShape(degradedBanner(kind as DegradedKind))).toEqual(row.banner);
  });

  it("every cue kind with and without a device", () => {
    for (const row of oracle.texts.cues) {
      expect([row.payload, cueShape(cueContent(row.payload as CaptureCuePayload))]).toEqual([row.payload, row.cue]);
    }
  });

  it("the cancel toasts and the undo-failed toast", () => {
    for (const row of oracle.texts.toasts) {
      const toast = cancelToast(row.reply);
      expect(toast).toEqual(row.toast);
      expect(undoFailedToast(toast)).toEqual(row.undoFailed);
    }
    expect(provisionalCancelToast("rec-2")).toEqual(oracle.texts.provisionalToast);
  });

  it("the long-dictation prompt and stopped texts", () => {
    for (const row of oracle.texts.prompts) {
      expect([row.payload, row.remaining, promptTexts(row.payload, row.remaining)]).toEqual([
        row.payload,
        row.remaining,
        { title: row.title, detail: row.detail },
      ]);
    }
    for (const row of oracle.texts.stopped) {
      const cue = stoppedCue(row.reason, row.payload);
      expect([row.payload, row.reason, cue.title, cue.detail]).toEqual([row.payload, row.reason, row.title, row.detail]);
    }
  });

  it("reads the retry offer in both spellings as the same offer", () => {
    expect(readError({ code: "memory_watchdog", message: "on_device_failed", paste_hotkey: null })).toEqual({
      code: "on_device_failed",
      message: "memory_watchdog",
      paste_hotkey: null,
    });
    expect(readError({ code: "empty_audio", message: "on_device_failed" })?.code).toBe("empty_audio");
  });
});

describe("the HUD page against the native model's scenes", () => {
  let hud: Hud | null = null;
  afterEach(() => {
    hud?.unmount();
    hud = null;
  });

  it.each(oracle.scenes.map((scene) => [scene.name, scene] as const))("%s", async (_name, scene) => {
    hud = await mountHud({
      recover_cancelled_recording: () => ({ stored: true }),
      continue_long_recording: () => null,
      set_audio_input: () => null,
      dismiss_bluetooth_note: () => null,
      open_manage: () => null,
    });
    for (const [i, step] of scene.steps.entries()) {
      if (step.kind === "advance") await hud.advance(step.value as number);
      else if (step.kind === "click") await hud.click(step.value as string);
      else await hud.emit(step.kind, step.value);
      const shown = scene.shown[i] as { mode: string; buttons: string[]; banner?: unknown; cue?: { title: string }; toast?: { title: string } };
      const where = `step ${i} (${step.kind})`;
      expect([where, hud.mode(), hud.targets()]).toEqual([where, shown.mode, shown.buttons]);
      if (shown.mode === "banner") {
        const banner = shown.banner as { title: string; detail: string };
        expect(hud.text(".hud-banner-title")).toContain(banner.title);
        if (banner.detail) expect(hud.text(".hud-banner-detail")).toBe(banner.detail);
      }
      if (shown.cue) expect(hud.text(".hud-cue-title")).toBe(shown.cue.title);
      if (shown.toast) expect(hud.text(".hud-toast-title")).toBe(shown.toast.title);
    }
    expect(hud.actions()).toEqual(scene.commands);
  });
});
