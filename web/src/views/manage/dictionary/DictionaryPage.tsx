// The Dictionary tab with its slots filled: the Rivozuv review, invitation
// and profile, and the import and export menu.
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
