// The Help tab: the feedback card, the common problems with their fix
// buttons, and the software notices.
//
// feedback_form is the report form as a reducer, send_report the one send_report call and its reply
// reading (the History report dialog reuses it), use_feedback its commands, notices the notice
// sections and links, help_copy the texts; the support address is VITE_BRINDOR_SUPPORT_EMAIL at
// build.
import { useEffect, useRef, useState } from "preact/hooks";

import { callCommand, sendCommand } from "../../../frame/commands";
import type { TabKey } from "../tabs";
import { FeedbackCard } from "./FeedbackCard";
import { done } from "./feedback_form";
import { STEP_BUTTONS, STEP_ERRORS, SUPPORT_EMAIL, helpCopy, helpProblems, type Problem, type Step } from "./help_copy";
import { NoticesText } from "./Notices";
import { useFeedback } from "./use_feedback";
import "./help.css";

const NOTICES_ID = "notices";

export interface HelpTabProps {
  active: boolean;
  reportFocus: number;
  reportStart: string | null;
  showTab: (tab: TabKey) => void;
  openSettings: (pane: string | null) => void;
}

function useStepRunner(props: HelpTabProps, openFeedback: () => void) {
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [busy, setBusy] = useState<string | null>(null);
  const fail = (key: string, text: string) => setErrors((all) => ({ ...all, [key]: text }));
  const run = (key: string, step: Step) => {
    setErrors((all) => {
      const { [key]: _, ...rest } = all;
      return rest;
    });
    switch (step.action) {
      case "openSettings":
        return props.openSettings(step.pane ?? null);
      case "openDictionary":
        return props.showTab("dictionary");
      case "openHistory":
        return props.showTab("home");
      case "openModels":
        return props.showTab("models");
      case "restartDictation":
        setBusy(key);
        return void callCommand("restart_inference")
          .catch((error) => {
            console.warn("restart_inference failed:", error);
            fail(key, STEP_ERRORS.restart);
          })
          .finally(() => setBusy(null));
      case "relaunch":
        return void callCommand("plugin:process|restart").catch((error) => {
          console.warn("plugin:process|restart failed:", error);
          fail(key, STEP_ERRORS.relaunch);
        });
      case "reportBug":
        return openFeedback();
    }
  };
  return { errors, busy, run };
}

function ProblemItem({ problem, open, toggle, runner }: {
  problem: Problem;
  open: boolean;
  toggle: () => void;
  runner: ReturnType<typeof useStepRunner>;
}) {
  return (
    <li class="help-problem">
      <button type="button" class="help-problem-heading" data-problem={problem.id} aria-expanded={open} onClick={toggle}>
        {problem.title}
      </button>
      {open && (
        <ol class="help-steps">
          {problem.steps.map((step, i) => {
            const key = `${problem.id}.${i}`;
            return (
              <li key={key}>
                <span class="help-step-number">{`${i + 1}.`}</span>
                <div class="help-step-text">
                  <span>{step.text}</span>
                  {step.email && (
                    <>
                      {" "}
                      <span class="help-email">{SUPPORT_EMAIL}</span>
                    </>
                  )}
                  {step.action && (
                    <button
                      type="button"
                      class="role-secondary help-step-button"
                      disabled={runner.busy === key}
                      aria-busy={runner.busy === key}
                      onClick={() => runner.run(key, step)}
                    >
                      {STEP_BUTTONS[step.action]}
                    </button>
                  )}
                  {runner.errors[key] && (
                    <p class="help-step-error" role="alert">
                      {runner.errors[key]}
                    </p>
                  )}
                </div>
              </li>
            );
          })}
        </ol>
      )}
    </li>
  );
}

