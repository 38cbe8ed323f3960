import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

import { listenPayload, sendCommand, callCommand } from "../frame/commands";
import { inputLevelCurve } from "../frame/level";
import { Keycap } from "../texts/keycap";
import { PROMPT_TEXTS, RECORD_TEXTS, TOAST_TEXTS, promptTexts, timerText, type CueContent } from "../texts/hud_texts";
import { MIC_HELP_URL } from "../texts/shared";
import { HudStore, type Mode } from "./hud_store";
import { installHudPong } from "./pong";
import { WAVE_HEIGHT, WAVE_WIDTH, Waveform, drawBars } from "./waveform";
import { workLabel } from "./progress";

// The page buttons by the names the native click tap uses, in the order
// their rectangles are published.
export const TARGET_ORDER = [
  "mic",
  "record_cancel",
  "record_finish",
  "banner_dismiss",
  "banner_cta",
  "banner_body",
  "degraded_cta",
  "prompt_cancel",
  "prompt_finish",
  "prompt_continue",
  "undo",
  "cue_action",
  "cue_help",
  "cue_yes",
  "cue_no",
] as const;
const NATIVE_BUTTONS = new Set<string>(TARGET_ORDER.filter((name) => name !== "mic" && !name.startsWith("record") && name !== "banner_body"));

function usable(element: Element | null): element is HTMLElement {
  return element instanceof HTMLElement && !(element instanceof HTMLButtonElement && element.disabled);
}

export function clickTargets(root: ParentNode): { x: number; y: number; w: number; h: number }[] {
  const rects: { x: number; y: number; w: number; h: number }[] = [];
  for (const name of TARGET_ORDER) {
    const element = root.querySelector(`[data-hud-target="${name}"]`);
    if (!usable(element)) continue;
    const box = element.getBoundingClientRect();
    if (box.width > 0 && box.height > 0) rects.push({ x: box.left, y: box.top, w: box.width, h: box.height });
  }
  return rects;
}

function publishTargets(root: HTMLElement | null): void {
  if (root) sendCommand("set_hud_click_targets", { rects: clickTargets(root) });
}

const nextFrame = (fn: () => void) => requestAnimationFrame(() => fn());

function useStore(): HudStore {
  const [store] = useState(() => new HudStore());
  const [, setDrawn] = useState(0);
  useEffect(() => {
    const off = store.subscribe(() => setDrawn((n) => n + 1));
    const stops = [
      listenPayload("state_changed", (p) => store.onStateChanged(p)),
      listenPayload("voice_error", (p) => store.onVoiceError(p)),
      listenPayload("inference_status", (p) => store.onInferenceStatus(p)),
      listenPayload("hud_hover_gained", () => store.setHover(true, true)),
      listenPayload("hud_hover_lost", () => store.setHover(false, true)),
      listenPayload("degraded_changed", (p) => store.onDegradedChanged(p)),
      listenPayload("capture_cue", (p) => store.onCaptureCue(p)),
      listenPayload("transcribe_progress", (p) => store.onProgress(p)),
      listenPayload("paste_hotkey_changed", (p) => store.onPasteHotkeyChanged(p)),
      listenPayload("long_recording_prompt", (p) => store.onPrompt(p)),
      listenPayload("long_recording_stopped", (p) => store.onLongStopped(p)),
      listenPayload("long_recording_cancelled", (p) => store.onLongCancelled(p)),
      listenPayload("hud_toast_hover", (p) => store.onToastHover(p)),
      listenPayload("dev_gallery_hide", () => store.onGalleryHide()),
    ];
    store.start();
    return () => {
      off();
      for (const stop of stops) stop();
      store.stop();
    };
  }, [store]);
  return store;
}

