// Transcribe (again), the job's progress and its failure.
import { useEffect, useState } from "preact/hooks";

import { callCoded, listenPayload, settleCoded } from "../../../../frame/commands";
import { meetingErrorText } from "../shared";
import { percentDone } from "./page_rules";

export const JOB_FAILED_TEXT = "The transcript did not finish. Try again";
export const MODEL_MISSING_TEXT = "Parakeet is not on this computer. Download it in Models, then transcribe again";

type Line = { kind: "idle" } | { kind: "running"; percent: number | null } | { kind: "said"; text: string };

interface JobProgress {
  id: string;
  purpose: string;
  done_ms: number;
  total_ms: number;
}

interface JobFailed {
  id: string;
  code: string;
}

export interface TranscriptionLineProps {
  recordingId: string;
  recordingState: string;
  transcriptState: string;
}

export function TranscriptionLine({ recordingId, recordingState, transcriptState }: TranscriptionLineProps) {
  const [line, setLine] = useState<Line>({ kind: "idle" });
  const recording = recordingState === "recording";

  useEffect(() => {
    const stopProgress = listenPayload<JobProgress>("recordings_job_progress", (p) => {
      if (p?.id !== recordingId || p.purpose !== "final") return;
      setLine({ kind: "running", percent: percentDone(p.done_ms, p.total_ms) });
    });
    const stopFailed = listenPayload<JobFailed>("recordings_job_failed", (p) => {
      if (p?.id !== recordingId || recording) return;
      if (p.code === "cancelled") setLine({ kind: "idle" });
      else setLine({ kind: "said", text: p.code === "model_missing" ? MODEL_MISSING_TEXT : JOB_FAILED_TEXT });
    });
    return () => {
      stopProgress();
      stopFailed();
    };
  }, [recordingId, recording]);

  if (recording || transcriptState === "final") return null;

  const transcribe = async () => {
    setLine({ kind: "running", percent: null });
    const settled = await settleCoded(callCoded("recordings_transcribe", { id: recordingId }));
    if (settled.ok || settled.error.code === "busy") return;
    setLine({ kind: "said", text: meetingErrorText(settled.error) });
  };

  const cancel = () => {
    setLine({ kind: "idle" });
    void settleCoded(callCoded("recordings_cancel_transcribe", { id: recordingId }));
  };

  if (line.kind === "running") {
    return (
      <div class="meeting-transcription">
        <span class="meeting-transcribing" role="status">
          {line.percent === null ? "Transcribing" : `Transcribing, ${line.percent}%`}
        </span>
        <button type="button" onClick={cancel}>
          Cancel
        </button>
      </div>
    );
  }
  return (
    <div class="meeting-transcription">
      <button type="button" onClick={transcribe}>
        {transcriptState === "none" ? "Transcribe" : "Transcribe again"}
      </button>
      {line.kind === "said" && (
        <span class="meeting-error" role="alert">
          {line.text}
        </span>
      )}
    </div>
  );
}
