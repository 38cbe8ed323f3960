// The languages a model detects on its own, in three columns.
import { useEffect, useRef } from "preact/hooks";

import { languageColumns } from "./languages";

export interface LanguagesSheetProps {
  model: string;
  names: string[];
  onClose: () => void;
}

export function LanguagesSheet({ model, names, onClose }: LanguagesSheetProps) {
  const done = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    done.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [onClose]);
  return (
    <div
      class="settings-sheet-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div class="settings-sheet" role="dialog" aria-modal="true" aria-labelledby="settings-languages-title">
        <h2 id="settings-languages-title">{`${model} languages`}</h2>
        <p class="settings-sheet-hint">{`${model} detects these ${names.length} languages on its own`}</p>
        <div class="settings-language-columns">
          {languageColumns(names).map((column, index) => (
            <ul key={index}>
              {column.map((name) => (
                <li key={name}>{name}</li>
              ))}
            </ul>
          ))}
        </div>
        <button type="button" ref={done} onClick={onClose}>
          Done
        </button>
      </div>
    </div>
  );
}
