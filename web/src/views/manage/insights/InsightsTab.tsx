// The Insights tab: six cards computed here from the statistics and the
// newest history; nothing is stored by the system for it.
//
// Pure modules: calendar (local dates as day numbers), dictations (history entries joined per
// recording), categories (the 13 kinds by identifier and prefix in lower case), card_rules (the
// four top cards), map_rules (the heat map, Most Used and the unknown-apps record); use_insights
// feeds the tab.
import type { ComponentChildren } from "preact";

import { shortHotkey } from "../../../texts/hotkey";
import { Keycap } from "../../../texts/keycap";
import { InfoIcon } from "../models/icons";
import { todayKey } from "./calendar";
import {
  fixCounts,
  formatCount,
  formatMillions,
  lastMonthChip,
  speedLabel,
  speedValue,
  timeSaved,
  typingShare,
  wordsChip,
  type HomeStats,
} from "./card_rules";
import type { Dictation } from "./dictations";
import { MostUsedCard } from "./MostUsedCard";
import { StreakCard } from "./StreakCard";
import { useInsights } from "./use_insights";
import "./insights.css";

const GAUGE_RADIUS = 42;

function Info({ label, lines }: { label: string; lines: string[] }) {
  return (
    <button type="button" class="role-icon insights-info" aria-label={label} title={lines.join("\n")}>
      <InfoIcon />
    </button>
  );
}

function Card({ name, children }: { name: string; children: ComponentChildren }) {
  return <section class={`insights-card insights-${name}`}>{children}</section>;
}

function Loading() {
  return (
    <div class="insights" role="status" aria-label="Loading your insights" aria-busy="true">
      <h1 class="page-title">Insights</h1>
      <div class="insights-row insights-row-four">
        {[0, 1, 2, 3].map((i) => (
          <div key={i} class="insights-card insights-skeleton" />
        ))}
      </div>
      <div class="insights-row insights-row-two">
        {[0, 1].map((i) => (
          <div key={i} class="insights-card insights-skeleton insights-skeleton-tall" />
        ))}
      </div>
    </div>
  );
}

function Welcome({ hotkey }: { hotkey: string }) {
  const face = shortHotkey(hotkey);
  return (
    <div class="insights">
      <section class="insights-card insights-welcome">
        <svg class="insights-mic" viewBox="0 0 24 24" aria-hidden="true">
          <rect x="9" y="3" width="6" height="11" rx="3" />
          <path d="M5 11a7 7 0 0 0 14 0M12 18v3" fill="none" />
        </svg>
        <h1 class="insights-welcome-title">Welcome to Brindor</h1>
        <p class="insights-welcome-line">
          Press{" "}
          {face === "" ? "your hotkey" : <Keycap text={face} />}{" "}
          anywhere and start talking. Your words, pace, and streak will show up here.
        </p>
      </section>
    </div>
  );
}

function SpeedCard({ wpm }: { wpm: number }) {
  const label = speedLabel(wpm);
  const share = typingShare(wpm);
  const length = Math.PI * GAUGE_RADIUS;
  return (
    <Card name="speed">
      <div class="insights-card-head">
        <span class="insights-card-name">Words per minute</span>
        <Info label="About words per minute" lines={["Compared to global typing speeds"]} />
      </div>
      <div class="insights-value">{formatCount(wpm)}</div>
      <figure class="insights-gauge" role="img" aria-label={label ?? "No speed yet"}>
        <svg viewBox="0 0 100 56" aria-hidden="true">
          <path class="insights-gauge-track" d="M 8 50 A 42 42 0 0 1 92 50" />
          <path
            class="insights-gauge-fill"
            d="M 8 50 A 42 42 0 0 1 92 50"
            stroke-dasharray={`${share * length} ${length}`}
          />
        </svg>
        {label && (
          <figcaption class="insights-gauge-label">
            Top <b>{label.slice("Top ".length)}</b>
          </figcaption>
        )}
      </figure>
    </Card>
  );
}

function FixesCard({ dictations }: { dictations: Dictation[] | null }) {
  const counts = fixCounts(dictations);
  return (
    <Card name="fixes">
      <div class="insights-card-head">
        <span class="insights-card-name">Fixes made by Brindor</span>
      </div>
      <div class="insights-value">{formatMillions(counts.total)}</div>
      {counts.total > 0 && (
        <ul class="insights-fix-lines">
          <li>
            {formatMillions(counts.words)} words corrected
            <Info label="About words corrected" lines={['Filler words like "um" and other corrections']} />
          </li>
          <li>
            {formatMillions(counts.dictionary)} dictionary fixes
            <Info label="About dictionary fixes" lines={["Corrections from your snippets and dictionary"]} />
          </li>
        </ul>
      )}
    </Card>
  );
}

function SavedCard({ stats, today }: { stats: HomeStats; today: string }) {
  const saved = timeSaved(stats);
  const chip = lastMonthChip(stats, today);
  return (
    <Card name="saved">
      <div class="insights-card-head">
        <span class="insights-card-name">{saved.label}</span>
        <Info
          label={saved.info}
          lines={["Time saved = (words dictated ÷ 40 words per minute) − speaking time", "Speaking time is the full length of each recording"]}
        />
      </div>
      <div class="insights-value">{saved.value}</div>
      {chip && <span class="insights-chip">{chip}</span>}
    </Card>
  );
}

function WordsCard({ stats, today }: { stats: HomeStats; today: string }) {
  const chip = wordsChip(stats, today);
  return (
    <Card name="words">
      <div class="insights-card-head">
        <span class="insights-card-name">Total words dictated</span>
      </div>
      <div class="insights-value">{formatCount(stats.lifetime_words ?? 0)}</div>
      {chip && (
        <span class={`insights-chip is-${chip.direction}`} title={chip.tooltip}>
          {chip.arrow} {chip.text}
        </span>
      )}
    </Card>
  );
}

export function InsightsTab({ active }: { active: boolean }) {
  const { hotkey, stats, dictations, capped } = useInsights(active);
  if (stats === null) return <Loading />;
  if ((stats.lifetime_dictations ?? 0) === 0) return <Welcome hotkey={hotkey} />;
  const today = todayKey();
  return (
    <div class="insights">
      <h1 class="page-title">Insights</h1>
      <div class="insights-row insights-row-four">
        <SpeedCard wpm={speedValue(dictations, stats)} />
        <FixesCard dictations={dictations} />
        <SavedCard stats={stats} today={today} />
        <WordsCard stats={stats} today={today} />
      </div>
      <div class="insights-row insights-row-two">
        <StreakCard stats={stats} dictations={dictations} today={today} />
        <MostUsedCard dictations={dictations} capped={capped} today={today} />
      </div>
    </div>
  );
}
