// Where the vocabulary suggestions, the Rivozuv invitation, the profile
// popover and the import and export menu join the Dictionary tab. The tab
// draws nothing in a slot nobody fills.
import type { ComponentChildren } from "preact";

import type { WordRow } from "./dictionary_rules";

export interface DictionaryHost {
  active: boolean;
  readOnly: boolean;
  words: readonly WordRow[];
  searching: boolean;
  // The composer's trimmed text.
  search: string;
  // Asks dict_list again.
  reload: () => Promise<void>;
  // A term accepted in this visit: its key goes to the front of the accepted-term list.
  accept: (key: string) => void;
  acceptedTerms: readonly string[];
  setAcceptedTerms: (keys: readonly string[]) => void;
  focusComposer: () => void;
  // Only one panel of the tab is open at a time: the edit panel's state and its close.
  editing: boolean;
  closeEditPanel: () => void;
  // Marks fresh every listed word whose id is not among these.
  markFresh: (before: ReadonlySet<string>) => void;
  showNote: (text: string) => void;
}

export interface DictionarySlots {
  // Beside the sort menu: the profile button before it, the import and export button after it.
  toolsBefore?: (host: DictionaryHost) => ComponentChildren;
  toolsAfter?: (host: DictionaryHost) => ComponentChildren;
  // Under the title: the arrival button.
  arrival?: (host: DictionaryHost) => ComponentChildren;
  // Between the composer and the lists: the suggestion review.
  review?: (host: DictionaryHost) => ComponentChildren;
  // Whether a suggestion matches the search (the "No match" text waits for none).
  hasSuggestionMatch?: (search: string) => boolean;
  // Each refresh, after dict_list was asked.
  onRefresh?: () => void;
  // Command-F, before the composer takes the focus.
  onFind?: () => void;
}

export const NO_SLOTS: DictionarySlots = {};
