// The feedback card's state as a pure reducer: screens, the spoken take, the
// send phases and the seeded start line.
import type { ReportKind } from "./send_report";

export type Recorder = { state: "idle" } | { state: "starting" } | { state: "recording"; since: number } | { state: "transcribing" };
export type RecordError = "start" | "empty" | "transcribe" | null;
export type Phase =
  | { name: "editing" }
  | { name: "gathering" }
  | { name: "sending" }
  | { name: "failed" }
  | { name: "diagnosticsFailed" }
  | { name: "sent"; code: string }
  | { name: "saved" };

export interface FeedbackForm {
  screen: "choose" | "write";
  path: ReportKind | null;
  text: string;
  includeDiagnostics: boolean;
  recorder: Recorder;
  recordError: RecordError;
  phase: Phase;
  startLine: string | null;
}

export const INITIAL_FORM: FeedbackForm = {
  screen: "choose",
  path: null,
  text: "",
  includeDiagnostics: false,
  recorder: { state: "idle" },
  recordError: null,
  phase: { name: "editing" },
  startLine: null,
};

export const SPOKEN_LIMIT_MS = 120_000;

export const editable = (f: FeedbackForm) => ["editing", "failed", "diagnosticsFailed"].includes(f.phase.name);
export const done = (f: FeedbackForm) => f.phase.name === "sent" || f.phase.name === "saved";
export function canSend(f: FeedbackForm): boolean {
  const text = f.text.trim();
  return editable(f) && f.recorder.state === "idle" && f.path !== null && text !== "" && text !== (f.startLine ?? "").trim();
}

export type FormAction =
  | { type: "choose"; path: ReportKind }
  | { type: "back" }
  | { type: "text"; text: string }
  | { type: "diagnostics"; on: boolean }
  | { type: "recordStarting" }
  | { type: "recordStarted"; at: number }
  | { type: "recordStartFailed" }
  | { type: "transcribing" }
  | { type: "transcribed"; text: string }
  | { type: "transcribeFailed"; transcribe: boolean }
  | { type: "recordCancelled" }
  | { type: "phase"; phase: Phase }
  | { type: "reset" }
  | { type: "seed"; line: string };

function appendTake(text: string, take: string): string {
  const base = text.trimEnd();
  return base === "" ? take : `${base} ${take}`;
}

// The kind a seed line goes under; null while a send is under way.
function seedKind(f: FeedbackForm): ReportKind | null {
  if (done(f)) return "idea";
  if (!editable(f)) return null;
  return f.path !== null && f.text.trim() !== "" ? f.path : "idea";
}

function seed(f: FeedbackForm, line: string): FeedbackForm {
  const kind = seedKind(f);
  if (kind === null) return f;
  const start = done(f) ? INITIAL_FORM : f;
  const chosen = reduceForm(start, { type: "choose", path: kind });
  const wanted = line.trim();
  if (chosen.text.includes(wanted)) return chosen;
  const base = chosen.text.trimEnd();
  return { ...chosen, text: base === "" ? line : `${base}\n\n${line}`, startLine: line };
}

export function reduceForm(f: FeedbackForm, action: FormAction): FeedbackForm {
  switch (action.type) {
    case "choose":
      return { ...f, screen: "write", path: action.path, includeDiagnostics: action.path === f.path ? f.includeDiagnostics : false };
    case "back":
      return editable(f) && f.recorder.state === "idle" ? { ...f, screen: "choose" } : f;
    case "text":
      return editable(f) ? { ...f, text: action.text } : f;
    case "diagnostics":
      return editable(f) ? { ...f, includeDiagnostics: action.on } : f;
    case "recordStarting":
      return f.recorder.state === "idle" ? { ...f, recorder: { state: "starting" }, recordError: null } : f;
    case "recordStarted":
      return f.recorder.state === "starting" ? { ...f, recorder: { state: "recording", since: action.at } } : f;
    case "recordStartFailed":
      return f.recorder.state === "starting" ? { ...f, recorder: { state: "idle" }, recordError: "start" } : f;
    case "transcribing":
      return f.recorder.state === "recording" ? { ...f, recorder: { state: "transcribing" } } : f;
    case "transcribed": {
      const take = action.text.trim();
      const text = take !== "" && editable(f) ? appendTake(f.text, take) : f.text;
      return { ...f, text, recorder: { state: "idle" }, recordError: take === "" ? "empty" : null };
    }
    case "transcribeFailed":
      return { ...f, recorder: { state: "idle" }, recordError: action.transcribe ? "transcribe" : "empty" };
    case "recordCancelled":
      return { ...f, recorder: { state: "idle" } };
    case "phase":
      return { ...f, phase: action.phase };
    case "reset":
      return INITIAL_FORM;
    case "seed":
      return seed(f, action.line);
  }
}

// "m:ss" from whole seconds.
export function clockText(elapsedMs: number): string {
  const seconds = Math.max(0, Math.floor(elapsedMs / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}
