// A recording row's menu: Rename, a divider, Delete. It stays inside the
// window, moves with Up and Down, and closes on Escape, a press outside it,
// a scroll, the window losing focus or being resized.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

import { placeMenu } from "./list_rules";

export interface RowMenuProps {
  at: { x: number; y: number };
  onRename: () => void;
  onDelete: () => void;
  // returnFocus: closed by Escape, so the row takes the focus back.
  onClose: (returnFocus: boolean) => void;
}

export function RowMenu({ at, onRename, onDelete, onClose }: RowMenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState(at);
  const close = useRef(onClose);
  close.current = onClose;

  useLayoutEffect(() => {
    const el = menu.current;
    if (!el) return;
    const box = el.getBoundingClientRect();
    setPlace(placeMenu(at, { width: box.width, height: box.height }, { width: window.innerWidth, height: window.innerHeight }));
    el.querySelector<HTMLElement>("[role=menuitem]")?.focus();
  }, [at.x, at.y]);

  useEffect(() => {
    const away = () => close.current(false);
    const press = (event: Event) => {
      if (!menu.current?.contains(event.target as Node)) away();
    };
    document.addEventListener("mousedown", press, true);
    document.addEventListener("scroll", away, true);
    window.addEventListener("blur", away);
    window.addEventListener("resize", away);
    return () => {
      document.removeEventListener("mousedown", press, true);
      document.removeEventListener("scroll", away, true);
      window.removeEventListener("blur", away);
      window.removeEventListener("resize", away);
    };
  }, []);

  const onKeyDown = (event: KeyboardEvent) => {
    const items = [...(menu.current?.querySelectorAll<HTMLElement>("[role=menuitem]") ?? [])];
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      close.current(true);
      return;
    }
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    event.preventDefault();
    const at = items.indexOf(document.activeElement as HTMLElement);
    const step = event.key === "ArrowDown" ? 1 : -1;
    items[(at + step + items.length) % items.length]?.focus();
  };

  const item = (label: string, action: () => void, extra = "") => (
    <button
      type="button"
      role="menuitem"
      class={`meeting-row-menu-item ${extra}`.trim()}
      onClick={(event) => {
        event.stopPropagation();
        action();
      }}
    >
      {label}
    </button>
  );

  return (
    <div
      ref={menu}
      class="meeting-row-menu"
      role="menu"
      style={{ left: `${place.x}px`, top: `${place.y}px` }}
      onKeyDown={onKeyDown}
      onContextMenu={(event) => event.preventDefault()}
    >
      {item("Rename", onRename)}
      <div class="meeting-row-menu-divider" role="separator" />
      {item("Delete", onDelete, "meeting-row-menu-delete")}
    </div>
  );
}
