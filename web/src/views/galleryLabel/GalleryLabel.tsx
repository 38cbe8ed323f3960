// The developer gallery's label window: the name of the HUD surface on view
// and the keys that drive the walk. The native gallery sets the text by
// running script in the page: it stores the text in a global first and then
// calls the setter when the page has installed one, so a text sent before
// the page drew is still shown.
import { useEffect, useState } from "preact/hooks";

import { useDevBuildFlag } from "../../frame/dev_build";
import "./gallery_label.css";

export const HINT = "Return next, Esc hide";

export interface GalleryGlobals {
  __brindorGalleryLabelText?: unknown;
  __brindorGalleryLabel?: (text: string) => void;
}

function textOf(value: unknown): string {
  return typeof value === "string" ? value : "";
}

export function useGalleryText(globals: GalleryGlobals): string {
  const [text, setText] = useState(() => textOf(globals.__brindorGalleryLabelText));
  useEffect(() => {
    const setter = (next: string) => setText(textOf(next));
    globals.__brindorGalleryLabel = setter;
    if (globals.__brindorGalleryLabelText !== undefined) setter(textOf(globals.__brindorGalleryLabelText));
    return () => {
      if (globals.__brindorGalleryLabel === setter) delete globals.__brindorGalleryLabel;
    };
  }, [globals]);
  return text;
}

export function GalleryLabel({ globals = window as unknown as GalleryGlobals }: { globals?: GalleryGlobals }) {
  const dev = useDevBuildFlag();
  const text = useGalleryText(globals);
  if (!dev || text === "") return <main class="gallery-label" />;
  return (
    <main class="gallery-label">
      <p class="gallery-label-line">
        <span class="gallery-label-text">{text}</span>
        <span class="gallery-label-hint">{HINT}</span>
      </p>
    </main>
  );
}
