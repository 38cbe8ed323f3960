// One recording in the list: opens its page, renames in place, offers delete.
import { useEffect, useRef, useState } from "preact/hooks";

import { commandHeld } from "../../../../components/keys";
import { CrossIcon } from "../../../../components/icons";
import type { CodedError } from "../../../../frame/commands";
import { defaultTitle } from "../shared/formats";
import { meetingErrorText, sourceKindLabel, type RecordingSummary } from "../shared/meeting_texts";
import { RecordingTitleEditor, type TitleEditorReason } from "../shared/RecordingTitleEditor";
import { metaLine, rowTime } from "./list_rules";
import { RowMenu } from "./RowMenu";

export interface RecordingRowProps {
  row: RecordingSummary;
  onOpen: (id: string) => void;
  onDelete: (row: RecordingSummary) => void;
  onRenamed: (updated: RecordingSummary) => void;
}

function inTextField(target: EventTarget | null): boolean {
  return target instanceof HTMLElement && (target.tagName === "INPUT" || target.tagName === "TEXTAREA");
}

export function RecordingRow({ row, onOpen, onDelete, onRenamed }: RecordingRowProps) {
  const [editing, setEditing] = useState(false);
  const [renameError, setRenameError] = useState<CodedError | null>(null);
  const [menuAt, setMenuAt] = useState<{ x: number; y: number } | null>(null);
  const opener = useRef<HTMLDivElement>(null);
  const titleRef = useRef<HTMLSpanElement>(null);

  // Raised to hand the focus back to the row once the editor is gone.
  const [refocus, setRefocus] = useState(0);
  useEffect(() => {
    if (refocus > 0) opener.current?.focus();
  }, [refocus]);
  const focusRow = () => setRefocus((n) => n + 1);

  const openMenu = (point: { x: number; y: number } | null) => {
    if (point) return setMenuAt(point);
    const box = (titleRef.current ?? opener.current)?.getBoundingClientRect();
    setMenuAt(box ? { x: box.left, y: box.bottom } : { x: 0, y: 0 });
  };

  const closeEditor = (reason: TitleEditorReason, updated: RecordingSummary | null) => {
    setEditing(false);
    if (updated) onRenamed(updated);
    if (reason !== "blur") focusRow();
  };

  const meta = renameError ? (
    <span class="meeting-row-meta meeting-row-error" role="alert">
      {meetingErrorText(renameError)}
    </span>
  ) : (
    <span class="meeting-row-meta">{metaLine(row)}</span>
  );

  return (
    <li class="meeting-row" data-id={row.id}>
      <div
        ref={opener}
        class="meeting-row-open"
        role="button"
        tabIndex={0}
        data-recording={row.id}
        onClick={(event) => {
          if (editing || event.ctrlKey) return;
          onOpen(row.id);
        }}
        onKeyDown={(event) => {
          if (event.target !== event.currentTarget) return;
          if (event.key === "ContextMenu") {
            event.preventDefault();
            return openMenu(null);
          }
          if (editing || menuAt) return;
          if ((event.key === "Enter" || event.key === " ") && !commandHeld(event)) {
            event.preventDefault();
            return onOpen(row.id);
          }
          if ((event.key === "Backspace" || event.key === "Delete") && commandHeld(event) && !event.repeat) {
            event.preventDefault();
            onDelete(row);
          }
        }}
        onContextMenu={(event) => {
          if (inTextField(event.target)) return;
          event.preventDefault();
          event.stopPropagation();
          const pointed = event.clientX !== 0 || event.clientY !== 0;
          openMenu(pointed ? { x: event.clientX, y: event.clientY } : null);
        }}
      >
        <span class="meeting-row-time">{rowTime(row.created_at)}</span>
        <span class="meeting-row-body">
          <span class="meeting-row-title" ref={titleRef}>
            {editing ? (
              <RecordingTitleEditor
                id={row.id}
                title={row.title}
                defaultTitle={defaultTitle(row.source_kind, row.created_at)}
                onError={setRenameError}
                onClose={closeEditor}
              />
            ) : (
              row.title
            )}
          </span>
          {meta}
        </span>
        <span class="meeting-row-kind">{sourceKindLabel(row.source_kind)}</span>
      </div>
      <button
        type="button"
        class="meeting-row-trash role-secondary"
        aria-label={`Delete ${row.title}`}
        title={`Delete ${row.title}`}
        onClick={(event) => {
          event.stopPropagation();
          onDelete(row);
        }}
      >
        <CrossIcon />
      </button>
      {menuAt && (
        <RowMenu
          at={menuAt}
          onClose={(returnFocus) => {
            setMenuAt(null);
            if (returnFocus) opener.current?.focus();
          }}
          onRename={() => {
            setMenuAt(null);
            setRenameError(null);
            setEditing(true);
          }}
          onDelete={() => {
            setMenuAt(null);
            onDelete(row);
          }}
        />
      )}
    </li>
  );
}
