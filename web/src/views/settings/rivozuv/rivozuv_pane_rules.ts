// The Rivozuv pane's captions and the Run now rules.
import type { EngineRecord } from "../../manage/dictionary/suggestions/rivozuv_rules";

export function lastRunText(lastRunAt: string | null, now: Date): string | null {
  if (lastRunAt === null) return null;
  const at = Date.parse(lastRunAt);
  if (!Number.isFinite(at)) return null;
  const minutes = Math.floor(Math.max(0, now.getTime() - at) / 60_000);
  if (minutes < 1) return "Last run just now.";
  if (minutes < 60) return `Last run ${minutes} ${minutes === 1 ? "minute" : "minutes"} ago.`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `Last run ${hours} ${hours === 1 ? "hour" : "hours"} ago.`;
  const days = Math.floor(hours / 24);
  if (days === 1) return "Last run yesterday.";
  return `Last run ${days} days ago.`;
}

export function paneCaption(engine: EngineRecord, sizeText: string | null, now: Date): string {
  if (engine.engine === "cloud") {
    const first = "Learn your vocabulary while you are away";
    const last = lastRunText(engine.lastRunAt, now);
    return last ? `${first}. ${last.replace(/\.$/, "")}` : first;
  }
  const first = "Learn your vocabulary while your computer is plugged in and you are away";
  return sizeText ? `${first}. Turning this on downloads a local language model once, ${sizeText}` : first;
}

export interface RunNowInputs {
  on: boolean;
  running: boolean;
  dictating: boolean;
  engine: EngineRecord;
}

export function runNowDisabled({ on, running, dictating, engine }: RunNowInputs): boolean {
  if (!on || running || dictating) return true;
  return engine.engine === "cloud" && (engine.overCap || engine.nothingNew || engine.runNowLeft <= 0);
}

export function nothingNewShown(on: boolean, engine: EngineRecord): boolean {
  return engine.engine === "cloud" && on && engine.nothingNew && !engine.ranToday && !engine.overCap && engine.runNowLeft > 0;
}

export const runsLeftText = (n: number) => `${n} manual ${n === 1 ? "run" : "runs"} left this month`;

// A local run that a dictation stopped is no failure.
export const cancelledByDictation = (error: unknown) => {
  const t = typeof error === "string" ? error : JSON.stringify(error ?? "");
  return t.includes("cancelled_by_dictation") || t.includes("busy_dictating");
};
