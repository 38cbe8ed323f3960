// The developer Meetings tab: the live view while a recording runs, else the
// open recording's page, else the list with its chooser.
//
// MeetingsTab holds the rows, the live recording, the open recording, the chooser flag, the note,
// the one open delete confirmation (a page's delete settles its promise with the text to show) and
// the focus target, and draws one view at a time. shared/ is what the views share: meeting_texts
// (the records, the code texts, kind, state, ended-reason and transcript labels), formats (length,
// clock, counts, speakers, the default title), RecordingTitleEditor, DeleteConfirm (its 400 ms
// grace runs on a timer) and MeetingPageProps; list/ the list (list_rules: day groups, meta line,
// delete texts, focus after a removal, the menu's place; RecordingRow, RowMenu, MeetingList);
// chooser/ the new-recording chooser (chooser_rules); live/ the live view (live_rules: bars, meter
// order, warnings, picker, note following, preview); page/ the meeting page. The real-window test
// is tests/e2e/meetings_window_test.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";

import { useTimedNote } from "../../../components/timed";
import { callCoded, listenPayload, settleCoded } from "../../../frame/commands";
import { currentWindow } from "../../../frame/current_window";
import { NewRecordingChooser } from "./chooser/NewRecordingChooser";
import { LiveView } from "./live/LiveView";
import { deleteFailureText, focusAfterRemoval, samplesLoadedText } from "./list/list_rules";
import { MeetingList, type FocusTarget } from "./list/MeetingList";
import { MeetingPage } from "./page/MeetingPage";
import { DeleteConfirm } from "./shared/DeleteConfirm";
import { defaultTitle } from "./shared/formats";
import { meetingErrorText, MEETING_ERROR_TEXTS, type LiveState, type RecordingSummary } from "./shared/meeting_texts";
import "./meetings.css";

export const NOTE_MS = 6000;

export interface MeetingsTabProps {
  active: boolean;
  devBuild: boolean;
}

interface Confirmation {
  id: string;
  title: string;
  fromPage: boolean;
  // Settles the page's request: the text to show, or null.
  settle: (text: string | null) => void;
}

function runningState(payload: unknown): LiveState | null {
  if (!payload || typeof payload !== "object") return null;
  const state = payload as LiveState;
  return state.ended_reason == null && typeof state.id === "string" ? state : null;
}

