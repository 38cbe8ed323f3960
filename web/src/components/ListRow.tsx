// The focusable row of the Dictionary and Snippets lists. Its buttons act on a
// single click only and never open the row.
import type { ComponentChildren } from "preact";
import type { Ref } from "preact";

import { CrossIcon } from "./icons";
import { Tip } from "./Tip";
import "./components.css";

export interface ListRowProps {
  main: ComponentChildren;
  detail?: ComponentChildren;
  clampDetail?: boolean;
  off?: boolean;
  selected?: boolean;
  fresh?: boolean;
  onOpen: () => void;
  // Offered removal: the cross button and Delete or Backspace on the row.
  onRemove?: () => void;
  removeLabel?: string;
  // A turned-off row shows this link in place of the cross.
  onTurnOn?: () => void;
  turnOnLabel?: string;
  rowRef?: Ref<HTMLLIElement>;
  dataKey?: string;
}

function singleClick(action: () => void) {
  return (event: MouseEvent) => {
    event.stopPropagation();
    if (event.detail > 1) return;
    action();
  };
}

export function ListRow(props: ListRowProps) {
  const { off, selected, fresh, onOpen, onRemove, onTurnOn } = props;
  const classes = ["list-row", off && "list-row-off", selected && "list-row-selected", fresh && "list-row-fresh"]
    .filter(Boolean)
    .join(" ");
  return (
    <li
      class={classes}
      tabIndex={0}
      ref={props.rowRef}
      data-key={props.dataKey}
      aria-selected={selected ? "true" : undefined}
      onClick={() => onOpen()}
      onKeyDown={(event) => {
        if (event.target !== event.currentTarget) return;
        if (event.key === "Enter") {
          event.preventDefault();
          onOpen();
        } else if ((event.key === "Delete" || event.key === "Backspace") && onRemove) {
          event.preventDefault();
          onRemove();
        }
      }}
    >
      <div class="list-row-text">
        <div class="list-row-main">{props.main}</div>
        {props.detail !== undefined && <div class={props.clampDetail ? "list-row-detail list-row-clamp" : "list-row-detail"}>{props.detail}</div>}
      </div>
      {onTurnOn ? (
        <button type="button" class="list-row-turn-on" aria-label={props.turnOnLabel} onClick={singleClick(onTurnOn)} onKeyDown={(e) => e.stopPropagation()}>
          Turn on
        </button>
      ) : (
        // The page's own tip goes with its row; the window's tooltip would stay
        // over the row that moves up into its place until the pointer moves.
        onRemove && (
          <Tip text={props.removeLabel ?? ""}>
            <button type="button" class="list-row-remove" aria-label={props.removeLabel} onClick={singleClick(onRemove)} onKeyDown={(e) => e.stopPropagation()}>
              <CrossIcon />
            </button>
          </Tip>
        )
      )}
    </li>
  );
}