export function HudPage() {
  const store = useStore();
  const root = useRef<HTMLDivElement>(null);
  const mode = store.mode();
  const banner = store.banner();
  const frames = useRef<number[]>([]);
  const modeGeneration = useRef(0);

  useEffect(() => installHudPong(), []);

  // Mode report, then the targets, then (for a take's bar) the drawn acknowledgement.
  useEffect(() => {
    const generation = ++modeGeneration.current;
    for (const id of frames.current) cancelAnimationFrame(id);
    frames.current = [];
    const current = () => generation === modeGeneration.current;
    callCommand("set_hud_mode", { mode })
      .catch((error) => console.warn("set_hud_mode failed:", error))
      .then(() => {
        if (!current()) return;
        frames.current.push(
          nextFrame(() => {
            if (!current()) return;
            publishTargets(root.current);
            if (mode !== "record") return;
            frames.current.push(
              nextFrame(() => {
                if (current()) sendCommand("hud_record_rendered", { sessionId: store.sessionId });
              }),
            );
          }),
        );
      });
  }, [mode, store]);

  // The banner's measured size, rounded up to whole points.
  const bannerKey = mode === "banner" ? `${banner?.kind}:${JSON.stringify(store.error)}:${store.degraded}` : null;
  useEffect(() => {
    if (bannerKey === null) return;
    let live = true;
    const id = nextFrame(() => {
      const element = root.current?.querySelector(".hud-banner");
      if (!live) return;
      if (!element) {
        publishTargets(root.current);
        return;
      }
      const box = element.getBoundingClientRect();
      callCommand("set_hud_banner_size", { width: Math.ceil(box.width), height: Math.ceil(box.height) })
        .catch((error) => console.warn("set_hud_banner_size failed:", error))
        .then(() => live && nextFrame(() => publishTargets(root.current)));
    });
    return () => {
      live = false;
      cancelAnimationFrame(id);
    };
  }, [bannerKey]);

  // The cue is measured before it is painted, so the panel resizes in the same frame.
  useLayoutEffect(() => {
    if (mode !== "cue") return;
    const element = root.current?.querySelector(".hud-cue-banner");
    if (!element) return;
    const box = element.getBoundingClientRect();
    if (!(box.width > 0 && box.height > 0)) return;
    callCommand("set_hud_banner_size", { width: Math.ceil(box.width), height: Math.ceil(box.height), mode: "cue" })
      .catch((error) => console.warn("set_hud_banner_size failed:", error))
      .then(() => nextFrame(() => publishTargets(root.current)));
  }, [mode, store.cue]);

  // Targets follow what is drawn, and every resize.
  const drawnKey = JSON.stringify([store.phase, store.error, store.engine, store.degraded, store.cue, store.prompt?.payload, store.toast?.content]);
  useEffect(() => {
    const id = nextFrame(() => publishTargets(root.current));
    return () => cancelAnimationFrame(id);
  }, [drawnKey]);
  useEffect(() => {
    const resized = () => publishTargets(root.current);
    window.addEventListener("resize", resized);
    return () => window.removeEventListener("resize", resized);
  }, []);

  // Clicks the native click tap saw.
  useEffect(
    () =>
      listenPayload<{ native?: unknown; button?: unknown; x?: unknown; y?: unknown }>("hud_click", (p) => {
        const page = root.current;
        if (!page || typeof p !== "object" || p === null) return;
        if (p.native === true) {
          if (typeof p.button !== "string" || !NATIVE_BUTTONS.has(p.button)) return;
          const element = page.querySelector(`button[data-hud-target="${p.button}"]`);
          if (usable(element)) element.click();
          return;
        }
        if (typeof p.x !== "number" || typeof p.y !== "number") return;
        const hit = document.elementFromPoint(p.x, p.y)?.closest("button") ?? null;
        if (usable(hit) && page.contains(hit)) hit.click();
      }),
    [],
  );

  return (
    <div
      class={`hud hud--${mode}`}
      ref={root}
      onMouseEnter={() => store.setHover(true, false)}
      onMouseLeave={() => store.setHover(false, false)}
    >
      <Surface store={store} mode={mode} />
    </div>
  );
}

