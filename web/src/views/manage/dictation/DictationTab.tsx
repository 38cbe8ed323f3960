// The Dictation tab: the greeting with the editable name, the lifetime
// figures, the developer suggestion count or the welcome card, and the
// history list below.
//
// HistoryList holds the seven replies, the one held delete (carried out by its timer, the next
// delete, any flash, the window's held close and unmount), playback by generation, retry, export
// and search. Pure rules: greeting, history_rules (rows, keys, hold records, days left and the next
// change, refusal and reason texts), transcript_rules (marks in UTF-16 offsets, the capped word
// difference, the feedback note within 20,480 bytes), suggestion_count; TranscriptParts draws
// marks, the change popover, feedback, labels and versions. The real-window test is
// tests/e2e/dictation_tab_window_test.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";

import { callCommand } from "../../../frame/commands";
import { currentWindow } from "../../../frame/current_window";
import { shortHotkey, tapVerb } from "../../../texts/hotkey";
import { Keycap } from "../../../texts/keycap";
import {
  GREETING_RACE_MS,
  NAME_LIMIT,
  chooseGreetingForm,
  clampCodePoints,
  formatWords,
  formatWpm,
  greetingWords,
  homeFigures,
  normaliseName,
  type GreetingForm,
} from "./greeting";
import { HistoryList } from "./HistoryList";
import { InfoIcon, MicIcon } from "./icons";
import { countSuggestions } from "./suggestion_count";
import "./dictation.css";

export const NAME_NOT_SAVED = "Name not saved. Try again.";
const RIVOZUV_INFO =
  "Rivozuv reads your recent dictations and suggests words Brindor keeps getting wrong. When it knows what you do, it can tell a drug or product name from a mishearing; several hats are fine.";

export interface DictationTabProps {
  active: boolean;
  devBuild: boolean;
  vocabNonce: number;
  showDictionary: () => void;
}

const asText = (v: unknown) => (typeof v === "string" ? v : "");
const greetName = (v: unknown) => (typeof v === "string" && v.trim() !== "" ? v.trim() : null);

// undefined: not settled yet; null: no name.
function useNames() {
  const [greeting, setGreeting] = useState<string | null | undefined>(undefined);
  const [display, setDisplay] = useState("");
  const lookup = useRef(0);

  useEffect(() => {
    const mine = ++lookup.current;
    const t0 = Math.max(0, Math.round(performance.now()));
    let settled = false;
    const settle = (name: string | null) => {
      if (settled) return;
      settled = true;
      setGreeting(name);
    };
    const timer = setTimeout(() => settle(null), GREETING_RACE_MS);
    const log = () => {
      const ms = Math.max(0, Math.round(performance.now() - t0));
      callCommand("log_greeting_lookup", { ms, sinceLoadMs: t0, late: ms >= GREETING_RACE_MS }).catch(() => {});
    };
    callCommand("get_greeting_name").then(
      (reply) => {
        clearTimeout(timer);
        if (mine === lookup.current) settle(greetName(reply));
        log();
      },
      () => {
        clearTimeout(timer);
        settle(null);
        log();
      },
    );
    callCommand("get_display_name").then(
      (reply) => mine === lookup.current && setDisplay(asText(reply)),
      () => {},
    );
    return () => clearTimeout(timer);
  }, []);

  const askAgain = useCallback(() => {
    const mine = ++lookup.current;
    callCommand("get_greeting_name").then(
      (reply) => mine === lookup.current && setGreeting(greetName(reply)),
      () => {},
    );
    callCommand("get_display_name").then(
      (reply) => mine === lookup.current && setDisplay(asText(reply)),
      () => {},
    );
  }, []);
  return { greeting, setGreeting, display, setDisplay, askAgain, lookup };
}

function NameEditor({
  initial,
  shown,
  onDone,
}: {
  initial: string;
  shown: string;
  onDone: (saved: string | null, refocus: boolean) => void;
}) {
  const [text, setText] = useState(initial);
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState(false);
  const input = useRef<HTMLInputElement | null>(null);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);

  const save = () => {
    if (saving) return;
    const name = normaliseName(text);
    if (name === shown) return onDone(null, true);
    setSaving(true);
    setFailed(false);
    callCommand<unknown>("set_display_name", { name }).then(
      (answer) => onDone(typeof answer === "string" ? answer : name, true),
      () => {
        setSaving(false);
        setFailed(true);
      },
    );
  };

  return (
    <>
      <input
        ref={input}
        class="home-name-input"
        placeholder="Your name"
        aria-label="Your name"
        spellcheck={false}
        autocomplete="off"
        value={text}
        onInput={(e) => {
          const el = e.target as HTMLInputElement;
          if ((e as InputEvent).isComposing) return setText(el.value);
          const kept = clampCodePoints(el.value, NAME_LIMIT);
          if (kept !== el.value) el.value = kept;
          setText(kept);
        }}
        onKeyDown={(e) => {
          if (e.isComposing) return;
          if (e.key === "Enter") {
            e.preventDefault();
            save();
          } else if (e.key === "Escape") {
            e.preventDefault();
            onDone(null, true);
          }
        }}
        onBlur={() => !saving && onDone(null, false)}
      />
      {failed && (
        <span class="home-name-error" role="alert">
          {NAME_NOT_SAVED}
        </span>
      )}
    </>
  );
}

