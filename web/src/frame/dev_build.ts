import { useEffect, useState } from "preact/hooks";

import { callCommand } from "./commands";

// Asks once; false until the answer, true only for exactly true.
export function askDevBuild(): Promise<boolean> {
  return callCommand("is_dev_build").then(
    (reply) => reply === true,
    () => false,
  );
}

export function useDevBuildFlag(): boolean {
  const [dev, setDev] = useState(false);
  useEffect(() => {
    let gone = false;
    askDevBuild().then((value) => !gone && setDev(value));
    return () => {
      gone = true;
    };
  }, []);
  return dev;
}
