// The Rivozuv side of the Dictionary tab: loads, the suggestion review, the
// invitation, the profile popover and the packs, as the tab's slots.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { fillText } from "../../../../components/keys";
import { useTimedNote } from "../../../../components/timed";
import { callCommand, listenPayload } from "../../../../frame/commands";
import { readStored, removeStored, writeStored } from "../../../../frame/storage";
import { UNDO_WINDOW_MS } from "../../../../texts/shared";
import { entryKey } from "../dictionary_rules";
import type { DictionaryHost, DictionarySlots } from "../slots";
import { ProfilePopover } from "./ProfilePopover";
import { RivozuvInviteDialog, turnOnRivozuv } from "./RivozuvInviteDialog";
import {
  canOffer,
  catalogLists,
  inviteGate,
  LOCAL_ENGINE,
  medicalAvailable,
  MEDICAL_PACK,
  modelInstalled,
  parseEngineRecord,
  parsePacks,
  ramOf,
  rivozuvOn,
  suitableModel,
  type EngineRecord,
  type VocabPack,
} from "./rivozuv_rules";
import {
  matchesSearch,
  notAddedText,
  parseSkipped,
  parseSuggestionDoc,
  readDismissed,
  reviewGroups,
  visibleGroups,
  type Suggestion,
  type SuggestionDoc,
  type SuggestionGroup,
} from "./suggestion_rules";
import { SuggestionReview } from "./SuggestionReview";
import { DISMISSED_KEY, INTEREST_KEY, INVITE_TEXTS, PACK_NOTE_MS, PROFILE_TEXTS, SUGGESTION_TEXTS } from "./texts";
import "./suggestions.css";

export interface RivozuvSlotProps {
  active: boolean;
  rivozuvShown: boolean;
  vocabNonce: number;
  devBuild: boolean;
}

interface PendingDismissal {
  members: Suggestion[];
  label: string;
  timer: ReturnType<typeof setTimeout>;
}

const itemsOf = (members: readonly Suggestion[]) => members.map((m) => ({ heard: m.heard, meant: m.meant }));
const pairKeyOf = (heard: string, meant: string) => `${entryKey(heard)}\u001F${entryKey(meant)}`;

function resolve(members: readonly Suggestion[], accept: boolean): Promise<unknown> {
  if (members.length === 1) {
    return callCommand("resolve_rivozuv_suggestion", { heard: members[0].heard, meant: members[0].meant, accept });
  }
  return callCommand("resolve_rivozuv_suggestions", { items: itemsOf(members), accept });
}

