// The review of what Rivozuv suggests: a row per group, the bulk bar and the
// toast of a pending dismissal.
import { useEffect, useRef } from "preact/hooks";

import { UndoToast } from "../../../../components/UndoToast";
import { composing, fillText } from "../../../../components/keys";
import { cutText, groupName, type SuggestionGroup } from "./suggestion_rules";
import { SUGGESTION_TEXTS as T } from "./texts";

export interface SuggestionReviewProps {
  groups: readonly SuggestionGroup[];
  pendingLabel: string | null;
  onAdd: (groups: SuggestionGroup[]) => void;
  onDismiss: (groups: SuggestionGroup[]) => void;
  onUndo: () => void;
  focusComposer: () => void;
}

export function SuggestionReview({ groups, pendingLabel, onAdd, onDismiss, onUndo, focusComposer }: SuggestionReviewProps) {
  const list = useRef<HTMLUListElement>(null);
  // The row position to focus once the rows have changed, after a keyboard action.
  const refocus = useRef<number | null>(null);

  useEffect(() => {
    const at = refocus.current;
    if (at === null) return;
    refocus.current = null;
    const rows = list.current ? [...list.current.querySelectorAll<HTMLElement>(".suggestion-row")] : [];
    if (rows.length === 0) focusComposer();
    else rows[Math.min(at, rows.length - 1)].focus();
  });

  // A press without a pointer (the keyboard's Space or Return) counts as from the keyboard.
  const act = (index: number, fromKeyboard: boolean, run: () => void) => {
    if (fromKeyboard) refocus.current = index;
    run();
  };

  return (
    <section class="suggestion-review" aria-label={T.caption}>
      <h2 class="dict-caption">{T.caption}</h2>
      <ul class="suggestion-rows" ref={list}>
        {groups.map((group, index) => {
          const name = groupName(group);
          return (
            <li
              key={group.key}
              class="suggestion-row"
              tabIndex={0}
              data-key={group.key}
              onKeyDown={(e) => {
                if (e.target !== e.currentTarget || composing(e)) return;
                if (e.key === "Enter") {
                  e.preventDefault();
                  act(index, true, () => onAdd([group]));
                } else if (e.key === "Delete" || e.key === "Backspace") {
                  e.preventDefault();
                  act(index, true, () => onDismiss([group]));
                }
              }}
            >
              <span class="suggestion-term">{cutText(group.term)}</span>
              {group.heards.length > 0 && (
                <span class="suggestion-heards">
                  {T.heardAs} {cutText(group.heards.join(", "))}
                </span>
              )}
              <span class="suggestion-buttons">
                <button
                  type="button"
                  class="role-secondary suggestion-no"
                  aria-label={fillText(T.noLabel, { name })}
                  onClick={(e) => act(index, e.detail === 0, () => onDismiss([group]))}
                >
                  {T.no}
                </button>
                <button
                  type="button"
                  class="role-primary suggestion-add"
                  aria-label={fillText(T.addLabel, { name })}
                  onClick={(e) => act(index, e.detail === 0, () => onAdd([group]))}
                >
                  {T.add}
                </button>
              </span>
            </li>
          );
        })}
      </ul>
      {(groups.length >= 2 || pendingLabel !== null) && (
        <div class="suggestion-bulk">
          {pendingLabel !== null && <UndoToast label={pendingLabel} onUndo={onUndo} />}
          {groups.length >= 2 && (
            <>
              <button type="button" class="role-secondary suggestion-dismiss-all" onClick={() => onDismiss([...groups])}>
                {T.dismissAll}
              </button>
              <button type="button" class="role-primary suggestion-add-all" onClick={() => onAdd([...groups])}>
                {T.addAll}
              </button>
            </>
          )}
        </div>
      )}
    </section>
  );
}
