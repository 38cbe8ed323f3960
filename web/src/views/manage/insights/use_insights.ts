// The three reads of the Insights tab: at mount, on becoming active, on the
// window's focus and on each transcript while active. A failed read keeps
// what was shown.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";

import { readStored, writeStored } from "../../../frame/storage";
import { callCommand, listenPayload } from "../../../frame/commands";
import { currentWindow } from "../../../frame/current_window";
import { parseStats, type HomeStats } from "./card_rules";
import { groupDictations, type Dictation } from "./dictations";
import { UNKNOWN_APPS_KEY, recordUnknownApps, type UnknownApps } from "./map_rules";

export const HISTORY_LIMIT = 2000;
export const TRANSCRIPT_EVENT = "transcript";

export interface InsightsData {
  hotkey: string;
  stats: HomeStats | null;
  dictations: Dictation[] | null;
  capped: boolean;
}

function readUnknownApps(): UnknownApps {
  try {
    const parsed: unknown = JSON.parse(readStored(UNKNOWN_APPS_KEY) ?? "{}");
    return typeof parsed === "object" && parsed !== null && !Array.isArray(parsed) ? (parsed as UnknownApps) : {};
  } catch {
    return {};
  }
}

function noteUnknownApps(dictations: readonly Dictation[]) {
  const before = readUnknownApps();
  const after = recordUnknownApps(before, dictations);
  if (Object.keys(after).length !== Object.keys(before).length) writeStored(UNKNOWN_APPS_KEY, JSON.stringify(after));
}

export function useInsights(active: boolean): InsightsData {
  const [hotkey, setHotkey] = useState("");
  const [stats, setStats] = useState<HomeStats | null>(null);
  const [history, setHistory] = useState<{ dictations: Dictation[]; capped: boolean } | null>(null);
  const activeRef = useRef(active);
  activeRef.current = active;

  const load = useCallback(() => {
    callCommand<unknown>("get_hotkey").then(
      (text) => typeof text === "string" && setHotkey(text),
      () => {},
    );
    callCommand<unknown>("get_home_stats").then(
      (reply) => {
        const parsed = parseStats(reply);
        if (parsed) setStats(parsed);
      },
      () => {},
    );
    callCommand<unknown>("list_history", { limit: HISTORY_LIMIT }).then(
      (reply) => {
        if (!Array.isArray(reply)) return;
        const dictations = groupDictations(reply);
        noteUnknownApps(dictations);
        setHistory({ dictations, capped: reply.length >= HISTORY_LIMIT });
      },
      () => {},
    );
  }, []);

  useEffect(() => {
    const stops = [
      listenPayload(TRANSCRIPT_EVENT, () => activeRef.current && load()),
      currentWindow.onFocusChanged((focused) => focused && activeRef.current && load()),
    ];
    return () => stops.forEach((stop) => stop());
  }, [load]);

  // At mount, and each time the tab becomes active.
  const wasActive = useRef<boolean | null>(null);
  useEffect(() => {
    if (wasActive.current === null || (active && !wasActive.current)) load();
    wasActive.current = active;
  }, [active, load]);

  return { hotkey, stats, dictations: history?.dictations ?? null, capped: history?.capped ?? false };
}
