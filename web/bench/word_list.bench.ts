// Each keystroke in the Dictionary composer filters and sorts the whole list.
import { bench, describe } from "vitest";

import { searchWords, sortWords, type WordRow } from "../src/views/manage/dictionary/dictionary_rules";

const WORDS: WordRow[] = Array.from({ length: 10_000 }, (_, i) => ({
  id: `w${i}`,
  text: `Term${i} ${["alpha", "beta", "gamma", "delta"][i % 4]}`,
  forms: [
    { id: `f${i}a`, text: `turm ${i}`, written: `Term${i}`, source: "typed" },
    { id: `f${i}b`, text: `tərm${i}`, written: `Term${i}`, source: "typed" },
  ],
  off: i % 17 === 0,
  addedAt: 1_700_000_000_000 + i * 1000,
  latestAdd: 1_700_000_000_000 + ((i * 7919) % 10_000) * 1000,
  rank: i % 5,
  hasTakes: false,
}));

const ctx = { movedAt: 1_700_000_005_000, addOrder: ["w:term1 beta", "p:turm 3"] };

describe("10,000 words with two forms each", () => {
  bench("no search, sort newest", () => {
    sortWords(searchWords(WORDS, ""), "newest", ctx);
  });
  bench("search 'ta' and sort newest", () => {
    sortWords(searchWords(WORDS, "ta"), "newest", ctx);
  });
  bench("search 'rm1' and sort A to Z", () => {
    sortWords(searchWords(WORDS, "rm1"), "az", ctx);
  });
});
