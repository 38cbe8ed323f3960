// The pieces an entry row hangs off its transcript: correction marks with
// their tooltip, the change popover of a re-transcribed clip, the feedback
// popover, the label editor and the version list.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

import { callCommand } from "../../../frame/commands";
import { currentVersionIndex, type ArchiveClip } from "./history_rules";
import {
  feedbackFooter,
  feedbackOutcome,
  feedbackText,
  markPieces,
  wordDiff,
  type FeedbackOutcome,
  type Mark,
} from "./transcript_rules";
import type { Correction } from "./history_rules";

export const RETRANSCRIBE_MODELS = [
  { key: "parakeet-tdt-0.6b-v3-8bit", name: "Parakeet", hint: "Faster" },
  { key: "qwen3-asr-1.7b-8bit", name: "Qwen3-ASR", hint: "More accurate" },
] as const;
export type ModelChoice = (typeof RETRANSCRIBE_MODELS)[number];

export function modelChoices(catalog: unknown): ModelChoice[] {
  const models = typeof catalog === "object" && catalog !== null ? (catalog as { models?: unknown }).models : null;
  if (!Array.isArray(models)) return [];
  return RETRANSCRIBE_MODELS.filter((m) =>
    models.some((row) => typeof row === "object" && row !== null && row.key === m.key && row.installed === true && row.shipped !== false),
  );
}

export function modelName(key: unknown): string | null {
  return RETRANSCRIBE_MODELS.find((m) => m.key === key)?.name ?? null;
}

// The nearest ancestor that scrolls, or null for the page itself.
function scrollParent(el: Element): Element | null {
  for (let node = el.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll") return node;
  }
  return null;
}

// Where a mark's tooltip goes inside its positioned parent.
export function tipPlace(mark: DOMRect, parent: DOMRect, tip: { width: number; height: number }, scrollTop: number) {
  const left = Math.max(0, Math.min(mark.left - parent.left, parent.width - tip.width));
  const below = mark.top - scrollTop < tip.height + 6;
  const top = below ? mark.bottom - parent.top + 6 : mark.top - parent.top - tip.height - 6;
  return { left, top, below };
}

// The change popover's offset from its anchor inside the visible box.
export function popoverPlace(anchor: DOMRect, box: { left: number; top: number; right: number; bottom: number }, pop: { width: number; height: number }) {
  let left = -8;
  const overRight = anchor.left + left + pop.width - (box.right - 8);
  if (overRight > 0) left -= overRight;
  const overLeft = box.left + 8 - (anchor.left + left);
  if (overLeft > 0) left += overLeft;
  const roomBelow = box.bottom - 8 - (anchor.top + 22);
  const roomAbove = anchor.bottom - 22 - (box.top + 8);
  return { left, above: pop.height > roomBelow && roomAbove > roomBelow };
}

// One mark tooltip in the whole page.
let openTip: ((open: boolean) => void) | null = null;

function MarkSpan({ mark }: { mark: Mark }) {
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState<{ left: number; top: number; below: boolean } | null>(null);
  const pressed = useRef(false);
  const span = useRef<HTMLSpanElement | null>(null);
  const tip = useRef<HTMLSpanElement | null>(null);
  useLayoutEffect(() => {
    if (!open) return setPlace(null);
    const el = tip.current;
    const parent = el?.offsetParent;
    if (!el || !span.current || !parent) return;
    const scroller = scrollParent(span.current);
    const scrollTop = scroller ? scroller.getBoundingClientRect().top : 0;
    setPlace(tipPlace(span.current.getBoundingClientRect(), parent.getBoundingClientRect(), el.getBoundingClientRect(), scrollTop));
  }, [open]);
  const show = () => {
    if (openTip && openTip !== setOpen) openTip(false);
    openTip = setOpen;
    setOpen(true);
  };
  const hide = () => {
    if (openTip === setOpen) openTip = null;
    setOpen(false);
  };
  useEffect(() => () => openTip === setOpen && (openTip = null), []);
  return (
    <span
      ref={span}
      class={`hist-mark hist-mark-${mark.style}`}
      tabIndex={0}
      aria-label={mark.label}
      onPointerEnter={show}
      onPointerLeave={hide}
      onMouseDown={() => (pressed.current = true)}
      onFocus={() => {
        if (!pressed.current) show();
        pressed.current = false;
      }}
      onBlur={hide}
      onKeyDown={(e) => e.key === "Escape" && hide()}
    >
      {mark.text}
      {open && (
        <span
          ref={tip}
          class={`hist-mark-tip${place?.below ? " hist-mark-tip-below" : ""}`}
          role="tooltip"
          style={place ? { left: `${place.left}px`, top: `${place.top}px` } : { visibility: "hidden" }}
        >
          {mark.tip}
        </span>
      )}
    </span>
  );
}

