// Texts and values that more than one view shares.

// How long a removal can be undone (the HUD's cancel toast, the undoable removals).
export const UNDO_WINDOW_MS = 5000;

// The failure-sound row of the settings and setup views.
export const FAILURE_SOUND_LABEL = "Play a sound when a dictation fails";
export const FAILURE_SOUND_NOT_SAVED = "Sound setting not saved. Try again.";

// The microphone help page, a setting of the build.
export const MIC_HELP_URL: string = import.meta.env.VITE_BRINDOR_MIC_HELP_URL || "https://brindor.app/help/microphone";
