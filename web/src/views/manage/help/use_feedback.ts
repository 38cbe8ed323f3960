// The feedback form's commands: the spoken take, gather, send and discard.
import { useCallback, useEffect, useReducer, useRef } from "preact/hooks";

import { callCommand, sendCommand } from "../../../frame/commands";
import { INITIAL_FORM, SPOKEN_LIMIT_MS, canSend, reduceForm, type FeedbackForm, type FormAction } from "./feedback_form";
import { sendReport } from "./send_report";

export const CLOCK_TICK_MS = 250;

export interface Feedback {
  form: FeedbackForm;
  dispatch: (action: FormAction) => void;
  record: () => void;
  stop: () => void;
  cancel: () => void;
  send: (withoutDiagnostics?: boolean) => void;
  startOver: () => void;
}

export function useFeedback(): Feedback {
  const [form, dispatch] = useReducer(reduceForm, INITIAL_FORM);
  const formRef = useRef(form);
  formRef.current = form;
  // Raised when a start in flight is to be cancelled.
  const cancelStart = useRef(false);

  const record = useCallback(() => {
    if (formRef.current.recorder.state !== "idle") return;
    cancelStart.current = false;
    dispatch({ type: "recordStarting" });
    callCommand("feedback_record_start").then(
      () => {
        if (cancelStart.current) {
          cancelStart.current = false;
          void sendCommand("feedback_record_cancel");
          return;
        }
        dispatch({ type: "recordStarted", at: Date.now() });
      },
      (error) => {
        console.warn("feedback_record_start:", error);
        if (cancelStart.current) cancelStart.current = false;
        else dispatch({ type: "recordStartFailed" });
      },
    );
  }, []);

  const stop = useCallback(() => {
    if (formRef.current.recorder.state !== "recording") return;
    dispatch({ type: "transcribing" });
    callCommand<unknown>("feedback_record_stop").then(
      (reply) => {
        const text = typeof reply === "object" && reply !== null && typeof (reply as { text?: unknown }).text === "string" ? (reply as { text: string }).text : "";
        dispatch({ type: "transcribed", text });
      },
      (error) => {
        console.warn("feedback_record_stop:", error);
        const transcribe = typeof error === "object" && error !== null && (error as { kind?: unknown }).kind === "transcribe";
        dispatch({ type: "transcribeFailed", transcribe });
      },
    );
  }, []);

  const cancel = useCallback(() => {
    const state = formRef.current.recorder.state;
    if (state === "starting") cancelStart.current = true;
    else if (state === "recording") void sendCommand("feedback_record_cancel");
    else return;
    dispatch({ type: "recordCancelled" });
  }, []);

  const send = useCallback((withoutDiagnostics = false) => {
    if (!canSend(formRef.current)) return;
    if (withoutDiagnostics) dispatch({ type: "diagnostics", on: false });
    const f = formRef.current;
    const gather = !withoutDiagnostics && f.includeDiagnostics;
    const kind = f.path!;
    const text = f.text.trim();
    const bundle: Promise<string | null | undefined> = gather
      ? (dispatch({ type: "phase", phase: { name: "gathering" } }),
        callCommand<unknown>("feedback_gather_diagnostics").then(
          (path) => (typeof path === "string" ? path : undefined),
          (error) => {
            console.warn("feedback_gather_diagnostics:", error);
            return undefined;
          },
        ))
      : Promise.resolve(null);
    void bundle.then(async (path) => {
      if (path === undefined) {
        dispatch({ type: "phase", phase: { name: "diagnosticsFailed" } });
        return;
      }
      dispatch({ type: "phase", phase: { name: "sending" } });
      const result = await sendReport({ kind, text, diagnosticsPath: path, audioPath: null });
      if (result.kind === "failed") {
        if (path !== null) void sendCommand("feedback_discard_files", { paths: [path] });
        dispatch({ type: "phase", phase: { name: "failed" } });
        return;
      }
      void sendCommand("feedback_discard_files", { paths: path === null ? [] : [path] });
      void sendCommand("feedback_discard_audio");
      dispatch({ type: "phase", phase: result.kind === "delivered" ? { name: "sent", code: result.code } : { name: "saved" } });
    });
  }, []);

  const startOver = useCallback(() => {
    void sendCommand("feedback_discard_audio");
    dispatch({ type: "reset" });
  }, []);

  // The take stops by itself at the limit.
  const recorder = form.recorder;
  useEffect(() => {
    if (recorder.state !== "recording") return;
    const left = Math.max(0, recorder.since + SPOKEN_LIMIT_MS - Date.now());
    const timer = setTimeout(stop, left);
    return () => clearTimeout(timer);
  }, [recorder, stop]);

  // Closing the window cancels the take.
  useEffect(() => {
    const gone = () => cancel();
    window.addEventListener("pagehide", gone);
    return () => window.removeEventListener("pagehide", gone);
  }, [cancel]);

  return { form, dispatch, record, stop, cancel, send, startOver };
}