export function DictationTab({ active, devBuild, vocabNonce, showDictionary }: DictationTabProps) {
  const [form] = useState<GreetingForm>(() => chooseGreetingForm());
  const [hotkey, setHotkey] = useState("");
  const [stats, setStats] = useState<unknown>(null);
  const [labeling, setLabeling] = useState(false);
  const [suggestions, setSuggestions] = useState(0);
  const [editing, setEditing] = useState(false);
  const names = useNames();
  const nameButton = useRef<HTMLButtonElement | null>(null);
  const activeRef = useRef(active);
  activeRef.current = active;

  const count = useCallback(() => {
    if (!devBuild) return;
    Promise.all([
      callCommand("get_vocab_suggestions").catch(() => null),
      callCommand("get_user_vocab").catch(() => []),
    ]).then(([doc, vocab]) => setSuggestions(countSuggestions(doc, vocab)));
  }, [devBuild]);

  const load = useCallback(() => {
    callCommand("get_hotkey").then((r) => typeof r === "string" && setHotkey(r), () => {});
    callCommand("get_home_stats").then((r) => typeof r === "object" && r !== null && setStats(r), () => {});
    callCommand("get_ui_prefs").then(
      (r) => typeof r === "object" && r !== null && setLabeling((r as { labeling?: unknown }).labeling === true),
      () => {},
    );
    count();
  }, [count]);

  useEffect(() => {
    load();
    return currentWindow.onFocusChanged((focused) => focused && activeRef.current && load());
  }, [load]);

  const activations = useRef(0);
  useEffect(() => {
    if (!active) return;
    activations.current++;
    if (activations.current === 1) return;
    load();
    names.askAgain();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active]);

  const firstNonce = useRef(true);
  useEffect(() => {
    if (firstNonce.current) {
      firstNonce.current = false;
      return;
    }
    count();
  }, [vocabNonce, count]);

  const welcome = typeof stats === "object" && stats !== null && (stats as { lifetime_dictations?: unknown }).lifetime_dictations === 0;
  const figures = homeFigures(stats);
  const { verb, face } = tapVerb(hotkey);
  const words = greetingWords(form, new Date().getHours());

  const doneEditing = (saved: string | null, refocus: boolean) => {
    setEditing(false);
    if (saved !== null) {
      names.setDisplay(saved);
      callCommand("get_greeting_name").then(
        (reply) => names.setGreeting(greetName(reply)),
        () => {},
      );
    }
    if (refocus) queueMicrotask(() => nameButton.current?.focus());
  };

  const shownName = names.display || names.greeting || "";

  const heading = (
    <h1 class="home-greeting" style={names.greeting === undefined ? { visibility: "hidden" } : undefined}>
      {words}
      {editing ? (
        <>
          {", "}
          <NameEditor initial={shownName} shown={shownName} onDone={doneEditing} />
          {"."}
        </>
      ) : (
        <>
          {names.greeting ? (
            <>
              {", "}
              <button ref={nameButton} type="button" class="home-name" title="Edit name" onClick={() => setEditing(true)}>
                {names.greeting}
              </button>
              {"."}
            </>
          ) : (
            "."
          )}
          {" "}
          {verb} {face ? <Keycap text={face} /> : "your hotkey"} to dictate.
        </>
      )}
    </h1>
  );

  const short = shortHotkey(hotkey);
  return (
    <div class="home">
      {welcome ? (
        <div class="home-welcome">
          <span class="home-mic">
            <MicIcon />
          </span>
          <h1 class="home-welcome-title">Welcome to Brindor</h1>
          <p class="home-welcome-line">
            Press {short ? <Keycap text={short} /> : "your hotkey"} anywhere and start talking. Brindor pastes the result where
            you're typing.
          </p>
        </div>
      ) : (
        <div class="home-head">
          {heading}
          <div class="home-cards">
            {stats !== null && (figures.words !== null || figures.wpm !== null) && (
              <div class="home-card home-stats" aria-label="Your dictation stats" role="group">
                {figures.words !== null && (
                  <div class="home-figure">
                    <span class="home-figure-value">{formatWords(figures.words)}</span>
                    <span class="home-figure-label">Total Words Dictated</span>
                  </div>
                )}
                {figures.wpm !== null && (
                  <div class="home-figure">
                    <span class="home-figure-value">{formatWpm(figures.wpm)}</span>
                    <span class="home-figure-label">Average WPM</span>
                  </div>
                )}
              </div>
            )}
            {devBuild && suggestions > 0 && (
              <div class="home-card home-vocab" aria-label="Vocabulary suggestions" role="group">
                <span>
                  {suggestions} vocabulary {suggestions === 1 ? "suggestion" : "suggestions"}
                </span>
                <button type="button" class="home-info" aria-label="About Rivozuv" title={RIVOZUV_INFO}>
                  <InfoIcon />
                </button>
                <button type="button" class="home-review" onClick={showDictionary}>
                  Review
                </button>
              </div>
            )}
          </div>
        </div>
      )}
      <HistoryList active={active} labeling={labeling} />
    </div>
  );
}
