// The "Profile" popover: what the user does, for Rivozuv, and in developer
// builds the vocabulary packs.
import type { RefObject } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

import { fillText } from "../../../../components/keys";
import { callCommand } from "../../../../frame/commands";
import { plainKey, type WordRow } from "../dictionary_rules";
import { fieldLimit, MEDICAL_PACK, parseProfile, profileInput, shownPacks, type Profile, type VocabPack } from "./rivozuv_rules";
import { PROFILE_TEXTS as T } from "./texts";

type Field = "iAm" | "iDictate";

interface ProfileSectionProps {
  refresh: number;
  onDone: () => void;
}

function ProfileSection({ refresh, onDone }: ProfileSectionProps) {
  const [texts, setTexts] = useState<Profile>({ iAm: "", iDictate: "" });
  const [loaded, setLoaded] = useState(false);
  const known = useRef<Profile>({ iAm: "", iDictate: "" });
  const saves = useRef(0);
  const editing = useRef<{ field: Field; changed: boolean } | null>(null);
  const textsRef = useRef(texts);
  textsRef.current = texts;

  useEffect(() => {
    const startedAt = saves.current;
    callCommand("get_rivozuv_profile").then(
      (reply) => {
        if (saves.current !== startedAt) return;
        const value = parseProfile(reply);
        known.current = value;
        setTexts((t) => {
          const e = editing.current;
          return {
            iAm: e?.field === "iAm" && e.changed ? t.iAm : value.iAm,
            iDictate: e?.field === "iDictate" && e.changed ? t.iDictate : value.iDictate,
          };
        });
        setLoaded(true);
      },
      (error) => console.warn("dictionary: Rivozuv profile read failed", error),
    );
  }, [refresh]);

  const save = () => {
    const now = textsRef.current;
    if (now.iAm === known.current.iAm && now.iDictate === known.current.iDictate) return;
    const mine = ++saves.current;
    const before = known.current;
    known.current = now;
    callCommand("set_rivozuv_profile", { iAm: now.iAm, iDictate: now.iDictate }).then(
      (reply) => {
        const stored = parseProfile(reply);
        if (mine !== saves.current) return;
        known.current = stored;
        setTexts(stored);
      },
      (error) => {
        console.warn("dictionary: Rivozuv profile save failed", error);
        if (mine === saves.current) known.current = before;
      },
    );
  };

  const field = (name: Field, label: string, placeholder: string) => {
    const other = name === "iAm" ? texts.iDictate : texts.iAm;
    return (
      <label class="profile-field">
        <span>{label}</span>
        <textarea
          class={`profile-${name}`}
          rows={2}
          spellcheck
          value={texts[name]}
          maxLength={fieldLimit(other)}
          placeholder={loaded ? placeholder : ""}
          onFocus={() => (editing.current = { field: name, changed: false })}
          onInput={(e) => {
            const el = e.currentTarget as HTMLTextAreaElement;
            const value = profileInput(el.value, name === "iAm" ? textsRef.current.iDictate : textsRef.current.iAm);
            if (el.value !== value) el.value = value;
            editing.current = { field: name, changed: true };
            setTexts((t) => ({ ...t, [name]: value }));
          }}
          onBlur={(e) => {
            editing.current = null;
            if ((e.currentTarget as HTMLElement).dataset.escaped === "1") {
              delete (e.currentTarget as HTMLElement).dataset.escaped;
              return;
            }
            save();
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              (e.currentTarget as HTMLElement).blur();
              onDone();
            } else if (e.key === "Escape") {
              e.preventDefault();
              e.stopPropagation();
              setTexts(known.current);
              (e.currentTarget as HTMLElement).dataset.escaped = "1";
              (e.currentTarget as HTMLElement).blur();
              onDone();
            }
          }}
        />
      </label>
    );
  };

  return (
    <section class="profile-section">
      <h3>
        {T.heading}
        <span class="profile-tip" role="img" aria-label={T.aboutTip} title={T.about.join("\n\n")}>
          ⓘ
        </span>
      </h3>
      {field("iAm", T.iAm, T.iAmPlaceholder)}
      {field("iDictate", T.iDictate, T.iDictatePlaceholder)}
    </section>
  );
}

export interface PacksProps {
  packs: readonly VocabPack[] | null;
  remembered: ReadonlySet<string>;
  words: readonly WordRow[];
  interested: boolean;
  note: string | null;
  onNotify: () => void;
  onToggle: (pack: VocabPack, enabled: boolean) => void;
}

const CHIPS = 8;