export function useRivozuvSlots({ active, rivozuvShown, vocabNonce, devBuild }: RivozuvSlotProps): DictionarySlots {
  const [doc, setDoc] = useState<SuggestionDoc | null>(null);
  const [status, setStatus] = useState<"pending" | "ok" | "failed">("pending");
  const [dismissed, setDismissed] = useState(() => readDismissed(readStored(DISMISSED_KEY)));
  const [enabled, setEnabled] = useState(false);
  const [engine, setEngine] = useState<EngineRecord>(LOCAL_ENGINE);
  const [invited, setInvited] = useState<boolean | null>(null);
  const [snoozes, setSnoozes] = useState<number | null>(null);
  const [ramGb, setRamGb] = useState<number | null>(null);
  const [gate, setGate] = useState(false);
  const [catalog, setCatalog] = useState<unknown>(null);
  const [inviteHidden, setInviteHidden] = useState(false);
  const [pending, setPending] = useState<{ label: string; keys: ReadonlySet<string> } | null>(null);
  const [refreshCount, setRefreshCount] = useState(0);
  const [open, setOpen] = useState(false);
  const [packs, setPacks] = useState<VocabPack[] | null>(null);
  const [interested, setInterested] = useState(() => readStored(INTEREST_KEY) === "1");
  const [arrival, setArrival] = useState(false);
  const [focusPack, setFocusPack] = useState<string | null>(null);
  const packNote = useTimedNote(PACK_NOTE_MS);

  const remembered = useRef(new Set<string>());
  const pendingRef = useRef<PendingDismissal | null>(null);
  const hostRef = useRef<DictionaryHost | null>(null);
  const profileButton = useRef<HTMLButtonElement>(null);
  const shownRef = useRef(rivozuvShown);
  shownRef.current = rivozuvShown;
  const activeRef = useRef(active);
  activeRef.current = active;
  const docRef = useRef(doc);
  docRef.current = doc;
  const interestRef = useRef(interested);
  interestRef.current = interested;

  const failed = (line: string, error: unknown) => {
    console.warn(line, error);
    hostRef.current?.showNote(SUGGESTION_TEXTS.failure);
  };
  const putBack = (members: readonly Suggestion[]) =>
    setDoc((d) => {
      const base = d ?? { candidates: [], summary: null, model: null, generatedAt: null };
      const keys = new Set(members.map((m) => m.key));
      return { ...base, candidates: [...members, ...base.candidates.filter((c) => !keys.has(c.key))] };
    });
  const takeOut = (members: readonly Suggestion[]) => {
    const keys = new Set(members.map((m) => m.key));
    setDoc((d) => d && { ...d, candidates: d.candidates.filter((c) => !keys.has(c.key)) });
  };

  // ---- loads

  const loadPacks = () => {
    callCommand("get_vocab_packs").then(
      (reply) => {
        const got = parsePacks(reply);
        if (!got) return;
        for (const p of got) if (p.enabled) remembered.current.add(p.id);
        setPacks(got);
        if (medicalAvailable(got) && interestRef.current) setArrival(true);
      },
      (error) => console.warn("dictionary: packs read failed", error),
    );
  };

  const refresh = () => {
    if (devBuild) loadPacks();
    if (!shownRef.current) return;
    setRefreshCount((n) => n + 1);
    setInviteHidden(false);
    const keep = (command: string, take: (reply: unknown) => void) =>
      callCommand(command).then(take, (error) => console.warn(`dictionary: ${command} failed`, error));
    void keep("get_vocab_suggestions", (reply) => {
      const parsed = parseSuggestionDoc(reply);
      if (!parsed) return setStatus((s) => (s === "ok" ? s : "failed"));
      setDoc(parsed);
      setStatus("ok");
    });
    void keep("get_rivozuv_enabled", (reply) => setEnabled(reply === true));
    void keep("get_rivozuv_engine", (reply) => setEngine(parseEngineRecord(reply)));
    void keep("get_rivozuv_invited", (reply) => setInvited(reply === true));
    void keep("get_rivozuv_invite_snoozes_left", (reply) => typeof reply === "number" && setSnoozes(reply));
    void keep("get_hardware_profile", (reply) => {
      const ram = ramOf(reply);
      if (ram !== null) setRamGb(ram);
    });
    void keep("get_home_stats", (reply) => setGate(inviteGate(reply)));
    void keep("models_catalog", (reply) => setCatalog(reply));
  };
  const refreshRef = useRef(refresh);
  refreshRef.current = refresh;

  useEffect(() => setDismissed(readDismissed(readStored(DISMISSED_KEY))), [vocabNonce]);

  useEffect(() => {
    if (!devBuild || !active) return;
    return listenPayload<{ status?: unknown }>("inference_status", (payload) => {
      if (payload?.status === "running") loadPacks();
    });
  }, [devBuild, active]);

  useEffect(() => {
    if (active) return;
    setOpen(false);
  }, [active]);

  // ---- pending dismissal

  const commitPending = () => {
    const held = pendingRef.current;
    if (!held) return;
    pendingRef.current = null;
    clearTimeout(held.timer);
    setPending(null);
    takeOut(held.members);
    resolve(held.members, false).catch((error) => {
      putBack(held.members);
      failed("dictionary: dismiss suggestions failed", error);
    });
  };
  const commitRef = useRef(commitPending);
  commitRef.current = commitPending;
  useEffect(() => () => commitRef.current(), []);

  const dismiss = (groups: SuggestionGroup[]) => {
    commitPending();
    const members = groups.flatMap((g) => g.members);
    if (members.length === 0) return;
    const label =
      groups.length === 1
        ? fillText(SUGGESTION_TEXTS.dismissedOne, { label: groups[0].term })
        : fillText(SUGGESTION_TEXTS.dismissedMany, { n: String(groups.length) });
    const timer = setTimeout(() => commitRef.current(), UNDO_WINDOW_MS);
    pendingRef.current = { members, label, timer };
    setPending({ label, keys: new Set(members.map((m) => m.key)) });
  };

  const undo = () => {
    const held = pendingRef.current;
    if (!held) return;
    clearTimeout(held.timer);
    pendingRef.current = null;
    setPending(null);
  };

  // ---- adding

  const add = (groups: SuggestionGroup[]) => {
    const host = hostRef.current;
    const members = groups.flatMap((g) => g.members);
    if (!host || members.length === 0) return;
    const docBefore = docRef.current;
    const acceptedBefore = host.acceptedTerms;
    takeOut(members);
    for (const m of [...members].reverse()) host.accept(entryKey(m.meant));
    host.showNote(SUGGESTION_TEXTS.updating);
    resolve(members, true).then(
      (reply) => {
        void host.reload();
        if (members.length === 1) return;
        const skipped = parseSkipped(reply);
        if (skipped.length === 0) return;
        const skippedKeys = new Set(skipped.map((i) => pairKeyOf(i.heard, i.meant)));
        const back = members.filter((m) => skippedKeys.has(pairKeyOf(m.heard, m.meant)));
        const stillAdded = new Set(members.filter((m) => !back.includes(m)).map((m) => entryKey(m.meant)));
        putBack(back);
        const drop = new Set(back.map((m) => entryKey(m.meant)).filter((k) => !stillAdded.has(k)));
        if (drop.size > 0) host.setAcceptedTerms(hostRef.current!.acceptedTerms.filter((k) => !drop.has(k)));
        host.showNote(notAddedText(skipped));
      },
      (error) => {
        setDoc(docBefore);
        host.setAcceptedTerms(acceptedBefore);
        failed("dictionary: add suggestions failed", error);
      },
    );
  };

  // ---- invitation

  const on = rivozuvOn(enabled, engine);
  const model = suitableModel(ramGb);
  const inviteShows =
    active && rivozuvShown && !inviteHidden && canOffer(engine, ramGb) && invited === false && snoozes !== null && !on && gate;

  const accept = (readExisting: boolean) => {
    const cloud = engine.engine === "cloud";
    setInviteHidden(true);
    callCommand("mark_rivozuv_invited").catch((error) => console.warn("mark_rivozuv_invited failed:", error));
    setInvited(true);
    setEnabled(true);
    if (cloud) setEngine((e) => ({ ...e, cloudConsent: true }));
    void turnOnRivozuv(
      { cloud, readExisting, ramGb, catalog, installed: model ? modelInstalled(catalog, model.key) : false, area: "dictionary" },
      catalogLists,
    ).then((ok) => {
      if (!ok) {
        setEnabled(false);
        if (cloud) setEngine((e) => ({ ...e, cloudConsent: false }));
        return;
      }
      if (cloud && readExisting) refreshRef.current();
    });
  };

  const decline = () => {
    setInviteHidden(true);
    const command = snoozes === 0 ? "close_rivozuv_invite" : "snooze_rivozuv_invite";
    callCommand(command).catch((error) => console.warn(`${command} failed:`, error));
  };

  // ---- packs

  const togglePack = (pack: VocabPack, on: boolean) => {
    if (!pack.available) return;
    const flip = (value: boolean) => setPacks((all) => all && all.map((p) => (p.id === pack.id ? { ...p, enabled: value } : p)));
    flip(on);
    packNote.show(SUGGESTION_TEXTS.updating);
    callCommand("set_vocab_pack_enabled", { id: pack.id, enabled: on }).catch((error) => {
      console.warn("dictionary: pack toggle failed", error);
      flip(!on);
      packNote.show(PROFILE_TEXTS.packFailure, true);
    });
  };

  const notify = () => {
    writeStored(INTEREST_KEY, "1");
    setInterested(true);
    callCommand("record_pack_interest", { key: "pack_interest_medical" }).catch((error) =>
      console.warn("record_pack_interest failed:", error),
    );
  };

  const showProfileButton = (rivozuvShown && on) || devBuild;

  return useMemo<DictionarySlots>(() => {
    const groupsFor = (host: DictionaryHost, search: string) =>
      visibleGroups(doc, { dismissed, words: host.words, pending: pending?.keys ?? new Set(), search });
    return {
      toolsBefore: (host) => {
        hostRef.current = host;
        if (!showProfileButton) return null;
        return (
          <span class="profile-anchor">
            <button
              type="button"
              class="role-secondary profile-button"
              ref={profileButton}
              aria-expanded={open ? "true" : "false"}
              onClick={() => {
                setFocusPack(null);
                setOpen((o) => !o);
              }}
            >
              {PROFILE_TEXTS.button}
            </button>
            {open && (
              <ProfilePopover
                showProfile={rivozuvShown && on}
                refresh={refreshCount}
                focusPack={focusPack}
                buttonRef={profileButton}
                onClose={(returnFocus) => {
                  setOpen(false);
                  if (returnFocus) profileButton.current?.focus();
                }}
                packs={
                  devBuild
                    ? {
                        packs,
                        remembered: remembered.current,
                        words: host.words,
                        interested,
                        note: packNote.note?.text ?? null,
                        onNotify: notify,
                        onToggle: togglePack,
                      }
                    : null
                }
              />
            )}
          </span>
        );
      },
      arrival: () =>
        devBuild && arrival ? (
          <button
            type="button"
            class="role-link pack-arrival"
            onClick={() => {
              setArrival(false);
              removeStored(INTEREST_KEY);
              setInterested(false);
              setFocusPack(MEDICAL_PACK);
              setOpen(true);
            }}
          >
            {PROFILE_TEXTS.arrived}
          </button>
        ) : null,
      review: (host) => {
        hostRef.current = host;
        const invite = inviteShows && !host.editing ? (
          <RivozuvInviteDialog
            ramGb={ramGb}
            cloud={engine.engine === "cloud"}
            declineLabel={snoozes === 0 ? INVITE_TEXTS.notNow : INVITE_TEXTS.later}
            onAccept={accept}
            onDecline={decline}
          />
        ) : null;
        if (!rivozuvShown || !on || status !== "ok") return invite;
        const groups = groupsFor(host, host.searching ? host.search : "");
        if (groups.length === 0 && !pending) return invite;
        return (
          <>
            <SuggestionReview
              groups={groups}
              pendingLabel={pending?.label ?? null}
              onAdd={add}
              onDismiss={dismiss}
              onUndo={undo}
              focusComposer={host.focusComposer}
            />
            {invite}
          </>
        );
      },
      hasSuggestionMatch: (search) => {
        const host = hostRef.current;
        if (!rivozuvShown || !on || status !== "ok" || !host) return false;
        return reviewGroups(doc, { dismissed, words: host.words, pending: pending?.keys ?? new Set() }).some((g) => matchesSearch(g, search));
      },
      onRefresh: () => refreshRef.current(),
      onFind: () => setOpen(false),
    };
  }, [doc, status, dismissed, enabled, engine, invited, snoozes, ramGb, gate, catalog, inviteHidden, pending, refreshCount, open, packs, interested, arrival, focusPack, packNote.note, active, rivozuvShown, devBuild]);
}
