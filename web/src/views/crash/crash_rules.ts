// The crash report's pure rules: the lenient payload reader, the summary
// lines, durations, the error details, and the error texts.

export interface Panic {
  message: string;
  location: string;
  thread: string;
  functions: string[];
  other_frames: number;
}

export interface CrashEvent {
  kind: string;
  day: string;
  uptime_s: number | null;
  panic: Panic | null;
}

export interface CrashReport {
  report_id: string;
  app_version: string;
  macos: string;
  arch: string;
  mac_model: string;
  memory_gb: number;
  events: CrashEvent[];
  log: string[];
  what_were_you_doing: string;
}

type Obj = Record<string, unknown>;

function isObject(value: unknown): value is Obj {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const number = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);
const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);

function toPanic(value: unknown): Panic | null {
  if (!isObject(value)) return null;
  return {
    message: text(value.message),
    location: text(value.location),
    thread: text(value.thread),
    functions: texts(value.functions),
    other_frames: number(value.other_frames) ?? 0,
  };
}

function toEvent(value: Obj): CrashEvent {
  return { kind: text(value.kind), day: text(value.day), uptime_s: number(value.uptime_s), panic: toPanic(value.panic) };
}

// A payload that is not a JSON object with a text `report_id` is no report.
export function parseReport(payload: unknown): CrashReport | null {
  if (typeof payload !== "string") return null;
  let raw: unknown;
  try {
    raw = JSON.parse(payload);
  } catch {
    return null;
  }
  if (!isObject(raw) || typeof raw.report_id !== "string") return null;
  return {
    report_id: raw.report_id,
    app_version: text(raw.app_version),
    macos: text(raw.macos),
    arch: text(raw.arch),
    mac_model: text(raw.mac_model),
    memory_gb: number(raw.memory_gb) ?? 0,
    events: Array.isArray(raw.events) ? raw.events.filter(isObject).map(toEvent) : [],
    log: texts(raw.log),
    what_were_you_doing: text(raw.what_were_you_doing),
  };
}

export function formatDuration(seconds: number): string {
  if (seconds < 0) return "Unknown";
  const whole = Math.floor(seconds);
  if (whole >= 3600) return `${Math.floor(whole / 3600)} h ${Math.floor((whole % 3600) / 60)} min`;
  if (whole >= 60) return `${Math.floor(whole / 60)} min ${whole % 60} s`;
  return `${whole} s`;
}

export function lastEvent(report: CrashReport): CrashEvent | null {
  return report.events.at(-1) ?? null;
}

export function timeSinceLaunch(event: CrashEvent | null): string {
  if (!event || event.uptime_s === null) return "Unknown";
  const shown = formatDuration(event.uptime_s);
  if (shown === "Unknown" || event.panic) return shown;
  return `at least ${shown}`;
}

export interface SummaryLine {
  label: string;
  value: string;
}

export function summaryLines(report: CrashReport, shortId: string): SummaryLine[] {
  const lines: SummaryLine[] = [{ label: "What happened", value: "Closed unexpectedly" }];
  if (report.events.length > 1) lines.push({ label: "Unexpected closes", value: String(report.events.length) });
  lines.push({ label: "App version", value: report.app_version || "Unknown" });
  lines.push({ label: "System", value: [report.macos, report.arch].filter(Boolean).join(", ") || "Unknown" });
  const memory = report.memory_gb > 0 ? `${report.memory_gb} GB` : "Unknown";
  lines.push({ label: "Computer", value: [report.mac_model, memory].filter(Boolean).join(", ") });
  lines.push({ label: "Time since launch", value: timeSinceLaunch(lastEvent(report)) });
  lines.push({ label: "Report ID", value: shortId });
  if (report.what_were_you_doing) lines.push({ label: "What you were doing", value: report.what_were_you_doing });
  return lines;
}

export function functionsLine(panic: Panic): string {
  const joined = panic.functions.join(", ");
  return panic.other_frames > 0 ? `${joined} and ${panic.other_frames} more` : joined;
}

export function logSummary(count: number): string {
  return count === 1 ? "Show the last log line" : `Show the last ${count} log lines`;
}

export const CRASH_TEXTS = {
  missing: "This report is no longer available.",
  notSent: "The report was not sent. It is kept on your computer.",
  failed: "Something went wrong. Try again in a moment.",
};

export function errorText(error: unknown): string {
  const word = typeof error === "string" ? error : isObject(error) && typeof error.error === "string" ? error.error : "";
  if (word === "no_report") return CRASH_TEXTS.missing;
  if (word === "not_sent" || word === "not_allowed") return CRASH_TEXTS.notSent;
  return CRASH_TEXTS.failed;
}

// Replaces each {word} with its value; a placeholder without one stays.
export function fill(template: string, values: Record<string, string | number>): string {
  return template.replace(/\{(\w+)\}/g, (whole, name: string) => (name in values ? String(values[name]) : whole));
}
