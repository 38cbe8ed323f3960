// A modal dialog over a backdrop. Escape anywhere closes it; a press on the
// backdrop itself runs the backdrop action (closing unless the caller gives another).
import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";

import "./components.css";

export interface PageDialogProps {
  label: string;
  onClose: () => void;
  onBackdrop?: () => void;
  variant?: "centred" | "wide" | "panel";
  children: ComponentChildren;
}

export function PageDialog({ label, onClose, onBackdrop, variant = "centred", children }: PageDialogProps) {
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      event.preventDefault();
      close.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  return (
    <div
      class="page-dialog-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) (onBackdrop ?? onClose)();
      }}
    >
      <div class={`page-dialog page-dialog-${variant}`} role="dialog" aria-modal="true" aria-label={label}>
        {children}
      </div>
    </div>
  );
}
