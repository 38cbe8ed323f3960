// The Snippets tab's texts.
export const TEXTS = {
  title: "Snippets",
  intro: "Say a phrase and Brindor inserts its full text.",
  searchLabel: "Search snippets",
  searchTip: "Search snippets (Ctrl+F)",
  searchPlaceholder: "Search snippets",
  sortLabel: "Sort snippets",
  youSay: "You say",
  inserts: "Brindor inserts",
  addRow: "Add a snippet",
  addButton: "Add snippet",
  save: "Save",
  cancel: "Cancel",
  delete: "Delete",
  placeholder: "The text Brindor inserts",
  deleteLabel: "Delete {phrase}",
  phraseHint: "Pick a phrase you would not say by accident.",
  duplicate: "You already have a snippet for this phrase.",
  longWarning: "This snippet is very long. Check that you did not paste a whole document by accident.",
  goBack: "Go back",
  saveAnyway: "Save anyway",
  empty: "No snippets yet. Add a phrase and the text Brindor should insert for it.",
  tip: "Tip: a good snippet is often an address, a prompt you keep giving AI, or a template.",
  noMatch: "No snippets match “{query}”.",
  updating: "Dictation is updating with your changes. This takes a few seconds.",
  notSaved: "Your snippet was not saved.",
  deleted: "{label} deleted",
} as const;

export const NOTE_MS = 6000;
// The phrase field's own limit, in UTF-16 code units.
export const PHRASE_MAX = 80;
