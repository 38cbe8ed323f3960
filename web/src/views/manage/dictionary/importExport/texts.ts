// The texts of the import and export menu and its panels.
export const IMPORT_TEXTS = {
  menu: "Import and export",
  importItem: "Import from another app",
  exportItem: "Export as .csv",
  detectTitle: "Import from another app",
  superwhisper: "Superwhisper",
  wispr: "Wispr Flow",
  import: "Import",
  chooseFile: "Choose the file",
  nothing: "Nothing to import",
  wisprUnreadable: "Could not read its dictionary",
  noneFound: "No dictionaries from other apps were found on this computer.",
  cancel: "Cancel",
  reviewTitle: "Import from {app}",
  segments: "What will be added",
  words: "Words",
  corrections: "Corrections",
  snippets: "Snippets",
  nothingLeft: "Nothing left here",
  leaveOut: "Leave out {label}",
  addN: "Add {n}",
  add: "Add",
  everythingThere: "Everything here is already in Brindor.",
  importFailed: "The import did not work. Try again.",
  exportFailed: "The export did not work. Try again.",
  updating: "Dictation is updating with your changes. This takes a few seconds.",
} as const;

export const SUPERWHISPER_PROBLEMS = {
  missing: "The Superwhisper settings file is not in its usual place in Documents.",
  denied: "The system did not allow Brindor to read your Documents folder.",
  unreadable: "Could not read the Superwhisper settings.",
  empty: "Nothing to import",
  file: "Could not read this file.",
  pickedEmpty: "This file has no words.",
} as const;

export type SuperwhisperProblem = keyof typeof SUPERWHISPER_PROBLEMS;

export const APP_NAMES = { wispr: "Wispr Flow", superwhisper: "Superwhisper" } as const;
