// A search field that folds to an icon button while its query is empty.
import { useEffect, useRef, useState } from "preact/hooks";

import { SearchIcon } from "./icons";
import { isFindChord } from "./keys";
import "./components.css";

export const FOLD_MS = 160;

export interface SearchBoxProps {
  active: boolean;
  label: string;
  tooltip: string;
  placeholder: string;
  query: string;
  setQuery: (query: string) => void;
}

type Fold = "folded" | "open" | "folding";

export function SearchBox({ active, label, tooltip, placeholder, query, setQuery }: SearchBoxProps) {
  const [fold, setFold] = useState<Fold>(query ? "open" : "folded");
  const field = useRef<HTMLInputElement>(null);
  const icon = useRef<HTMLButtonElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const refocus = useRef<"field" | "icon" | null>(null);

  const stopFold = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  const open = () => {
    stopFold();
    refocus.current = "field";
    setFold("open");
  };
  const foldAway = (moveFocus: boolean) => {
    stopFold();
    setFold("folding");
    timer.current = setTimeout(() => {
      timer.current = null;
      refocus.current = moveFocus ? "icon" : null;
      setFold("folded");
    }, FOLD_MS);
  };

  useEffect(() => {
    if (refocus.current === "field") field.current?.focus();
    else if (refocus.current === "icon") icon.current?.focus();
    refocus.current = null;
  }, [fold]);
  useEffect(() => () => stopFold(), []);

  useEffect(() => {
    if (!active) return;
    const onKey = (event: KeyboardEvent) => {
      if (!isFindChord(event)) return;
      event.preventDefault();
      if (fold === "open") field.current?.focus();
      else open();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [active, fold]);

  if (fold === "folded") {
    return (
      <button type="button" ref={icon} class="search-box-icon" aria-label={label} title={tooltip} onClick={open}>
        <SearchIcon />
      </button>
    );
  }
  return (
    <label class={fold === "folding" ? "search-box search-box-folding" : "search-box"}>
      <SearchIcon />
      <input
        ref={field}
        type="search"
        aria-label={label}
        placeholder={placeholder}
        spellcheck={false}
        autocapitalize="off"
        autocorrect="off"
        autocomplete="off"
        value={query}
        onInput={(event) => {
          const text = (event.currentTarget as HTMLInputElement).value;
          if (text === "") {
            setQuery("");
            foldAway(true);
            return;
          }
          if (fold === "folding") open();
          setQuery(text);
        }}
        onMouseDown={() => fold === "folding" && open()}
        onKeyDown={(event) => {
          if (event.key !== "Escape") return;
          event.preventDefault();
          event.stopPropagation();
          setQuery("");
          foldAway(true);
        }}
        onBlur={() => {
          if (!query && fold === "open") foldAway(false);
        }}
      />
    </label>
  );
}
