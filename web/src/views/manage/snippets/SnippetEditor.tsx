// The editor of one snippet, drawn as an item of the list.
import { useEffect, useRef } from "preact/hooks";

import { commandHeld, composing } from "../../../components/keys";
import { hasWords } from "./snippet_rules";
import { PHRASE_MAX, TEXTS } from "./texts";

export interface EditorState {
  id: string | null;
  trigger: string;
  expansion: string;
  label: string;
  warning: boolean;
}

export interface SnippetEditorProps {
  editor: EditorState;
  duplicate: boolean;
  setEditor: (update: (e: EditorState) => EditorState) => void;
  onSave: () => void;
  onSaveAnyway: () => void;
  onCancel: () => void;
  onDelete: () => void;
}

export function readyToSave(editor: EditorState, duplicate: boolean): boolean {
  return hasWords(editor.trigger) && editor.expansion.trim() !== "" && !duplicate;
}

export function SnippetEditor({ editor, duplicate, setEditor, onSave, onSaveAnyway, onCancel, onDelete }: SnippetEditorProps) {
  const phrase = useRef<HTMLInputElement>(null);
  const text = useRef<HTMLTextAreaElement>(null);
  const goBack = useRef<HTMLButtonElement>(null);
  useEffect(() => phrase.current?.focus(), []);
  useEffect(() => {
    if (editor.warning) goBack.current?.focus();
  }, [editor.warning]);
  const back = () => {
    setEditor((e) => ({ ...e, warning: false }));
    text.current?.focus();
  };
  const ready = readyToSave(editor, duplicate);
  return (
    <li
      class="snip-editor"
      data-editing={editor.id ?? "new"}
      onKeyDown={(event) => {
        if (composing(event)) return;
        if (event.key === "Escape") {
          event.preventDefault();
          if (editor.warning) back();
          else onCancel();
        } else if (event.key === "Enter" && commandHeld(event) && !editor.warning) {
          event.preventDefault();
          onSave();
        }
      }}
    >
      <div class="snip-editor-fields">
        <label>
          <span class="dict-panel-label">{TEXTS.youSay}</span>
          <input
            ref={phrase}
            class="snip-phrase"
            maxLength={PHRASE_MAX}
            spellcheck={false}
            autocapitalize="off"
            autocomplete="off"
            value={editor.trigger}
            onInput={(e) => {
              const trigger = (e.currentTarget as HTMLInputElement).value;
              setEditor((s) => ({ ...s, trigger, warning: false }));
            }}
          />
          <p class="snip-hint">{TEXTS.phraseHint}</p>
          {duplicate && (
            <p class="snip-alert" role="alert">
              {TEXTS.duplicate}
            </p>
          )}
        </label>
        <label>
          <span class="dict-panel-label">{TEXTS.inserts}</span>
          <textarea
            ref={text}
            class="snip-text"
            rows={5}
            value={editor.expansion}
            onInput={(e) => {
              const expansion = (e.currentTarget as HTMLTextAreaElement).value;
              setEditor((s) => ({ ...s, expansion, warning: false }));
            }}
          />
        </label>
      </div>
      {editor.warning ? (
        <div class="snip-warning" role="alert">
          <p>{TEXTS.longWarning}</p>
          <button type="button" ref={goBack} class="snip-go-back" onClick={back}>
            {TEXTS.goBack}
          </button>
          <button type="button" class="snip-save-anyway primary" onClick={onSaveAnyway}>
            {TEXTS.saveAnyway}
          </button>
        </div>
      ) : (
        <div class="snip-editor-buttons">
          {editor.id !== null && (
            <button type="button" class="snip-delete" onClick={onDelete}>
              {TEXTS.delete}
            </button>
          )}
          <span class="dict-panel-spacer" />
          <button type="button" class="snip-cancel" onClick={onCancel}>
            {TEXTS.cancel}
          </button>
          <button type="button" class="snip-save primary" disabled={!ready} onClick={onSave}>
            {editor.id === null ? TEXTS.addButton : TEXTS.save}
          </button>
        </div>
      )}
    </li>
  );
}
