// The Dictation tab's heading rules: the greeting form, the name's
// normalisation and the two lifetime figures.
import { readStored, writeStored } from "../../../frame/storage";

export const GREETING_FORMS = ["timeOfDay", "welcomeBack", "readyWhenYouAre", "hello"] as const;
export type GreetingForm = (typeof GREETING_FORMS)[number];
export const LAST_FORM_KEY = "brindor.lastGreetingForm";
export const NAME_LIMIT = 40;
export const GREETING_RACE_MS = 1000;

// Never the form stored by the previous opening.
export function pickGreetingForm(random: number, stored: string | null): GreetingForm {
  const last = (GREETING_FORMS as readonly string[]).includes(stored ?? "") ? stored : null;
  const candidates = GREETING_FORMS.filter((form) => form !== last);
  const r = Math.min(Math.max(random, 0), 1 - Number.EPSILON);
  return candidates[Math.floor(r * candidates.length)];
}

export function chooseGreetingForm(random = Math.random()): GreetingForm {
  const form = pickGreetingForm(random, readStored(LAST_FORM_KEY));
  writeStored(LAST_FORM_KEY, form);
  return form;
}

export function greetingWords(form: GreetingForm, hour: number): string {
  switch (form) {
    case "timeOfDay":
      return hour < 12 ? "Good morning" : hour < 18 ? "Good afternoon" : "Good evening";
    case "welcomeBack":
      return "Welcome back";
    case "readyWhenYouAre":
      return "Ready when you are";
    case "hello":
      return "Hello";
  }
}

const SPACE_RUN = /[\t\n\v\f\r \u0085\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000]+/u;
const CONTROL = /[\u0000-\u001F\u007F-\u009F]/gu;
const TRAILING_SPACE = /[\t\n\v\f\r \u0085\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000]+$/u;

export function clampCodePoints(text: string, limit: number): string {
  const points = [...text];
  return points.length <= limit ? text : points.slice(0, limit).join("");
}

export function normaliseName(text: string): string {
  const parts = text
    .split(SPACE_RUN)
    .map((part) => part.replace(CONTROL, ""))
    .filter((part) => part !== "");
  return clampCodePoints(parts.join(" "), NAME_LIMIT).replace(TRAILING_SPACE, "");
}

export interface Figures {
  words: number | null;
  wpm: number | null;
}

function isNumber(value: unknown): value is number {
  return typeof value === "number";
}

export function homeFigures(stats: unknown): Figures {
  if (typeof stats !== "object" || stats === null) return { words: null, wpm: null };
  const s = stats as Record<string, unknown>;
  let words: number | null = null;
  if (isNumber(s.lifetime_words) && s.lifetime_words >= 0) words = s.lifetime_words;
  else if (Array.isArray(s.per_day)) {
    words = s.per_day.reduce<number>((sum, day) => {
      const w = typeof day === "object" && day !== null ? (day as Record<string, unknown>).words : undefined;
      return isNumber(w) && w > 0 ? sum + w : sum;
    }, 0);
  }
  const wpm = isNumber(s.wpm_7d) ? s.wpm_7d : isNumber(s.wpm_lifetime) ? s.wpm_lifetime : null;
  return { words, wpm };
}

export function formatWords(value: number): string {
  return Math.round(value).toLocaleString("en-US");
}

export function formatWpm(value: number): string {
  return Number.isFinite(value) ? String(Math.round(value)) : "0";
}
