// The pieces an entry row hangs off its transcript: correction marks with
// their tooltip, the change popover of a re-transcribed clip, the feedback
// popover, the label editor and the version list.
import { useEffect, useRef, useState } from "preact/hooks";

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

// One mark tooltip in the whole page.
let openTip: ((open: boolean) => void) | null = null;

function MarkSpan({ mark }: { mark: Mark }) {
  const [open, setOpen] = useState(false);
  const pressed = useRef(false);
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
        <span class="hist-mark-tip" role="tooltip">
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
  const current = currentVersionIndex(clip);
  const before = clip.versions[current - 1]?.text ?? "";
  const after = clip.versions[current]?.text ?? "";
  const name = modelName(clip.versions[current]?.model_key);
  return (
    <span class="hist-rt-wrap">
      <span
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
        <span class="hist-rt-pop">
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
  savedLine: "It could not reach the Brindor team yet, so it stays on this Mac. Brindor tries again the next time it opens.",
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
