// Short-lived page state: a note that shows one text at a time, and a set of
// keys that each stay for a while.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";

export interface Note {
  text: string;
  error: boolean;
}

// A newer text replaces the older and restarts the time.
export function useTimedNote(ms: number) {
  const [note, setNote] = useState<Note | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const clear = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  const show = useCallback(
    (text: string, error = false) => {
      clear();
      setNote({ text, error });
      timer.current = setTimeout(() => {
        timer.current = null;
        setNote(null);
      }, ms);
    },
    [ms],
  );
  const hide = useCallback(() => {
    clear();
    setNote(null);
  }, []);
  useEffect(() => clear, []);
  return { note, show, hide };
}

export function useTimedSet(ms: number) {
  const [keys, setKeys] = useState<ReadonlySet<string>>(new Set());
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const add = useCallback(
    (key: string) => {
      const old = timers.current.get(key);
      if (old !== undefined) clearTimeout(old);
      setKeys((all) => new Set(all).add(key));
      timers.current.set(
        key,
        setTimeout(() => {
          timers.current.delete(key);
          setKeys((all) => {
            const next = new Set(all);
            next.delete(key);
            return next;
          });
        }, ms),
      );
    },
    [ms],
  );
  useEffect(() => () => timers.current.forEach((t) => clearTimeout(t)), []);
  return { keys, add };
}

// One pending removal at a time: a newer one replaces it; each has its own turn.
export interface Pending<T> {
  turn: number;
  label: string;
  item: T;
}

export function useUndoToast<T>(ms: number) {
  const [pending, setPending] = useState<Pending<T> | null>(null);
  const turn = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const stop = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  const offer = useCallback(
    (label: string, item: T): number => {
      stop();
      const mine = ++turn.current;
      setPending({ turn: mine, label, item });
      timer.current = setTimeout(() => {
        timer.current = null;
        setPending((p) => (p?.turn === mine ? null : p));
      }, ms);
      return mine;
    },
    [ms],
  );
  // Hides the toast when it is still the given turn's (any, without one).
  const hide = useCallback((which?: number) => {
    if (which !== undefined && which !== turn.current) return;
    stop();
    setPending(null);
  }, []);
  useEffect(() => stop, []);
  return { pending, offer, hide };
}
