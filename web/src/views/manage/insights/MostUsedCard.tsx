// The Most Used card: words per application or kind of application, a week at a time.
import { useState } from "preact/hooks";

import { dayNumber, type DayKey } from "./calendar";
import type { Dictation } from "./dictations";
import { earliestWeekBack, usedRows, weekLabel, type UsedMode } from "./map_rules";

const SHORT_LIST = 6;

export function MostUsedCard({ dictations, capped, today }: { dictations: Dictation[] | null; capped: boolean; today: DayKey }) {
  const [mode, setMode] = useState<UsedMode>("apps");
  const [back, setBack] = useState(0);
  const [all, setAll] = useState(false);
  const todayDay = dayNumber(today) as number;
  const list = dictations ?? [];
  const earliest = earliestWeekBack(list, todayDay, capped);
  const week = Math.min(back, earliest);
  const rows = usedRows(list, todayDay, week, mode);
  const shown = all ? rows : rows.slice(0, SHORT_LIST);
  const switchMode = () => {
    setMode(mode === "apps" ? "categories" : "apps");
    setAll(false);
  };

  return (
    <section class="insights-card insights-used">
      <header class="insights-used-head">
        <h2 class="insights-card-title">Most Used</h2>
        <button type="button" class="role-link" onClick={switchMode}>
          {mode === "apps" ? "Show Categories" : "Show Apps"}
        </button>
      </header>
      <div class="insights-week">
        <button type="button" aria-label="Earlier week" disabled={week >= earliest} onClick={() => setBack(week + 1)}>
          ‹
        </button>
        <span class="insights-week-label">{weekLabel(week, todayDay)}</span>
        <button type="button" aria-label="Later week" disabled={week === 0} onClick={() => setBack(week - 1)}>
          ›
        </button>
      </div>
      {rows.length === 0 ? (
        <p class="insights-empty">Nothing dictated this week</p>
      ) : (
        <ul class="insights-used-rows">
          {shown.map((row) => (
            <li key={row.key} class={row.muted ? "insights-used-row is-muted" : "insights-used-row"} title={row.tooltip}>
              <span class="insights-used-label">{row.label}</span>
              <span class="insights-used-bar">
                <span style={{ width: `${row.width}%` }} />
              </span>
              <span class="insights-used-share">{row.share}</span>
            </li>
          ))}
        </ul>
      )}
      {rows.length > SHORT_LIST && (
        <button type="button" class="role-link insights-show-all" onClick={() => setAll(!all)}>
          {all ? "Show Less" : `Show All ${rows.length} ${mode === "apps" ? "Apps" : "Categories"}`}
        </button>
      )}
    </section>
  );
}