function Surface({ store, mode }: { store: HudStore; mode: Mode }) {
  switch (mode) {
    case "mini":
      return <div class="hud-surface hud-pill" />;
    case "active":
      return (
        <div class="hud-surface hud-pill hud-pill--active">
          <button
            type="button"
            class="hud-mic-btn"
            data-hud-target="mic"
            aria-label={RECORD_TEXTS.start}
            disabled={store.engine.status !== "running"}
            onClick={() => store.startDictation()}
          >
            <MicGlyph />
          </button>
        </div>
      );
    case "record":
      return store.phase === "transcribing" ? <WorkBar store={store} /> : <RecordBar store={store} />;
    case "banner":
      return <Banner store={store} />;
    case "cue":
      return store.cue ? <Cue store={store} cue={store.cue} /> : null;
    case "prompt":
      return <Prompt store={store} />;
    case "toast":
      return <Toast store={store} />;
  }
}

function MicGlyph({ class: extra }: { class?: string }) {
  return (
    <svg class={extra ?? "hud-glyph"} width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
      <rect x="4" y="1" width="4" height="7" rx="2" fill="currentColor" />
      <path d="M2.5 6a3.5 3.5 0 0 0 7 0M6 9.5V11" stroke="currentColor" fill="none" stroke-width="1.2" stroke-linecap="round" />
    </svg>
  );
}

function HeadsetGlyph({ class: extra, label }: { class?: string; label?: string }) {
  return (
    <svg class={extra ?? "hud-glyph"} width="12" height="12" viewBox="0 0 12 12" role={label ? "img" : undefined} aria-label={label} aria-hidden={label ? undefined : "true"}>
      <path d="M2 7V6a4 4 0 0 1 8 0v1" stroke="currentColor" fill="none" stroke-width="1.2" />
      <rect x="1.5" y="7" width="2" height="3" rx="0.8" fill="currentColor" />
      <rect x="8.5" y="7" width="2" height="3" rx="0.8" fill="currentColor" />
    </svg>
  );
}

function RecordBar({ store }: { store: HudStore }) {
  const status = store.statusCue();
  const waiting = status && status.glyph !== "dim";
  const dim = status?.glyph === "dim";
  const classes = ["hud-surface", "hud-recbar", waiting ? "hud-recbar--waiting" : "", dim ? "hud-recbar--dim" : ""].filter(Boolean).join(" ");
  return (
    <div class={classes} aria-label={dim ? status?.title : undefined}>
      <button type="button" class="hud-rec-cancel" data-hud-target="record_cancel" aria-label={RECORD_TEXTS.cancel} onClick={() => store.cancelDictation()}>
        ✕
      </button>
      <WaveCanvas />
      {waiting && (
        <span class="hud-rec-status" role="status" aria-label={status.title}>
          {status.glyph === "headset" ? <HeadsetGlyph class="hud-glyph hud-pulse" /> : <MicGlyph class="hud-glyph hud-pulse" />}
        </span>
      )}
      <button type="button" class="hud-rec-finish" data-hud-target="record_finish" aria-label={RECORD_TEXTS.finish} onClick={() => store.finishDictation()}>
        ✓
      </button>
    </div>
  );
}