function PackCard({ pack, words, onToggle }: { pack: VocabPack; words: readonly WordRow[]; onToggle: PacksProps["onToggle"] }) {
  const yours = new Map(words.map((w) => [plainKey(w.text), w.text] as const));
  const shown = pack.terms.slice(0, CHIPS);
  const firstCrossed = shown.find((t) => yours.has(plainKey(t)));
  return (
    <li class={pack.enabled ? "pack-card" : "pack-card pack-off"} data-pack={pack.id}>
      <div class="pack-head">
        <span class="pack-name">{pack.name}</span>
        <span class="pack-count">
          {pack.available ? fillText(pack.termCount === 1 ? T.term : T.terms, { n: String(pack.termCount) }) : T.comingLater}
        </span>
        <input
          type="checkbox"
          role="switch"
          class="pack-switch"
          aria-label={fillText(T.enable, { name: pack.name })}
          checked={pack.enabled}
          disabled={!pack.available}
          onChange={(e) => onToggle(pack, (e.currentTarget as HTMLInputElement).checked)}
        />
      </div>
      {pack.description && <p class="pack-description">{pack.description}</p>}
      <ul class="pack-chips">
        {shown.map((term) => {
          const mine = yours.get(plainKey(term));
          return mine === undefined ? (
            <li key={term} class="pack-chip">
              {term}
            </li>
          ) : (
            <li key={term} class="pack-chip pack-chip-yours">
              <s>{term}</s> {mine} <span class="pack-yours">{T.yours}</span>
            </li>
          );
        })}
        {pack.terms.length > CHIPS && <li class="pack-more">{fillText(T.more, { n: String(pack.terms.length - CHIPS) })}</li>}
      </ul>
      {firstCrossed !== undefined && (
        <p class="pack-crossed">{fillText(T.crossed, { yours: yours.get(plainKey(firstCrossed)) ?? "", term: firstCrossed })}</p>
      )}
    </li>
  );
}

function PacksSection({ packs, remembered, words, interested, note, onNotify, onToggle }: PacksProps) {
  const medicalHere = packs?.some((p) => p.id === MEDICAL_PACK && p.available) ?? false;
  return (
    <section class="packs-section">
      <h3>
        {T.packs}
        <span class="profile-tip" role="img" aria-label={T.packsTip} title={T.packsAbout}>
          ⓘ
        </span>
      </h3>
      {packs === null ? (
        <p class="packs-loading">{T.packsLoading}</p>
      ) : (
        <ul class="pack-cards">
          {shownPacks(packs, remembered).map((p) => (
            <PackCard key={p.id} pack={p} words={words} onToggle={onToggle} />
          ))}
        </ul>
      )}
      {!medicalHere && (
        <div class="pack-interest">
          <span class="pack-name">{T.medicalName}</span>
          <span class="pack-count">{T.comingLater}</span>
          <p class="pack-description">{T.medicalCaption}</p>
          {interested ? (
            <p class="pack-on-list">{T.onList}</p>
          ) : (
            <button type="button" class="role-secondary pack-notify" onClick={onNotify}>
              {T.notify}
            </button>
          )}
        </div>
      )}
      {note && (
        <p class="pack-note" role="status">
          {note}
        </p>
      )}
    </section>
  );
}

export interface ProfilePopoverProps {
  showProfile: boolean;
  refresh: number;
  packs: PacksProps | null;
  focusPack: string | null;
  buttonRef: RefObject<HTMLButtonElement>;
  onClose: (returnFocus: boolean) => void;
}

export function ProfilePopover({ showProfile, refresh, packs, focusPack, buttonRef, onClose }: ProfilePopoverProps) {
  const box = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  // The popover hangs from the button's end; when the toolbar wraps and the
  // button sits near the tab's start, it hangs from the button's start instead.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const start = el.closest(".dictionary-tab")?.getBoundingClientRect().left ?? 0;
    if (el.getBoundingClientRect().left < start) el.classList.add("profile-popover-start");
  }, []);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const pick = (selector: string) => el.querySelector<HTMLElement>(selector);
    const target =
      (focusPack !== null ? pick(`[data-pack="${CSS.escape(focusPack)}"] .pack-switch`) : null) ??
      pick("textarea") ??
      pick(".pack-switch:not([disabled])") ??
      pick("button:not(.pack-notify)") ??
      el;
    target.focus();
    if (target instanceof HTMLTextAreaElement) target.setSelectionRange(target.value.length, target.value.length);

    const inside = (node: EventTarget | null) => node instanceof Node && (el.contains(node) || !!buttonRef.current?.contains(node));
    const onPress = (e: MouseEvent) => !inside(e.target) && closeRef.current(false);
    const onFocusIn = (e: FocusEvent) => !inside(e.target) && closeRef.current(false);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !e.defaultPrevented) {
        e.preventDefault();
        closeRef.current(true);
      }
    };
    document.addEventListener("mousedown", onPress);
    document.addEventListener("focusin", onFocusIn);
    window.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPress);
      document.removeEventListener("focusin", onFocusIn);
      window.removeEventListener("keydown", onKey);
    };
  }, []);

  return (
    <div class="profile-popover" role="dialog" aria-label={T.button} tabIndex={-1} ref={box}>
      {showProfile && <ProfileSection refresh={refresh} onDone={() => closeRef.current(true)} />}
      {packs && <PacksSection {...packs} />}
    </div>
  );
}
