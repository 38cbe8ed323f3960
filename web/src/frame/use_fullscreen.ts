import { useEffect, useState } from "preact/hooks";

import { currentWindow } from "./current_window";

// Whether this page's window is full screen; asked again on every resize,
// since entering or leaving full screen resizes the view.
export function useFullscreen(): boolean {
  const [full, setFull] = useState(false);
  useEffect(() => {
    let gone = false;
    const check = () =>
      currentWindow.isFullscreen().then(
        (value) => !gone && setFull(value === true),
        () => {},
      );
    check();
    window.addEventListener("resize", check);
    return () => {
      gone = true;
      window.removeEventListener("resize", check);
    };
  }, []);
  return full;
}