// Subscribes to the level only while the bar shows; starts drawing two frames after it appears.
function WaveCanvas() {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const wave = new Waveform();
    const stop = listenPayload("audio_level", (p) => wave.setTarget(inputLevelCurve(typeof p === "number" ? p : 0)));
    let frame = 0;
    let backing = { w: 0, h: 0, ratio: 0 };
    const draw = (now: number) => {
      const element = canvas.current;
      const ctx = element?.getContext?.("2d");
      wave.step(now);
      if (element && ctx) {
        const ratio = window.devicePixelRatio || 1;
        const w = element.clientWidth || WAVE_WIDTH;
        const h = element.clientHeight || WAVE_HEIGHT;
        if (backing.w !== w || backing.h !== h || backing.ratio !== ratio) {
          element.width = Math.round(w * ratio);
          element.height = Math.round(h * ratio);
          backing = { w, h, ratio };
        }
        ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
        drawBars(ctx, wave.levels, w, h);
      }
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(draw);
    });
    return () => {
      stop();
      cancelAnimationFrame(frame);
      wave.clear();
      const element = canvas.current;
      element?.getContext?.("2d")?.clearRect(0, 0, element.width, element.height);
    };
  }, []);
  return <canvas class="hud-waveform" ref={canvas} style={{ width: `${WAVE_WIDTH}px`, height: `${WAVE_HEIGHT}px` }} />;
}

function WorkBar({ store }: { store: HudStore }) {
  return (
    <div class="hud-surface hud-workbar">
      <span class="hud-dots" aria-hidden="true">
        <span />
        <span />
        <span />
      </span>
      <span class="hud-work-label">{workLabel(store.backupEngine !== null, store.slow, store.percent)}</span>
    </div>
  );
}

function Banner({ store }: { store: HudStore }) {
  const banner = store.banner();
  if (!banner) return null;
  const { content } = banner;
  if (banner.kind === "degraded" || content.plain) {
    const target = banner.kind === "degraded" ? "degraded_cta" : "banner_cta";
    return (
      <div class={`hud-surface hud-banner ${banner.kind === "degraded" ? "hud-banner--degraded" : "hud-banner--plain"}`} data-hud-target={banner.kind === "error" ? "banner_body" : undefined}>
        <p class="hud-banner-title">{content.title}</p>
        {content.detail && <p class="hud-banner-detail">{content.detail}</p>}
        {content.button && (
          <button type="button" class="hud-cta hud-cta--filled" data-hud-target={target} onClick={() => store.bannerButton()}>
            {content.button.label}
          </button>
        )}
      </div>
    );
  }
  return (
    <div class="hud-surface hud-banner" data-hud-target="banner_body">
      <button type="button" class="hud-banner-dismiss" data-hud-target="banner_dismiss" aria-label={RECORD_TEXTS.dismiss} onClick={() => store.dismissError()}>
        ×
      </button>
      <p class="hud-banner-title">
        <span class="hud-warn" aria-hidden="true">
          ⚠
        </span>
        {content.title}
      </p>
      {content.detail && (
        <p class="hud-banner-detail">
          <Detail detail={content.detail} keycap={content.keycap} />
        </p>
      )}
      {content.button && (
        <button type="button" class="hud-cta" data-hud-target="banner_cta" onClick={() => store.bannerButton()}>
          {content.button.label}
        </button>
      )}
    </div>
  );
}

function Detail({ detail, keycap }: { detail: string; keycap: string | null }) {
  const at = keycap ? detail.indexOf(keycap) : -1;
  if (!keycap || at < 0) return <>{detail}</>;
  return (
    <>
      {detail.slice(0, at)}
      <Keycap text={keycap} class="hud-keycap" />
      {detail.slice(at + keycap.length)}
    </>
  );
}

function Teach({ line }: { line: string }) {
  const [before, after] = line.split("{icon}");
  return (
    <p class="hud-cue-teach">
      {before}
      {after !== undefined && (
        <>
          <HeadsetGlyph class="hud-glyph hud-cue-icon" label={RECORD_TEXTS.headsetIcon} />
          {after}
        </>
      )}
    </p>
  );
}

