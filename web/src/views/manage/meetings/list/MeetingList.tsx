// The list view: the head with Record, the system-audio row, the chooser,
// the note, the recordings by day and the sample loader.
import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";

import { SystemAudioRow } from "../../../../components/SystemAudioRow";
import type { Note } from "../../../../components/timed";
import type { RecordingSummary } from "../shared/meeting_texts";
import { groupByDay } from "./list_rules";
import { RecordingRow } from "./RecordingRow";

// A row's id, or the Record button.
export type FocusTarget = { row: string } | "record";

export interface MeetingListProps {
  active: boolean;
  devBuild: boolean;
  rows: readonly RecordingSummary[];
  failed: boolean;
  note: Note | null;
  chooser: ComponentChildren;
  // Raised when the chooser stored a system-audio answer, so the row reads it again.
  systemAudioNonce: number;
  focusTarget: FocusTarget | null;
  onFocusApplied: () => void;
  onRecord: () => void;
  onRetry: () => void;
  onOpen: (id: string) => void;
  onDelete: (row: RecordingSummary) => void;
  onRenamed: (updated: RecordingSummary) => void;
  onLoadSamples: () => void;
  now?: () => Date;
}

export function MeetingList(props: MeetingListProps) {
  const { rows, failed, note, devBuild, focusTarget } = props;
  const record = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!focusTarget) return;
    if (focusTarget === "record") record.current?.focus();
    else {
      const row = [...(list.current?.querySelectorAll<HTMLElement>(".meeting-row-open") ?? [])].find(
        (el) => el.dataset.recording === focusTarget.row,
      );
      (row ?? record.current)?.focus();
    }
    props.onFocusApplied();
  }, [focusTarget, rows]);

  const groups = groupByDay(rows, (props.now ?? (() => new Date()))());
  return (
    <div class="meetings-list" ref={list}>
      <div class="meetings-head">
        <h1 class="page-title">Meetings</h1>
        {devBuild && (
          <button type="button" class="role-secondary meetings-add" disabled>
            Add
          </button>
        )}
        <button type="button" ref={record} class="role-primary meetings-record" onClick={props.onRecord}>
          Record
        </button>
      </div>
      <p class="meetings-line">Press Record for a video call, a room or anything playing on this computer</p>
      {props.active && <SystemAudioRow key={props.systemAudioNonce} />}
      {props.chooser}
      {note && (
        <p class={note.error ? "meetings-note meetings-note-error" : "meetings-note"} role={note.error ? "alert" : "status"}>
          {note.text}
        </p>
      )}
      {failed && (
        <button type="button" class="role-secondary meetings-retry" onClick={props.onRetry}>
          Try again
        </button>
      )}
      {rows.length === 0 && !failed && <p class="meetings-empty">No recordings yet</p>}
      {groups.map((group) => (
        <section class="meetings-day" key={group.key || "-"} data-day={group.key}>
          {group.heading && <h2 class="meetings-day-heading">{group.heading}</h2>}
          <ul class="meetings-rows">
            {group.rows.map((row) => (
              <RecordingRow key={row.id} row={row} onOpen={props.onOpen} onDelete={props.onDelete} onRenamed={props.onRenamed} />
            ))}
          </ul>
        </section>
      ))}
      {devBuild && (
        <button type="button" class="role-link meetings-samples" onClick={props.onLoadSamples}>
          Load sample recordings
        </button>
      )}
    </div>
  );
}