export function MarkedText({ text, corrections, marked }: { text: string; corrections?: Correction[]; marked: boolean }) {
  if (!marked) return <>{text}</>;
  return (
    <>
      {markPieces(text, corrections).map((piece, i) => (piece.mark ? <MarkSpan key={i} mark={piece.mark} /> : piece.text))}
    </>
  );
}

export function ChangeInfo({ clip }: { clip: ArchiveClip }) {
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState<{ left: number; above: boolean } | null>(null);
  const anchor = useRef<HTMLSpanElement | null>(null);
  const pop = useRef<HTMLSpanElement | null>(null);
  useLayoutEffect(() => {
    if (!open) return setPlace(null);
    if (!anchor.current || !pop.current) return;
    const scroller = scrollParent(anchor.current);
    const view = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
    const r = scroller?.getBoundingClientRect() ?? view;
    const box = {
      left: Math.max(r.left, view.left),
      top: Math.max(r.top, view.top),
      right: Math.min(r.right, view.right),
      bottom: Math.min(r.bottom, view.bottom),
    };
    setPlace(popoverPlace(anchor.current.getBoundingClientRect(), box, pop.current.getBoundingClientRect()));
  }, [open]);
  const current = currentVersionIndex(clip);
  const before = clip.versions[current - 1]?.text ?? "";
  const after = clip.versions[current]?.text ?? "";
  const name = modelName(clip.versions[current]?.model_key);
  return (
    <span class="hist-rt-wrap">
      <span
        ref={anchor}
        class="hist-rt-info"
        role="note"
        tabIndex={0}
        aria-label="Changes"
        onPointerEnter={() => setOpen(true)}
        onPointerLeave={() => setOpen(false)}
        onFocus={() => setOpen(true)}
        onBlur={() => setOpen(false)}
      >
        i
      </span>
      {open && (
        <span
          ref={pop}
          class={`hist-rt-pop${place?.above ? " hist-rt-pop-above" : ""}`}
          style={place ? { left: `${place.left}px` } : { visibility: "hidden" }}
        >
          <span class="hist-rt-head">{name ? `Changes made by ${name}` : "Changes made"}</span>
          <span class="hist-rt-diff">
            {wordDiff(before, after).map((part, i) =>
              part.kind === "del" ? <del key={i}>{part.text}</del> : part.kind === "ins" ? <ins key={i}>{part.text}</ins> : part.text,
            )}
          </span>
        </span>
      )}
    </span>
  );
}

export const FEEDBACK_TEXTS = {
  placeholder: "Describe what you expected instead",
  include: "Include transcript",
  line: "Sends your note to the Brindor team.",
  lineWith: "Sends your note and this transcript to the Brindor team.",
  failed: "The feedback did not send. Your text is still here.",
  sent: "Feedback sent.",
  saved: "Feedback saved.",
  savedLine: "It could not reach the Brindor team yet, so it stays on this computer. Brindor tries again the next time it opens.",
};

export interface Draft {
  note: string;
  include: boolean;
}