function Cue({ store, cue }: { store: HudStore; cue: CueContent }) {
  const note = cue.note;
  return (
    <div class={note ? "hud-surface hud-cue-banner hud-cue-banner--note" : "hud-surface hud-cue-banner"}>
      <p class="hud-cue-title">{cue.title}</p>
      {note && <Teach line={note.teach} />}
      {cue.detail && <p class="hud-cue-detail">{cue.detail}</p>}
      {note && <p class="hud-cue-second">{note.second}</p>}
      {note?.question && <p class="hud-cue-question">{note.question}</p>}
      {cue.action && (
        <button type="button" class="hud-cue-action" data-hud-target="cue_action" onClick={() => store.cueAction()}>
          {cue.action.label}
        </button>
      )}
      {note && (
        <div class="hud-cue-buttons">
          <button type="button" class="hud-cue-action hud-cue-help" data-hud-target="cue_help" onClick={() => store.cueHelp(MIC_HELP_URL)}>
            {note.help}
          </button>
          {note.yes && (
            <button
              type="button"
              class={`hud-cue-action hud-cue-yes${note.question ? " hud-cue-action--recommended" : ""}`}
              data-hud-target="cue_yes"
              onClick={() => store.cueYes()}
            >
              {note.yes.label}
            </button>
          )}
          <button type="button" class="hud-cue-action hud-cue-no" data-hud-target="cue_no" onClick={() => store.cueNo()}>
            {note.no}
          </button>
        </div>
      )}
    </div>
  );
}

function Prompt({ store }: { store: HudStore }) {
  const prompt = store.prompt;
  const clock = store.promptClock();
  if (!prompt || !clock) return null;
  const texts = promptTexts(prompt.payload, clock.remaining);
  return (
    <div class="hud-surface hud-prompt">
      <p class="hud-prompt-title">{texts.title}</p>
      {texts.detail && <p class="hud-prompt-detail">{texts.detail}</p>}
      <span class="hud-prompt-timer" role="timer" aria-label={PROMPT_TEXTS.timerLabel}>
        {timerText(clock.elapsed)}
      </span>
      <div class="hud-prompt-buttons">
        <button type="button" class="hud-prompt-cancel" data-hud-target="prompt_cancel" aria-label={PROMPT_TEXTS.cancelLabel} onClick={() => store.promptCancel()}>
          ✕ {PROMPT_TEXTS.cancel}
        </button>
        <button type="button" class="hud-prompt-finish" data-hud-target="prompt_finish" aria-label={PROMPT_TEXTS.finishLabel} onClick={() => store.promptFinish()}>
          ✓ {PROMPT_TEXTS.finish}
        </button>
        <button type="button" class="hud-prompt-continue" data-hud-target="prompt_continue" aria-label={PROMPT_TEXTS.continueLabel} onClick={() => store.promptContinue()}>
          {PROMPT_TEXTS.continue}
        </button>
      </div>
      <div class="hud-countdown">
        <div class="hud-countdown-fill" style={{ width: `${(clock.fraction * 100).toFixed(1)}%` }} />
      </div>
    </div>
  );
}

function Toast({ store }: { store: HudStore }) {
  const toast = store.toast;
  if (!toast) return null;
  const { content } = toast;
  const paused = toast.remaining !== null;
  const remaining = store.toastRemaining();
  const classes = ["hud-surface", "hud-toast", content.undo ? "" : "hud-toast--plain", paused ? "paused" : ""].filter(Boolean).join(" ");
  return (
    <div class={classes} style={{ "--hud-toast-ms": `${content.windowMs}ms`, "--hud-toast-left-ms": `${remaining}ms` }}>
      <p class="hud-toast-title">{content.title}</p>
      {content.note && <p class="hud-toast-note">{content.note}</p>}
      {content.undo && (
        <>
          <button type="button" class="hud-undo" data-hud-target="undo" aria-label={TOAST_TEXTS.undoLabel} onClick={() => store.undo()}>
            {TOAST_TEXTS.undo}
          </button>
          <div class={paused ? "hud-undo-bar paused" : "hud-undo-bar"} key={`${content.recordingId}:${content.title}`} />
        </>
      )}
    </div>
  );
}
