// The streak card: titles, and the day-by-day map paged by weeks.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

import { dayNumber, keyOfDay, type DayKey } from "./calendar";
import { firstWordDay, type HomeStats } from "./card_rules";
import type { Dictation } from "./dictations";
import {
  cellLevel,
  cellTooltip,
  dictationsByDay,
  longestText,
  mapColumns,
  mapText,
  mapView,
  monthLabel,
  streakDays,
  streakTitle,
  wordsByDay,
} from "./map_rules";

const ROW_LABELS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];

function useMeasuredWidth(): [preact.RefObject<HTMLDivElement>, number | null] {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState<number | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setWidth(el.getBoundingClientRect().width);
    measure();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    observer?.observe(el);
    window.addEventListener("resize", measure);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", measure);
    };
  }, []);
  return [ref, width];
}

export function StreakCard({ stats, dictations, today }: { stats: HomeStats; dictations: Dictation[] | null; today: DayKey }) {
  const [mapRef, width] = useMeasuredWidth();
  const [page, setPage] = useState(0);
  const todayDay = dayNumber(today) as number;
  const words = wordsByDay(stats.per_day);
  const first = firstWordDay(stats.per_day);
  const view = mapView(mapColumns(width), first, todayDay, page);
  const shownPage = Math.min(page, view.pages - 1);
  useEffect(() => {
    if (page !== shownPage) setPage(shownPage);
  }, [page, shownPage]);
  const streak = streakDays(words, todayDay, stats.current_streak_days);
  const longest = longestText(stats.longest_streak_days);
  const byDay = dictationsByDay(dictations ?? []);
  const blank = (day: number) => first === null || day > todayDay || day < first;
  const firstInView = view.columns[0];
  const lastInView = view.columns[view.columns.length - 1] + 6;
  let active = 0;
  for (let day = firstInView; day <= lastInView; day++) if (!blank(day) && (words.get(day) ?? 0) > 0) active += 1;

  return (
    <section class="insights-card insights-streak">
      <header class="insights-streak-head">
        <h2 class="insights-card-title">{streakTitle(stats.current_streak_days)}</h2>
        {longest && <span class="insights-longest">{longest}</span>}
        <span class="insights-pager">
          <button type="button" aria-label="Earlier weeks" disabled={shownPage >= view.pages - 1} onClick={() => setPage(shownPage + 1)}>
            ‹
          </button>
          <button type="button" aria-label="Later weeks" disabled={shownPage === 0} onClick={() => setPage(shownPage - 1)}>
            ›
          </button>
        </span>
      </header>
      <div class="insights-map" ref={mapRef} role="img" aria-label={mapText(firstInView, lastInView, active)}>
        <div class="insights-map-rows" aria-hidden="true">
          {ROW_LABELS.map((label) => (
            <span key={label}>{label}</span>
          ))}
        </div>
        {view.columns.map((sunday, index) => (
          <div class="insights-map-column" key={sunday} aria-hidden="true">
            <span class="insights-month">{monthLabel(sunday, index)}</span>
            {ROW_LABELS.map((_, row) => {
              const day = sunday + row;
              if (blank(day)) return <span key={row} class="insights-cell insights-cell-blank" data-day={keyOfDay(day)} />;
              const count = words.get(day) ?? 0;
              const align = index < 3 ? "left" : index >= view.columns.length - 3 ? "right" : "centre";
              return (
                <span
                  key={row}
                  class={`insights-cell level-${cellLevel(count)}${day === todayDay ? " is-today" : ""}${streak.has(day) ? " in-streak" : ""}`}
                  data-day={keyOfDay(day)}
                  data-align={align}
                  title={cellTooltip(day, count, byDay)}
                />
              );
            })}
          </div>
        ))}
      </div>
      <div class="insights-legend" aria-hidden="true">
        <span>More</span>
        {[4, 3, 2, 1, 0].map((level) => (
          <span key={level} class={`insights-cell level-${level}`} />
        ))}
        <span>Less</span>
      </div>
    </section>
  );
}
