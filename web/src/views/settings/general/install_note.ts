// The model to switch to once its download ends, kept in page storage so a
// reopened window still switches.
import { readStored, removeStored, writeStored } from "../../../frame/storage";

export const SWITCH_ON_INSTALL_KEY = "brindor.languagesNote.switchOnInstall";
export const DISMISSED_KEY = "brindor.languagesNote.dismissedFor";
const MAX_AGE_MS = 24 * 60 * 60 * 1000;

export interface InstallNote {
  key: string;
  at: number;
}

// The note, or null; a note that is malformed, from the future or older than
// a day is removed.
export function readInstallNote(now: number): InstallNote | null {
  const raw = readStored(SWITCH_ON_INSTALL_KEY);
  if (raw === null) return null;
  const note = parseNote(raw);
  if (!note || note.at > now || now - note.at > MAX_AGE_MS) {
    removeStored(SWITCH_ON_INSTALL_KEY);
    return null;
  }
  return note;
}

function parseNote(raw: string): InstallNote | null {
  try {
    const value: unknown = JSON.parse(raw);
    if (typeof value !== "object" || value === null) return null;
    const { key, at } = value as { key?: unknown; at?: unknown };
    if (typeof key !== "string" || !key || typeof at !== "number" || !Number.isFinite(at)) return null;
    return { key, at };
  } catch {
    return null;
  }
}

export function writeInstallNote(key: string, now: number): void {
  writeStored(SWITCH_ON_INSTALL_KEY, JSON.stringify({ key, at: now }));
}

export function clearInstallNote(): void {
  removeStored(SWITCH_ON_INSTALL_KEY);
}

export function dismissedLanguage(): string | null {
  return readStored(DISMISSED_KEY);
}

export function dismissLanguage(language: string): void {
  writeStored(DISMISSED_KEY, language);
}
