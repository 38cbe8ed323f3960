import { bench, describe } from "vitest";

import { allRows, type Lists } from "../src/views/manage/dictation/history_rules";
import { wordDiff } from "../src/views/manage/dictation/transcript_rules";

const words = (n: number, prefix: string) => Array.from({ length: n }, (_, i) => `${prefix}${i % 37}word${i}`).join(" ");

// 1,414 × 1,414 tokens: the product just under the cap.
const capA = words(1414, "a");
const capB = words(1414, "b");

const spoken = Array.from({ length: 300 }, (_, i) => ["the", "quick", "brown", "fox", "jumps", "over", "lazy", "dogs"][i % 8]);
const before = spoken.join(" ");
const after = spoken.map((w, i) => (i % 17 === 0 ? w.toUpperCase() : i % 23 === 0 ? `${w}.` : w)).join(" ");

const NOW = 1_800_000_000;
const lists: Lists = {
  history: Array.from({ length: 500 }, (_, i) => ({ ts: NOW - i * 60, text: `entry ${i}`, session_id: `s${i}` })),
  archive: Array.from({ length: 500 }, (_, i) => ({ session_id: `s${i}`, versions: [{ text: `entry ${i}` }] })),
  pending: Array.from({ length: 250 }, (_, i) => ({ session_id: `p${i}`, captured_at: NOW - i * 30, duration_ms: 4000, error_code: "", expires_at: NOW + i * 100 })),
  cancelled: Array.from({ length: 250 }, (_, i) => ({ recording_id: `r${i}`, disposition: "cancelled", started_at: NOW - i * 45, duration_ms: 9000, expires_at: NOW + 5 })),
  failed: [],
};

describe("history list", () => {
  bench("the diff at the token cap", () => {
    wordDiff(capA, capB);
  });
  bench("a 300-word re-transcription", () => {
    wordDiff(before, after);
  });
  bench("the shown rows of 500 entries and 500 no-text rows", () => {
    allRows(lists, { now: NOW, forever: false, heldKey: "e-0-s0-0" });
  });
});