export function FeedbackPopover({
  draft,
  setDraft,
  shownText,
  backend,
  modelKey,
  onClose,
}: {
  draft: Draft;
  setDraft: (draft: Draft) => void;
  shownText: string;
  backend: unknown;
  modelKey: unknown;
  onClose: () => void;
}) {
  const [state, setState] = useState<"editing" | "sending" | "failed" | FeedbackOutcome>("editing");
  const box = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const onPress = (event: MouseEvent) => {
      const target = event.target as Element | null;
      if (box.current?.contains(target) || target?.closest?.(".hist-feedback-btn")) return;
      onClose();
    };
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && onClose();
    document.addEventListener("mousedown", onPress);
    window.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPress);
      window.removeEventListener("keydown", onKey);
    };
  }, [onClose]);

  const sending = state === "sending";
  const send = () => {
    if (sending || draft.note.trim() === "") return;
    setState("sending");
    const text = feedbackText(draft.note, draft.include ? shownText : null, feedbackFooter(backend, modelKey));
    callCommand("send_report", { request: { kind: "idea", text, diagnosticsPath: null, audioPath: null } })
      .then(feedbackOutcome, (error) => {
        console.warn("history feedback send_report:", error);
        return { kind: "failed" } as FeedbackOutcome;
      })
      .then((outcome) => {
        if (outcome.kind === "failed") return setState("failed");
        setDraft({ note: "", include: false });
        setState(outcome);
      });
  };

  if (typeof state === "object" && state.kind === "sent") {
    return (
      <div class="hist-feedback" ref={box} role="dialog" aria-label="Send feedback">
        <p>{FEEDBACK_TEXTS.sent}</p>
        <p>
          Reference code <code>{state.code}</code>
        </p>
      </div>
    );
  }
  if (typeof state === "object" && state.kind === "saved") {
    return (
      <div class="hist-feedback" ref={box} role="dialog" aria-label="Send feedback">
        <p>{FEEDBACK_TEXTS.saved}</p>
        <p>{FEEDBACK_TEXTS.savedLine}</p>
      </div>
    );
  }
  return (
    <div class="hist-feedback" ref={box} role="dialog" aria-label="Send feedback">
      <textarea
        rows={3}
        placeholder={FEEDBACK_TEXTS.placeholder}
        readOnly={sending}
        value={draft.note}
        onInput={(e) => setDraft({ ...draft, note: (e.target as HTMLTextAreaElement).value })}
      />
      <label class="hist-feedback-switch">
        <input
          type="checkbox"
          role="switch"
          checked={draft.include}
          disabled={sending}
          onChange={(e) => setDraft({ ...draft, include: (e.target as HTMLInputElement).checked })}
        />
        {FEEDBACK_TEXTS.include}
      </label>
      <p class="hist-feedback-line">{draft.include ? FEEDBACK_TEXTS.lineWith : FEEDBACK_TEXTS.line}</p>
      {state === "failed" && (
        <p class="hist-feedback-error" role="alert">
          {FEEDBACK_TEXTS.failed}
        </p>
      )}
      <button type="button" class="hist-feedback-send" disabled={sending || draft.note.trim() === ""} onClick={send}>
        {sending ? "Sending…" : state === "failed" ? "Try again" : "Send feedback"}
      </button>
    </div>
  );
}

export function LabelEditor({ clip, onSave, onCancel }: { clip: ArchiveClip; onSave: (text: string) => void; onCancel: () => void }) {
  const initial = clip.ground_truth ?? clip.versions[clip.versions.length - 1]?.text ?? "";
  const [text, setText] = useState(initial);
  return (
    <div class="hist-label-editor">
      <textarea
        rows={3}
        placeholder="Correct transcript (what was actually said)"
        value={text}
        onInput={(e) => setText((e.target as HTMLTextAreaElement).value)}
      />
      <button type="button" onClick={() => onSave(text.trim())}>
        Save label
      </button>
      <button type="button" onClick={onCancel}>
        Cancel
      </button>
    </div>
  );
}

const stamp = (seconds: unknown) => (typeof seconds === "number" ? new Date(seconds * 1000).toLocaleString() : undefined);

export function labeledTip(clip: ArchiveClip): string {
  const at = stamp(clip.labeled_at);
  return at ? `Labeled ${at}` : "Labeled";
}

export function VersionList({ clip, copy }: { clip: ArchiveClip; copy: (text: string) => void }) {
  const count = clip.versions.length;
  return (
    <ol class="hist-versions">
      {clip.versions
        .map((version, index) => ({ version, number: index + 1 }))
        .reverse()
        .map(({ version, number }) => (
          <li key={number} class="hist-version">
            <span title={stamp(version.transcribed_at)}>
              v{number}
              {number === count && " · current"}
            </span>
            <span>{version.backend ?? ""}</span>
            <span>{typeof version.latency_ms === "number" ? `${Math.round(version.latency_ms)}ms` : ""}</span>
            <span class="hist-version-text">{version.text}</span>
            <button type="button" onClick={() => copy(version.text)}>
              Copy
            </button>
          </li>
        ))}
    </ol>
  );
}
