// The Dictionary tab with its slots filled: the Rivozuv review, invitation
// and profile, and the import and export menu.
//
// dictionary_rules: what the page accepts, the text keys, the lookup, search and the three orders,
// clean forms; EditPanel; slots (DictionarySlots: where the suggestions, the invitation, the
// profile popover and the import and export menu join the tab through a DictionaryHost).
// suggestions/ holds the pure rules (suggestion_rules: the document, groups and the visible filter;
// rivozuv_rules: the engine record, the invite gate, the local model, the profile limit, the
// packs), rivozuv_slots (the loads, the pending dismissal, adding, the invitation and the packs as
// one hook), SuggestionReview, ProfilePopover and RivozuvInviteDialog with turnOnRivozuv (the
// settings' Rivozuv pane reuses both). importExport/ holds import_rules (detection, the other
// applications' rows, the proposed rows and plan, the counts), csv (the two CSV texts, the
// turned-off merge, the folder name) and ImportExport (the menu, the detect and review panels, the
// export).
import { useMemo } from "preact/hooks";

import { DictionaryTab, type DictionaryTabProps } from "./DictionaryTab";
import { ImportExport } from "./importExport/ImportExport";
import { useRivozuvSlots } from "./suggestions/rivozuv_slots";
import type { DictionarySlots } from "./slots";

export function DictionaryPage(props: Omit<DictionaryTabProps, "slots">) {
  const rivozuv = useRivozuvSlots(props);
  const slots = useMemo<DictionarySlots>(
    () => ({ ...rivozuv, toolsAfter: (host) => <ImportExport host={host} /> }),
    [rivozuv],
  );
  return <DictionaryTab {...props} slots={slots} />;
}