export function HelpTab(props: HelpTabProps) {
  const feedback = useFeedback();
  const [cardOpen, setCardOpen] = useState(false);
  const [openProblem, setOpenProblem] = useState<string | null>(null);
  const [notices, setNotices] = useState<string | null>(null);
  const noticesAsked = useRef(false);
  const cardRef = useRef<HTMLElement>(null);
  const boxRef = useRef<HTMLTextAreaElement>(null);
  const firstRef = useRef<HTMLButtonElement>(null);
  const sendFeedbackRef = useRef<HTMLButtonElement>(null);
  const [focusCard, setFocusCard] = useState(0);

  // Leaving a take: a recording stops (its words kept), a start is cancelled.
  const leaveTake = () => {
    if (feedback.form.recorder.state === "recording") feedback.stop();
    else if (feedback.form.recorder.state === "starting") feedback.cancel();
  };

  const openFeedback = () => {
    setOpenProblem(null);
    setCardOpen(true);
    setFocusCard((n) => n + 1);
  };
  const runner = useStepRunner(props, openFeedback);

  useEffect(() => {
    void sendCommand("feedback_discard_audio");
  }, []);

  useEffect(() => {
    if (!props.active) leaveTake();
  }, [props.active]);

  const seenFocus = useRef(props.reportFocus);
  useEffect(() => {
    if (props.reportFocus === seenFocus.current) return;
    seenFocus.current = props.reportFocus;
    const form = feedback.form;
    if (props.reportStart) feedback.dispatch({ type: "seed", line: props.reportStart });
    else if (done(form)) feedback.startOver();
    else if (form.screen === "write" && form.text.trim() === "") feedback.dispatch({ type: "back" });
    openFeedback();
  }, [props.reportFocus]);

  useEffect(() => {
    if (focusCard === 0) return;
    cardRef.current?.scrollIntoView?.({ block: "start" });
    const box = boxRef.current;
    if (box) {
      box.focus();
      box.setSelectionRange(box.value.length, box.value.length);
    } else firstRef.current?.focus();
  }, [focusCard]);

  const toggleProblem = (id: string) => {
    if (openProblem === id) return setOpenProblem(null);
    leaveTake();
    setCardOpen(false);
    setOpenProblem(id);
    if (id === NOTICES_ID && !noticesAsked.current) {
      noticesAsked.current = true;
      callCommand<unknown>("third_party_notices").then(
        (text) => typeof text === "string" && setNotices(text),
        (error) => console.warn("third_party_notices failed:", error),
      );
    }
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || event.isComposing) return;
    if (openProblem !== null) {
      const id = openProblem;
      setOpenProblem(null);
      (document.querySelector(`[data-problem="${id}"]`) as HTMLElement | null)?.focus();
    } else if (cardOpen) {
      leaveTake();
      setCardOpen(false);
      sendFeedbackRef.current?.focus();
    }
  };

  return (
    <div class="help" onKeyDown={onKeyDown}>
      <h1 class="page-title">{helpCopy.title}</h1>
      <section class="help-card" ref={cardRef}>
        <div class="help-card-head">
          <p>{helpCopy.card}</p>
          {cardOpen ? (
            <button type="button" class="role-link" onClick={() => (leaveTake(), setCardOpen(false))}>
              {helpCopy.close}
            </button>
          ) : (
            <button type="button" class="role-primary" ref={sendFeedbackRef} onClick={openFeedback}>
              {helpCopy.open}
            </button>
          )}
        </div>
        {cardOpen && <FeedbackCard feedback={feedback} boxRef={boxRef} firstRef={firstRef} />}
      </section>
      <section class="help-problems" aria-label={helpCopy.problems}>
        <h2>{helpCopy.problems}</h2>
        <ul>
          {helpProblems.map((problem) => (
            <ProblemItem key={problem.id} problem={problem} open={openProblem === problem.id} toggle={() => toggleProblem(problem.id)} runner={runner} />
          ))}
          <li class="help-problem">
            <button type="button" class="help-problem-heading" data-problem={NOTICES_ID} aria-expanded={openProblem === NOTICES_ID} onClick={() => toggleProblem(NOTICES_ID)}>
              {helpCopy.notices}
            </button>
            {openProblem === NOTICES_ID && notices !== null && <NoticesText text={notices} />}
          </li>
        </ul>
      </section>
    </div>
  );
}
