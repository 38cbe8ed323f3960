// The model families, the languages each detects on its own, and the
// suggestion of the other family when the system's language needs it.
import type { CatalogModel } from "../settings_store";

export type Family = "parakeet" | "qwen3";

export const FAMILY_NAMES: Record<Family, string> = { parakeet: "Parakeet", qwen3: "Qwen3-ASR" };

// The catalog entry each family's suggestion switches to.
export const SUGGESTED_MODEL: Record<Family, string> = {
  parakeet: "parakeet-tdt-0.6b-v3-8bit",
  qwen3: "qwen3-asr-1.7b-8bit",
};

export const FAMILY_LANGUAGES: Record<Family, readonly string[]> = {
  parakeet: [
    "bg", "hr", "cs", "da", "nl", "en", "et", "fi", "fr", "de", "el", "hu", "it", "lv", "lt", "mt", "pl", "pt", "ro",
    "sk", "sl", "es", "sv", "ru", "uk",
  ],
  qwen3: [
    "zh", "en", "yue", "ar", "de", "fr", "es", "pt", "id", "it", "ko", "ru", "th", "vi", "ja", "tr", "hi", "ms", "nl",
    "sv", "da", "fi", "pl", "cs", "fil", "fa", "el", "hu", "mk", "ro",
  ],
};

export const OWN_NAMES: Record<string, string> = {
  en: "English", de: "Deutsch", fr: "Français", es: "Español", pt: "Português", it: "Italiano", ru: "Русский",
  nl: "Nederlands", sv: "Svenska", da: "Dansk", fi: "Suomi", pl: "Polski", cs: "Čeština", el: "Ελληνικά",
  hu: "Magyar", ro: "Română", bg: "Български", hr: "Hrvatski", et: "Eesti", lv: "Latviešu", lt: "Lietuvių",
  mt: "Malti", sk: "Slovenčina", sl: "Slovenščina", uk: "Українська", zh: "中文", yue: "粵語", ar: "العربية",
  id: "Bahasa Indonesia", ko: "한국어", th: "ไทย", vi: "Tiếng Việt", ja: "日本語", tr: "Türkçe", hi: "हिन्दी",
  ms: "Bahasa Melayu", fil: "Filipino", fa: "فارسی", mk: "Македонски",
};

export function familyOf(key: string): Family | null {
  if (key.startsWith("parakeet-")) return "parakeet";
  if (key.startsWith("qwen3-asr-")) return "qwen3";
  return null;
}

// The system's language as a code the families use, or null when it names none.
export function systemLanguage(preferred: string | undefined | null): string | null {
  if (!preferred) return null;
  const code = preferred.split(/[-_]/, 1)[0].toLowerCase();
  if (!/^[a-z]{2,3}$/.test(code)) return null;
  if (code === "tl") return "fil";
  if (code === "nb" || code === "nn" || code === "no") return null;
  return code;
}

function codePointOrder(a: string, b: string): number {
  const x = Array.from(a);
  const y = Array.from(b);
  for (let i = 0; i < Math.min(x.length, y.length); i++) {
    const d = (x[i].codePointAt(0) ?? 0) - (y[i].codePointAt(0) ?? 0);
    if (d !== 0) return d;
  }
  return x.length - y.length;
}

const sortKey = (name: string) => name.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();
const isLatin = (name: string) => /^\P{L}*\p{Script=Latin}/u.test(name);

// Latin-script names first, then the rest; each group without accents, lower-cased, by code point.
export function sortLanguageNames(names: readonly string[]): string[] {
  return [...names].sort((a, b) => {
    const group = Number(!isLatin(a)) - Number(!isLatin(b));
    return group !== 0 ? group : codePointOrder(sortKey(a), sortKey(b));
  });
}

export function languageNames(family: Family): string[] {
  return sortLanguageNames(FAMILY_LANGUAGES[family].map((code) => OWN_NAMES[code] ?? code));
}

// The names in three columns, filled top to bottom.
export function languageColumns(names: readonly string[]): string[][] {
  const rows = Math.ceil(names.length / 3);
  return [0, 1, 2].map((column) => names.slice(column * rows, (column + 1) * rows));
}

export interface Suggestion {
  language: string;
  target: Family;
  model: CatalogModel;
}

export interface SuggestionFacts {
  active: CatalogModel | null;
  language: string | null;
  catalog: readonly CatalogModel[];
  cloud: boolean;
  dismissedFor: string | null;
}

// The other family, when the active model's family cannot hear the system's
// language and the other's can, and the user has not dismissed it.
export function suggestionFor(facts: SuggestionFacts): Suggestion | null {
  const { active, language } = facts;
  if (facts.cloud || !active || !language || facts.dismissedFor === language) return null;
  const family = familyOf(active.key);
  if (!family) return null;
  const target: Family = family === "parakeet" ? "qwen3" : "parakeet";
  const heardByTarget = FAMILY_LANGUAGES[target].includes(language);
  if (FAMILY_LANGUAGES[family].includes(language) || !heardByTarget) return null;
  const model = facts.catalog.find((m) => m.key === SUGGESTED_MODEL[target]);
  return model ? { language, target, model } : null;
}
