// Edits a recording's title in place; the owner shows a reported error's text.
import { useEffect, useRef, useState } from "preact/hooks";

import { callCoded, settleCoded, type CodedError } from "../../../../frame/commands";
import { composing } from "../../../../components/keys";
import type { RecordingSummary } from "./meeting_texts";

export const TITLE_MAX_LENGTH = 200;

export type TitleEditorReason = "return" | "escape" | "blur";

export interface RecordingTitleEditorProps {
  id: string;
  title: string;
  defaultTitle: string;
  // null clears a reported error.
  onError: (error: CodedError | null) => void;
  onClose: (reason: TitleEditorReason, updated: RecordingSummary | null) => void;
}

// The title a commit sends: the typed text, or the default one for a blank.
export function titleToSend(typed: string, defaultTitle: string): string {
  return typed.trim() === "" ? defaultTitle : typed;
}

export function RecordingTitleEditor({ id, title, defaultTitle, onError, onClose }: RecordingTitleEditorProps) {
  const field = useRef<HTMLInputElement>(null);
  const closed = useRef(false);
  const renaming = useRef(false);
  const [readOnly, setReadOnly] = useState(false);

  useEffect(() => {
    const el = field.current;
    if (!el) return;
    el.focus();
    el.select();
    return () => {
      closed.current = true;
    };
  }, []);

  const close = (reason: TitleEditorReason, updated: RecordingSummary | null) => {
    if (closed.current) return;
    closed.current = true;
    onClose(reason, updated);
  };

  const commit = async (reason: "return" | "blur") => {
    if (closed.current || renaming.current || !field.current) return;
    const next = titleToSend(field.current.value, defaultTitle);
    if (next.trim() === title) return close(reason, null);
    renaming.current = true;
    setReadOnly(true);
    const result = await settleCoded(callCoded<RecordingSummary>("recordings_rename", { id, title: next }));
    renaming.current = false;
    if (closed.current) return;
    setReadOnly(false);
    if (result.ok) return close(reason, result.value);
    onError(result.error);
    if (reason !== "blur") field.current?.focus();
  };

  return (
    <input
      ref={field}
      class="recording-title-editor"
      type="text"
      aria-label="Recording title"
      maxLength={TITLE_MAX_LENGTH}
      spellcheck={false}
      autocomplete="off"
      autoCapitalize="off"
      autoCorrect="off"
      defaultValue={title}
      readOnly={readOnly}
      onInput={() => onError(null)}
      onBlur={() => void commit("blur")}
      onClick={(event) => event.stopPropagation()}
      onKeyDown={(event) => {
        if (event.key !== "Enter" && event.key !== "Escape") return;
        event.stopPropagation();
        if (composing(event)) return;
        event.preventDefault();
        if (event.key === "Enter") return void commit("return");
        if (!renaming.current) close("escape", null);
      }}
    />
  );
}