export function MeetingsTab({ active, devBuild }: MeetingsTabProps) {
  const [rows, setRows] = useState<RecordingSummary[]>([]);
  const [failed, setFailed] = useState(false);
  const [live, setLive] = useState<LiveState | null>(null);
  const [openId, setOpenId] = useState<string | null>(null);
  const [chooserOpen, setChooserOpen] = useState(false);
  const [confirm, setConfirm] = useState<Confirmation | null>(null);
  const [focusTarget, setFocusTarget] = useState<FocusTarget | null>(null);
  const [systemAudioNonce, setSystemAudioNonce] = useState(0);
  const { note, show: showNote, hide: hideNote } = useTimedNote(NOTE_MS);
  const deleting = useRef(new Set<string>());
  const listSeq = useRef(0);
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  const confirmRef = useRef(confirm);
  confirmRef.current = confirm;

  const loadList = useCallback(async () => {
    const mine = ++listSeq.current;
    const result = await settleCoded(callCoded<RecordingSummary[]>("recordings_list"));
    if (mine !== listSeq.current) return;
    if (result.ok) {
      const next = Array.isArray(result.value) ? result.value : [];
      setRows(next);
      setFailed(false);
      setOpenId((open) => (open && next.some((row) => row.id === open) ? open : null));
    } else {
      setFailed(true);
      showNote(meetingErrorText(result.error), true);
    }
  }, [showNote]);

  const cancelConfirm = () => {
    const open = confirmRef.current;
    if (!open) return;
    confirmRef.current = null;
    setConfirm(null);
    open.settle(null);
  };

  useEffect(() => {
    if (!active) return cancelConfirm();
    void loadList();
    void settleCoded(callCoded<LiveState | null>("recordings_live_state")).then((result) => {
      setLive(result.ok ? runningState(result.value) : null);
    });
  }, [active]);

  const activeRef = useRef(active);
  activeRef.current = active;
  useEffect(
    () => currentWindow.onFocusChanged((focused) => focused && activeRef.current && void loadList()),
    [loadList],
  );

  useEffect(() => {
    const stops = [
      listenPayload("recordings_list_changed", () => void loadList()),
      listenPayload("recordings_live_state", (payload) => setLive(runningState(payload))),
    ];
    return () => stops.forEach((stop) => stop());
  }, [loadList]);

  useEffect(() => {
    if (!live) return;
    cancelConfirm();
    setChooserOpen(false);
  }, [live?.id]);

  const removeRow = (id: string) => {
    const ids = rowsRef.current.map((row) => row.id);
    const next = focusAfterRemoval(ids, id);
    setRows((all) => all.filter((row) => row.id !== id));
    setFocusTarget(next ? { row: next } : "record");
    setOpenId((open) => (open === id ? null : open));
  };

  const carryOut = async (target: Confirmation) => {
    if (deleting.current.has(target.id)) return;
    deleting.current.add(target.id);
    const result = await settleCoded(callCoded("recordings_delete", { id: target.id }));
    deleting.current.delete(target.id);
    if (result.ok || result.error.code === "not_found") {
      removeRow(target.id);
      target.settle(null);
      if (!result.ok) {
        showNote(MEETING_ERROR_TEXTS.not_found, true);
        void loadList();
      }
      return;
    }
    const text = deleteFailureText(result.error);
    if (result.error.code === "failed") void loadList();
    if (target.fromPage) target.settle(text);
    else {
      showNote(text, true);
      target.settle(null);
    }
  };

  const askDelete = (id: string, title: string, fromPage: boolean): Promise<string | null> => {
    cancelConfirm();
    hideNote();
    return new Promise((settle) => {
      const next = { id, title, fromPage, settle };
      confirmRef.current = next;
      setConfirm(next);
    });
  };

  const confirmed = () => {
    const target = confirmRef.current;
    if (!target) return;
    confirmRef.current = null;
    setConfirm(null);
    void carryOut(target);
  };

  const loadSamples = async () => {
    const result = await settleCoded(callCoded<unknown[]>("recordings_dev_load_samples"));
    if (!result.ok) return showNote(meetingErrorText(result.error), true);
    showNote(samplesLoadedText(Array.isArray(result.value) ? result.value.length : 0));
    void loadList();
  };

  const started = (state: LiveState) => {
    setChooserOpen(false);
    void settleCoded(callCoded("recordings_rename", { id: state.id, title: defaultTitle(state.kind, new Date()) }));
    setLive(state);
  };

  const stopped = (summary: RecordingSummary) => {
    setLive(null);
    setOpenId(summary.id);
    void loadList();
  };

  const view = live ? (
    <LiveView key={live.id} live={live} onStopped={stopped} />
  ) : openId ? (
    <MeetingPage
      key={openId}
      id={openId}
      active={active}
      devBuild={devBuild}
      onBack={() => {
        setFocusTarget({ row: openId });
        setOpenId(null);
      }}
      requestDelete={(id, title) => askDelete(id, title, true)}
    />
  ) : (
    <MeetingList
      active={active}
      devBuild={devBuild}
      rows={rows}
      failed={failed}
      note={note}
      systemAudioNonce={systemAudioNonce}
      chooser={
        chooserOpen && (
          <NewRecordingChooser
            onClose={() => setChooserOpen(false)}
            onStarted={started}
            onSystemAudioAnswer={() => setSystemAudioNonce((n) => n + 1)}
          />
        )
      }
      focusTarget={focusTarget}
      onFocusApplied={() => setFocusTarget(null)}
      onRecord={() => setChooserOpen(true)}
      onRetry={() => void loadList()}
      onOpen={(id) => {
        setChooserOpen(false);
        setOpenId(id);
      }}
      onDelete={(row) => void askDelete(row.id, row.title, false)}
      onRenamed={(updated) => setRows((all) => all.map((row) => (row.id === updated.id ? { ...row, ...updated } : row)))}
      onLoadSamples={() => void loadSamples()}
    />
  );

  return (
    <div class="meetings-tab">
      {view}
      {confirm && <DeleteConfirm title={confirm.title} devBuild={devBuild} onCancel={cancelConfirm} onConfirm={confirmed} />}
    </div>
  );
}
