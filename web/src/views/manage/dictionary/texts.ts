// The Dictionary tab's texts.
export const TEXTS = {
  title: "Dictionary",
  info: "Names and terms Brindor should spell your way. It leans toward these spellings when it hears them, like a product name or a colleague's name. A correction (wrong form → right form) is applied every time it matches.",
  infoTip: "How the dictionary works",
  sortLabel: "Sort words",
  composer: "Add a word or search",
  hintAdd: "Add",
  hintOpen: "Open",
  hintTurnOn: "Turn on",
  correctTo: "Correct to…",
  addCorrection: "Add correction",
  cancel: "Cancel",
  yourWords: "Your words",
  turnedOff: "Turned off",
  turnedOffCount: "Turned off ({n})",
  heardAs: "heard as",
  turnOn: "Turn on",
  turnOnLabel: "Turn on {label}",
  deleteLabel: "Delete {label}",
  noMatch: "No match. Press Return to add.",
  noWords: "No words yet. Add a name or a term Brindor should spell your way.",
  editTitle: "Edit word",
  delete: "Delete",
  wordLabel: "Word",
  heardAsLabel: "Heard as",
  addForm: "Add a heard form",
  removeForm: "Remove {form}",
  turnOff: "Turn off",
  save: "Save",
  formOfOther: "Already a heard form of {word}.",
  typedFor: "You typed it for {written}. Remove it here, then add it again.",
  deleted: "{label} deleted",
  updating: "Dictation is updating with your changes. This takes a few seconds.",
  failure: "Could not update your words. Try again.",
} as const;

export const NOTE_MS = 6000;
export const FRESH_MS = 4000;
export const OFF_OPEN_KEY = "brindor.dictionaryOffOpen";
export const ADD_ORDER_KEY = "brindor.dictionaryAddOrder";
