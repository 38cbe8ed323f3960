// The edit panel: works on a copy of one word until it is saved.
import { useEffect, useRef } from "preact/hooks";

import { PageDialog } from "../../../components/PageDialog";
import { CrossIcon } from "../../../components/icons";
import { composing, fillText } from "../../../components/keys";
import { entryKey, type DraftForm } from "./dictionary_rules";
import { TEXTS } from "./texts";

export interface Draft {
  wordId: string;
  text: string;
  forms: DraftForm[];
  // null while the add-form field is closed.
  addField: string | null;
  nextKey: number;
}

export interface EditPanelProps {
  draft: Draft;
  off: boolean;
  setDraft: (update: (draft: Draft) => Draft) => void;
  onClose: () => void;
  onSave: () => void;
  onToggleOff: () => void;
  onDelete: () => void;
}

// Return or leaving the field commits what it holds.
export function commitAddField(draft: Draft): Draft {
  const text = (draft.addField ?? "").trim();
  if (!text) return { ...draft, addField: null };
  if (draft.forms.some((f) => entryKey(f.text) === entryKey(text))) return { ...draft, addField: "" };
  return { ...draft, forms: [...draft.forms, { key: draft.nextKey, id: null, text }], nextKey: draft.nextKey + 1, addField: "" };
}

export function EditPanel({ draft, off, setDraft, onClose, onSave, onToggleOff, onDelete }: EditPanelProps) {
  const wordField = useRef<HTMLInputElement>(null);
  const addField = useRef<HTMLInputElement>(null);
  const addOpen = draft.addField !== null;
  useEffect(() => wordField.current?.focus(), [draft.wordId]);
  useEffect(() => {
    if (addOpen) addField.current?.focus();
  }, [addOpen]);
  const blank = draft.text.trim() === "";
  return (
    <PageDialog label={TEXTS.editTitle} variant="panel" onClose={onClose}>
      <div class="dict-panel-head">
        <h2 class="dict-panel-title">{TEXTS.editTitle}</h2>
        <button type="button" class="dict-panel-delete" onClick={onDelete}>
          {TEXTS.delete}
        </button>
      </div>
      <label class="dict-panel-field">
        <span class="dict-panel-label">{TEXTS.wordLabel}</span>
        <input
          ref={wordField}
          class="dict-panel-word"
          value={draft.text}
          spellcheck={false}
          autocapitalize="off"
          onInput={(e) => {
            const text = (e.currentTarget as HTMLInputElement).value;
            setDraft((d) => ({ ...d, text }));
          }}
        />
      </label>
      <div class="dict-panel-field">
        <span class="dict-panel-label">{TEXTS.heardAsLabel}</span>
        <ul class="dict-panel-forms">
          {draft.forms.map((form) => (
            <li key={form.key} class="dict-panel-form" data-form-id={form.id ?? ""}>
              <span class="dict-panel-form-text">{form.text}</span>
              <button
                type="button"
                class="dict-panel-form-remove"
                aria-label={fillText(TEXTS.removeForm, { form: form.text })}
                onClick={() => setDraft((d) => ({ ...d, forms: d.forms.filter((f) => f.key !== form.key) }))}
              >
                <CrossIcon />
              </button>
              {form.note && (
                <p class="dict-panel-form-note" role="alert">
                  {form.note}
                </p>
              )}
            </li>
          ))}
        </ul>
        {addOpen ? (
          <input
            ref={addField}
            class="dict-panel-add-form"
            aria-label={TEXTS.addForm}
            placeholder={TEXTS.addForm}
            spellcheck={false}
            autocapitalize="off"
            value={draft.addField ?? ""}
            onInput={(e) => {
              const text = (e.currentTarget as HTMLInputElement).value;
              setDraft((d) => ({ ...d, addField: text }));
            }}
            onKeyDown={(e) => {
              if (composing(e)) return;
              if (e.key === "Enter") {
                e.preventDefault();
                setDraft(commitAddField);
              } else if (e.key === "Escape") {
                e.preventDefault();
                e.stopPropagation();
                setDraft((d) => ({ ...d, addField: null }));
              }
            }}
            onBlur={() => setDraft((d) => (d.addField === null ? d : commitAddField(d)))}
          />
        ) : (
          <button type="button" class="dict-panel-add-form-button" onClick={() => setDraft((d) => ({ ...d, addField: "" }))}>
            {TEXTS.addForm}
          </button>
        )}
      </div>
      <div class="dict-panel-buttons">
        <button type="button" class="dict-panel-toggle" disabled={blank} onClick={onToggleOff}>
          {off ? TEXTS.turnOn : TEXTS.turnOff}
        </button>
        <span class="dict-panel-spacer" />
        <button type="button" class="dict-panel-cancel" onClick={onClose}>
          {TEXTS.cancel}
        </button>
        <button type="button" class="dict-panel-save primary" disabled={blank} onClick={onSave}>
          {TEXTS.save}
        </button>
      </div>
    </PageDialog>
  );
}
