// Asks before a recording moves to Recently deleted. A pointer press on
// Delete or the backdrop right after opening is ignored, so a double click
// that opened the dialog cannot also confirm it.
import { useEffect, useRef, useState } from "preact/hooks";

import { PageDialog } from "../../../../components/PageDialog";

export const CONFIRM_GRACE_MS = 400;

const TEXT = "The recording and its transcript move to Recently deleted, where you can restore them";
const TEXT_DEV = "The recording, its transcript and its chat move to Recently deleted, where you can restore them";

export interface DeleteConfirmProps {
  title: string;
  devBuild: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}

export function DeleteConfirm({ title, devBuild, onCancel, onConfirm }: DeleteConfirmProps) {
  const [before] = useState(() => (document.activeElement instanceof HTMLElement ? document.activeElement : null));
  const armed = useRef(false);
  const cancel = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    cancel.current?.focus();
    const timer = setTimeout(() => {
      armed.current = true;
    }, CONFIRM_GRACE_MS);
    return () => {
      clearTimeout(timer);
      if (before && before.isConnected) before.focus();
    };
  }, []);

  const heading = `Delete “${title}”?`;
  return (
    <PageDialog
      label={heading}
      onClose={onCancel}
      onBackdrop={() => {
        if (armed.current) onCancel();
      }}
    >
      <div class="meeting-delete-confirm">
        <h2>{heading}</h2>
        <p>{devBuild ? TEXT_DEV : TEXT}</p>
        <div class="dialog-buttons">
          <button type="button" ref={cancel} class="role-secondary" onClick={onCancel}>
            Cancel
          </button>
          <button
            type="button"
            class="role-delete"
            onClick={(event) => {
              // detail is 0 for a keyboard press, which the grace leaves alone.
              if (event.detail > 0 && !armed.current) return;
              onConfirm();
            }}
          >
            Delete
          </button>
        </div>
      </div>
    </PageDialog>
  );
}
