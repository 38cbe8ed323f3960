// The developer builds' bar between the left pane and the empty right pane.
import { useEffect, useState, type MutableRef } from "preact/hooks";

import { readStored, writeStored } from "../../../../frame/storage";
import { fitSplit, SPLIT_KEY, SPLIT_STEP, storedSplit } from "./page_rules";

const store = (share: number) => writeStored(SPLIT_KEY, share.toFixed(4));

// The share of the left pane, fitted again whenever the panes resize.
export function useSplit(panes: MutableRef<HTMLElement | null>, on: boolean) {
  const [share, setShare] = useState(() => storedSplit(readStored(SPLIT_KEY)));
  const width = () => panes.current?.getBoundingClientRect().width ?? 0;

  useEffect(() => {
    if (!on) return;
    const refit = () => setShare((now) => fitSplit(now, width()));
    refit();
    window.addEventListener("resize", refit);
    const observer = typeof ResizeObserver === "function" && panes.current ? new ResizeObserver(refit) : null;
    if (observer && panes.current) observer.observe(panes.current);
    return () => {
      window.removeEventListener("resize", refit);
      observer?.disconnect();
    };
  }, [on]);

  return { share, setShare, width };
}

export interface SplitBarProps {
  share: number;
  setShare: (share: number) => void;
  panes: MutableRef<HTMLElement | null>;
  width: () => number;
}

export function SplitBar({ share, setShare, panes, width }: SplitBarProps) {
  const onDown = (event: PointerEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    let last = share;
    const move = (e: PointerEvent) => {
      const box = panes.current?.getBoundingClientRect();
      if (!box || box.width <= 0) return;
      last = fitSplit((e.clientX - box.left) / box.width, box.width);
      setShare(last);
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      store(last);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const onKey = (event: KeyboardEvent) => {
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
    event.preventDefault();
    event.stopPropagation();
    const next = fitSplit(share + (event.key === "ArrowLeft" ? -SPLIT_STEP : SPLIT_STEP), width());
    setShare(next);
    store(next);
  };

  return (
    <div
      class="meeting-split"
      role="separator"
      aria-orientation="vertical"
      aria-label="Resize the panels"
      title="Resize the panels"
      aria-valuenow={Math.round(share * 100)}
      tabIndex={0}
      onPointerDown={onDown}
      onKeyDown={onKey}
    />
  );
}
