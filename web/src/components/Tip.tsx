// A tooltip the page draws itself, kept inside the window: below its anchor,
// above it where the window ends, and moved in from either side.
import type { ComponentChildren } from "preact";
import { useId, useLayoutEffect, useRef, useState } from "preact/hooks";

const MARGIN = 8;
const GAP = 6;

export function placeTip(
  anchor: { left: number; top: number; right: number; bottom: number },
  size: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number } {
  const centre = (anchor.left + anchor.right) / 2;
  const left = Math.max(MARGIN, Math.min(centre - size.width / 2, view.width - MARGIN - size.width));
  const below = anchor.bottom + GAP;
  const top = below + size.height <= view.height - MARGIN ? below : Math.max(MARGIN, anchor.top - GAP - size.height);
  return { left, top };
}

export function Tip({ text, children }: { text: string; children: ComponentChildren }) {
  const [shown, setShown] = useState(false);
  const anchor = useRef<HTMLSpanElement>(null);
  const bubble = useRef<HTMLSpanElement>(null);
  const id = useId();
  useLayoutEffect(() => {
    const a = anchor.current;
    const b = bubble.current;
    if (!shown || !a || !b) return;
    const place = placeTip(a.getBoundingClientRect(), b.getBoundingClientRect(), {
      width: document.documentElement.clientWidth,
      height: document.documentElement.clientHeight,
    });
    b.style.left = `${place.left}px`;
    b.style.top = `${place.top}px`;
    b.style.visibility = "visible";
  }, [shown, text]);
  return (
    <span
      class="tip-anchor"
      ref={anchor}
      aria-describedby={shown ? id : undefined}
      onPointerEnter={() => setShown(true)}
      onPointerLeave={() => setShown(false)}
      onFocusIn={() => setShown(true)}
      onFocusOut={() => setShown(false)}
    >
      {children}
      {shown && (
        <span class="tip" role="tooltip" id={id} ref={bubble} style={{ visibility: "hidden" }}>
          {text}
        </span>
      )}
    </span>
  );
}
