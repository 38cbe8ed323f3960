import { currentWindow } from "./current_window";

// The attribute that marks a window drag region (the pages' title strips).
export const DRAG_REGION_ATTRIBUTE = "data-shell-drag-region";

const CONTROLS = "button, a, input, select, textarea, [contenteditable]:not([contenteditable='false'])";

type Mover = Pick<typeof currentWindow, "startDragging" | "toggleMaximize">;

// A primary press on a drag region moves the window, a double press
// maximises or restores it; controls inside a region keep their presses.
export function dragRegions(doc: Document = document, mover: Mover = currentWindow): () => void {
  const press = (event: MouseEvent) => {
    if (event.button !== 0) return;
    const target = event.target instanceof Element ? event.target : null;
    if (!target?.closest(`[${DRAG_REGION_ATTRIBUTE}]`) || target.closest(CONTROLS)) return;
    event.preventDefault();
    const ask = event.detail === 2 ? mover.toggleMaximize : mover.startDragging;
    ask().catch((error) => console.warn("window drag failed:", error));
  };
  doc.addEventListener("mousedown", press);
  return () => doc.removeEventListener("mousedown", press);
}
