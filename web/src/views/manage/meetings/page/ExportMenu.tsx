// "Export": the transcript as Markdown or the bookmarks as JSON.
import { useEffect, useRef, useState } from "preact/hooks";

import { callCoded, settleCoded } from "../../../../frame/commands";
import { meetingErrorText } from "../shared";

const CHOICES = [
  { format: "markdown", label: "Transcript as Markdown" },
  { format: "json", label: "Bookmarks as JSON" },
] as const;

export function ExportMenu({ recordingId }: { recordingId: string }) {
  const [open, setOpen] = useState(false);
  const [status, setStatus] = useState<{ text: string; error: boolean } | null>(null);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onDown = (event: Event) => {
      if (!(event.target instanceof Node && box.current?.contains(event.target))) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      setOpen(false);
    };
    window.addEventListener("pointerdown", onDown, true);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const choose = async (format: string) => {
    setOpen(false);
    setStatus(null);
    const settled = await settleCoded(callCoded<string>("recordings_export", { id: recordingId, format }));
    if (!settled.ok) setStatus({ text: meetingErrorText(settled.error), error: true });
    else if (settled.value === "saved") setStatus({ text: "Saved", error: false });
  };

  return (
    <div class="meeting-export" ref={box}>
      <button type="button" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)}>
        Export
      </button>
      {open && (
        <div class="meeting-export-menu" role="menu">
          {CHOICES.map((choice) => (
            <button key={choice.format} type="button" role="menuitem" onClick={() => choose(choice.format)}>
              {choice.label}
            </button>
          ))}
        </div>
      )}
      {status && (
        <span class={status.error ? "meeting-error" : "meeting-saved"} role={status.error ? "alert" : "status"}>
          {status.text}
        </span>
      )}
    </div>
  );
}
