import { askDevBuild } from "./dev_build";

const TEXT_INPUT_TYPES = new Set(["", "text", "search", "email", "url", "tel", "password", "number"]);

function editable(target: Element | null): boolean {
  for (let at: Element | null = target; at; at = at.parentElement) {
    const tag = at.tagName.toLowerCase();
    if (tag === "textarea") return true;
    if (tag === "input") {
      const type = at.getAttribute("type");
      if (type === null || TEXT_INPUT_TYPES.has(type.toLowerCase())) return true;
    }
    const content = at.getAttribute("contenteditable");
    if (content !== null && content !== "false") return true;
  }
  return false;
}

function selectionTouches(doc: Document, node: Node): boolean {
  const selection = doc.getSelection();
  if (!selection || selection.isCollapsed || selection.toString() === "") return false;
  for (let i = 0; i < selection.rangeCount; i++) {
    if (selection.getRangeAt(i).intersectsNode(node)) return true;
  }
  return false;
}

// Keeps the default menu only where it helps: text fields, a selection, and
// Option-click in a developer build.
export function contextMenuGuard(doc: Document = document, devBuild: () => Promise<boolean> = askDevBuild): void {
  let dev = false;
  devBuild().then((value) => {
    dev = value;
  }, () => {});
  doc.addEventListener("contextmenu", (event) => {
    const target = event.target instanceof Element ? event.target : (event.target as Node | null)?.parentElement ?? null;
    if (dev && event.altKey) return;
    if (editable(target)) return;
    if (event.target instanceof Node && selectionTouches(doc, event.target)) return;
    event.preventDefault();
  });
}
