// Each scroll of a long meeting transcript recomputes which rows are drawn.
import { bench, describe } from "vitest";

import { rowBasis, rowHeights, rowKey, rowOffsets, rowWindow, type Segment } from "../src/views/manage/meetings/page/page_rules";

const ROWS: Segment[] = Array.from({ length: 10_000 }, (_, i) => ({
  id: `seg_${i}`,
  stream: i % 2 ? "output" : "input",
  speaker: null,
  start_ms: i * 3_000,
  end_ms: i * 3_000 + 2_800,
  text: "word ".repeat(5 + (i % 40)).trim(),
  words: [],
  hidden: null,
}));

// Half the rows measured, as after scrolling through half the meeting.
const MEASURED = new Map(ROWS.filter((_, i) => i % 2 === 0).map((row, i) => [rowKey(row), 40 + (i % 30)]));

const BASIS = rowBasis(ROWS);
let scrollTop = 0;

describe("10,000 transcript rows", () => {
  bench("one scroll: heights, offsets and the drawn window", () => {
    const offsets = rowOffsets(rowHeights(BASIS, MEASURED));
    scrollTop = (scrollTop + 977) % offsets[offsets.length - 1];
    rowWindow(offsets, scrollTop, 800);
  });
  const offsets = rowOffsets(rowHeights(BASIS, MEASURED));
  bench("one scroll with the offsets kept", () => {
    scrollTop = (scrollTop + 977) % offsets[offsets.length - 1];
    rowWindow(offsets, scrollTop, 800);
  });
});
