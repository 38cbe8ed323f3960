// The texts of the Help tab: the feedback form, the problems and their steps.
import type { ReportKind } from "./send_report";

// The support address is a setting of the build.
export const SUPPORT_EMAIL: string = import.meta.env.VITE_BRINDOR_SUPPORT_EMAIL || "support@brindor.app";

export const feedbackCopy = {
  question: "What do you want to tell us?",
  choices: { bug: "Something is not working", idea: "An idea or comment" } as Record<ReportKind, string>,
  back: "Back",
  heading: { bug: "Tell us what's happening", idea: "An idea or comment" } as Record<ReportKind, string>,
  lede: {
    bug: "Say what went wrong in your own words. A sentence or two is enough.",
    idea: "Tell us in your own words. A sentence or two is enough.",
  } as Record<ReportKind, string>,
  record: "Record",
  recordMore: "Record more",
  recordLabel: "Record your feedback",
  stop: "Stop",
  stopLabel: "Stop recording",
  transcribing: "Transcribing…",
  orType: "Or type in the box below.",
  recordErrors: {
    start: "Recording did not start. You can type in the box below instead.",
    empty: "No audio was recorded. Record again, or type in the box below.",
    transcribe: "Your recording could not be turned into text. Type in the box below instead.",
  },
  hintsCaption: "Things worth saying",
  hints: ["What were you trying to do?", "What happened instead?", "Which app were you dictating into?", "Did it work before?"],
  boxLabel: "Your feedback",
  placeholder: "Your words appear here. Edit them, or type instead.",
  diagnostics: "Include diagnostics",
  diagnosticsNote:
    "Version numbers, your settings, and a record of what the app did: when it started, what failed, which permissions it has. Nothing you dictated is included.",
  send: "Send",
  sending: "Sending…",
  gathering: "Gathering diagnostics…",
  failed: "The feedback did not send. Your text is still here.",
  tryAgain: "Try again",
  diagnosticsFailed: "Diagnostics could not be gathered. Send without them, or try again.",
  sendWithout: "Send without diagnostics",
  sent: "Feedback sent.",
  reference: "Reference code",
  copy: "Copy",
  copied: "Copied",
  followUp: `To follow up, email ${SUPPORT_EMAIL} with this code.`,
  saved: "Feedback saved.",
  savedLine: "It could not reach the Brindor team yet, so it stays on this computer. Brindor tries again the next time it opens.",
  sendMore: "Send more feedback",
};

export const helpCopy = {
  title: "Help",
  card: "Something wrong, or an idea? Tell us.",
  open: "Send feedback",
  close: "Close",
  problems: "Problems",
  notices: "Third-party notices",
};

export type StepAction =
  | "openSettings"
  | "openDictionary"
  | "openHistory"
  | "openModels"
  | "restartDictation"
  | "relaunch"
  | "reportBug";

export const STEP_BUTTONS: Readonly<Record<StepAction, string>> = {
  openSettings: "Open Settings",
  openDictionary: "Open Dictionary",
  openHistory: "Open History",
  openModels: "Open Models",
  restartDictation: "Restart Dictation",
  relaunch: "Relaunch Brindor",
  reportBug: "Send feedback",
};

export interface Step {
  text: string;
  action?: StepAction;
  pane?: string;
  // The support address follows the text.
  email?: boolean;
}

export interface Problem {
  id: string;
  title: string;
  steps: Step[];
}

export const helpProblems: readonly Problem[] = [
  {
    id: "hotkey",
    title: "Nothing happens when I press the hotkey",
    steps: [
      { text: "Check your hotkey in Settings, and pick another if a different app uses it.", action: "openSettings", pane: "shortcuts" },
      { text: "If dictation is not running, restart it.", action: "restartDictation" },
    ],
  },
  {
    id: "mic",
    title: "The microphone is not picked up",
    steps: [
      { text: "Brindor records from PulseAudio's input, so check in your desktop's sound settings that the microphone is not muted." },
      { text: "Choose your microphone in Settings.", action: "openSettings", pane: "sound.microphone" },
      { text: "If it is missing from the list, check that it is plugged in." },
    ],
  },
  {
    id: "slow",
    title: "Dictation is slow to start",
    steps: [
      { text: "In Settings, turn on Keep the model warm when plugged in.", action: "openSettings" },
      { text: "The first dictation after you open Brindor still takes a few seconds, and later ones are faster." },
    ],
  },
  {
    id: "words",
    title: "Brindor typed the wrong words",
    steps: [
      { text: "Add the word to your Dictionary, spelled the way you want it.", action: "openDictionary" },
      { text: "If one wrong word keeps coming back, add it with Correct a misspelling turned on." },
    ],
  },
  {
    id: "paste",
    title: "A transcript never pasted",
    steps: [
      { text: "Brindor keeps your last transcript until you quit, so press your paste hotkey to paste it." },
      { text: "Or copy it from History, if you keep transcripts on this computer.", action: "openHistory" },
      { text: "Password fields refuse pasted text on purpose, so type those by hand." },
    ],
  },
  {
    id: "place",
    title: "The text went to the wrong place",
    steps: [
      { text: "Brindor pastes wherever your cursor is when the text is ready, so stay in that field until it appears." },
      { text: "To paste it again, click where you want it and press your paste hotkey." },
      { text: "If an app pasted your old clipboard instead, raise Clipboard restore delay under Advanced in Settings.", action: "openSettings" },
    ],
  },
  {
    id: "perm",
    title: "Brindor asked for a permission again",
    steps: [
      { text: "Brindor reads the hotkey and pastes through the X server, so sign in to an X11 session, not one with Wayland alone." },
      { text: "Then quit and reopen Brindor.", action: "relaunch" },
    ],
  },
  {
    id: "model",
    title: "The dictation model will not download",
    steps: [
      { text: "Make sure your computer has several gigabytes of disk space available." },
      { text: "Check your internet connection." },
      { text: "Retry in Models, and the download picks up where it stopped.", action: "openModels" },
    ],
  },
  {
    id: "else",
    title: "Something else",
    steps: [
      { text: "Use Send feedback at the top of this page.", action: "reportBug" },
      { text: "Or write to us at", email: true },
    ],
  },
];

export const STEP_ERRORS = {
  restart: "Dictation could not restart. Try again.",
  relaunch: "Brindor could not relaunch itself. Choose Quit from the Brindor icon in the panel's tray, then open Brindor again.",
};
