// The composer: one field that adds and searches, its Return hints, and the
// correction field it opens.
import { useEffect } from "preact/hooks";

import { CrossIcon } from "../../../components/icons";
import { commandHeld, composing } from "../../../components/keys";
import { ENTER_KEY, PAGE_COMMAND_KEY } from "../../../texts/hotkey";
import { Keycap } from "../../../texts/keycap";
import { TEXTS } from "./texts";

type FieldRef = { current: HTMLInputElement | null };

export interface ComposerProps {
  fieldRef: FieldRef;
  correctionRef: FieldRef;
  text: string;
  setText: (text: string) => void;
  correction: string;
  setCorrection: (text: string) => void;
  correctionOpen: boolean;
  setCorrectionOpen: (open: boolean) => void;
  // "Add", "Open" or "Turn on", for what the text finds.
  hint: string;
  emphasised: boolean;
  // "Correct to…" shows while the text is empty or finds nothing.
  offerCorrection: boolean;
  onAdd: () => void;
  onAddCorrection: () => void;
}

export function Composer(props: ComposerProps) {
  return (
    <div class="dict-composer">
      <input
        ref={props.fieldRef}
        class="dict-composer-field"
        aria-label={TEXTS.composer}
        placeholder={TEXTS.composer}
        spellcheck={false}
        autocapitalize="off"
        autocomplete="off"
        value={props.text}
        onInput={(e) => props.setText((e.currentTarget as HTMLInputElement).value)}
        onKeyDown={(e) => {
          if (composing(e)) return;
          if (e.key === "Escape" && props.correctionOpen) {
            e.preventDefault();
            props.setCorrectionOpen(false);
          } else if (e.key === "Enter") {
            e.preventDefault();
            if (props.correctionOpen) props.correctionRef.current?.focus();
            else if (commandHeld(e)) props.setCorrectionOpen(true);
            else props.onAdd();
          }
        }}
      />
      {!props.correctionOpen && (
        <div class="dict-hints">
          <button type="button" class={props.emphasised ? "dict-hint dict-hint-strong" : "dict-hint"} onClick={props.onAdd}>
            {props.hint} <Keycap text={ENTER_KEY} />
          </button>
          {props.offerCorrection && (
            <button type="button" class="dict-hint dict-correct-to" onClick={() => props.setCorrectionOpen(true)}>
              {TEXTS.correctTo} <Keycap text={PAGE_COMMAND_KEY} /> <Keycap text={ENTER_KEY} />
            </button>
          )}
        </div>
      )}
      {props.correctionOpen && (
        <CorrectionField
          fieldRef={props.correctionRef}
          value={props.correction}
          setValue={props.setCorrection}
          onAdd={props.onAddCorrection}
          onClose={() => {
            props.setCorrectionOpen(false);
            props.fieldRef.current?.focus();
          }}
        />
      )}
    </div>
  );
}

function CorrectionField(props: {
  fieldRef: { current: HTMLInputElement | null };
  value: string;
  setValue: (text: string) => void;
  onAdd: () => void;
  onClose: () => void;
}) {
  useEffect(() => props.fieldRef.current?.focus(), []);
  return (
    <div class="dict-correction">
      <input
        ref={props.fieldRef}
        class="dict-correction-field"
        aria-label={TEXTS.correctTo}
        placeholder={TEXTS.correctTo}
        spellcheck={false}
        autocapitalize="off"
        autocomplete="off"
        value={props.value}
        onInput={(e) => props.setValue((e.currentTarget as HTMLInputElement).value)}
        onKeyDown={(e) => {
          if (composing(e)) return;
          if (e.key === "Enter") {
            e.preventDefault();
            props.onAdd();
          } else if (e.key === "Escape") {
            e.preventDefault();
            props.onClose();
          }
        }}
      />
      <button type="button" class="dict-hint dict-add-correction" onClick={props.onAdd}>
        {TEXTS.addCorrection} <Keycap text={PAGE_COMMAND_KEY} /> <Keycap text={ENTER_KEY} />
      </button>
      <button type="button" class="dict-correction-close" aria-label={TEXTS.cancel} title={TEXTS.cancel} onClick={props.onClose}>
        <CrossIcon />
      </button>
    </div>
  );
}
