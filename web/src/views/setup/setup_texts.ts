// The setup window's texts.
import type { FailureKind } from "./setup_rules";

export const SETUP_TEXTS = {
  welcomeHeading: "Welcome to Brindor",
  tagline: "A wicked fast dictation app that learns your lingo",
  getStarted: "Get started",
  privacyHeading: "Privacy Notice & Data Use",
  notice:
    "Transcription runs on your computer, and your audio recordings never leave it. Your transcripts are saved on this computer, so avoid dictating passwords or anything you wouldn't save in a word document. Transcripts can be wrong, so always verify what gets pasted.",
  consent:
    "Yes, I agree to help improve Brindor by sharing my usage and performance data. I understand I can choose to opt out later whenever I want via my settings.",
  termsNotSaved: "Terms acceptance not saved. Try again.",
  continue: "Continue",
  permissionsHeading: "Permissions",
  allowed: "Allowed",
  allow: "Allow",
  micCheckFailed: "Brindor couldn't check microphone access. Try again.",
  micRequestFailed: "Brindor couldn't request microphone access. Check in your desktop's sound settings that PulseAudio has an input, then try again.",
  axRequestFailed: "Brindor couldn't request Accessibility access. It pastes through the X server, so sign in to an X11 session, then try again.",
  inputNotSaved: "Your microphone choice could not be saved. Try again.",
  sameAsSystem: "Same as system",
  tryItHeading: "Try it",
  holdHint: "You can let go. A tap is enough",
  wentToApp: "Your words went to another app. Click in the box and try again",
  wentToWindow: "Click in the box and try again",
  placeholder: "Sounds good to me. Let's talk after lunch.",
  afterLanding: "It works the same in every app, wherever your cursor is.",
  wrongPlace: "Words went to the wrong place?",
  skip: "Skip for now",
  almostReady: "Almost ready",
  downloadingBody:
    "Your dictation model is still downloading. This usually takes a few minutes on a typical connection. You can wait here and try dictation the moment it lands, or skip ahead and try it in any app once it is ready.",
  preparingBody: "Dictation is getting ready. This takes a few seconds.",
  loadingBody: "Your dictation model is loading. This takes a few seconds.",
  retry: "Retry",
  retryDownload: "Retry download",
  modelsFailed:
    "Models did not load. Try again. If it keeps failing, choose Help, then Restart Dictation, from the Brindor icon in the panel's tray.",
  modelNotLoaded: "Your dictation model could not be loaded.",
  changeHotkey: "Change hotkey",
  notWorking: "Not working?",
  fnNotWorking: " not working?",
  chooserHeading: "Your hotkey",
  chooserLede: "Pick the key you tap to start and stop dictating",
  cancel: "Cancel",
  useThisKey: "Use this key",
  hotkeyNotSaved: "Your hotkey could not be saved. Try again.",
  repromptHeading: "Updated terms",
  repromptLede: "We've updated the terms. Please review and agree to keep using Brindor.",
  readTerms: "Read the full terms",
  hideTerms: "Hide the full terms",
  repromptContinue: "Continue →",
  previous: "Previous",
} as const;

export const WELCOME_ROWS: readonly { icon: string; lead: string; detail: string }[] = [
  { icon: "microphone", lead: "Speak anywhere you type", detail: "Press a key, talk, and your words appear where you're typing." },
  { icon: "lock", lead: "Runs on your computer", detail: "Your audio recordings are transcribed locally and never leave your computer." },
  {
    icon: "document",
    lead: "Teach it your words once",
    detail: "Add names, jargon and snippets, and Brindor uses them in your editor, chat, terminal and every other app.",
  },
  {
    icon: "moon",
    lead: "Gets better over time",
    detail: "Turn on Rivozuv in Settings. It finds the words Brindor gets wrong and suggests new ones for your Dictionary.",
  },
];

export const PERMISSION_ROWS = {
  microphone: { title: "Microphone", detail: "This allows Brindor to hear what you are saying" },
  accessibility: { title: "Accessibility", detail: "This allows Brindor to paste at your cursor" },
  systemAudio: { title: "System audio", detail: "Lets Brindor record your meetings" },
} as const;

// What a refused row says instead of a button: this desktop has no per-application pane to send anyone to.
export const PERMISSION_REFUSED = {
  microphone: "Brindor records from PulseAudio's input. Check in your desktop's sound settings that it is not muted.",
  accessibility:
    "Brindor reads the hotkey and pastes through the X server, and this session has none. Sign in to an X11 session, then open Brindor again.",
} as const;

export const FAILURE_BODIES: Readonly<Record<FailureKind, string>> = {
  network:
    "Brindor could not reach the download server. Check your connection and try again, or skip and download the model later from the Models tab.",
  download: "The model download did not finish. Try again, or skip and download the model later from the Models tab.",
  service: "Your dictation model could not be prepared. Try again, or skip and set it up later from the Models tab.",
};
