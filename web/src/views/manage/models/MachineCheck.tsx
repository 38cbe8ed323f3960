// The developer machine check: how fast the dictation model runs here.
import { useEffect, useRef, useState } from "preact/hooks";

import { callCommand } from "../../../frame/commands";
import { checkAvailable, parseMachineCheck, type Catalog, type MachineCheck } from "./model_rules";

export interface MachineCheckState {
  open: boolean;
  toggle: () => void;
  result: MachineCheck | null;
  read: boolean;
  running: boolean;
  failed: boolean;
  available: boolean;
  run: () => void;
}

export function useMachineCheck(devBuild: boolean, active: boolean, catalog: Catalog | null): MachineCheckState {
  const [open, setOpen] = useState(false);
  const [result, setResult] = useState<MachineCheck | null>(null);
  const [read, setRead] = useState(false);
  const [running, setRunning] = useState(false);
  const [failed, setFailed] = useState(false);
  const selfRun = useRef(false);
  const available = catalog !== null && checkAvailable(catalog);

  useEffect(() => {
    if (!devBuild) return;
    callCommand("get_machine_check")
      .then((record) => setResult(parseMachineCheck(record)), () => {})
      .finally(() => setRead(true));
  }, [devBuild]);

  const run = (bySelf: boolean) => {
    setRunning(true);
    if (!bySelf) setFailed(false);
    callCommand("run_machine_check")
      .then((record) => {
        const parsed = parseMachineCheck(record);
        if (parsed) setResult(parsed);
        else if (!bySelf) setFailed(true);
      })
      .catch((error) => {
        console.warn("Machine check did not run:", error);
        if (!bySelf) setFailed(true);
      })
      .finally(() => setRunning(false));
  };

  useEffect(() => {
    if (!devBuild || !open || !active || !read || result !== null || !available || selfRun.current) return;
    selfRun.current = true;
    run(true);
  }, [devBuild, open, active, read, result, available]);

  return { open, toggle: () => setOpen((o) => !o), result, read, running, failed, available, run: () => run(false) };
}

export function MachineCheckArea({ check }: { check: MachineCheckState }) {
  const hint = check.failed
    ? "The check could not run. Try again."
    : check.available
      ? "See how fast each model runs on this computer"
      : "The check runs on Parakeet once it is in use";
  return (
    <div class="models-advanced">
      <button type="button" class="role-link models-advanced-toggle" aria-expanded={check.open} onClick={check.toggle}>
        Advanced
      </button>
      {check.open && (
        <div class="models-check">
          {check.running ? (
            <p class="models-check-running">
              <span class="models-spinner" aria-hidden="true" />
              Checking…
            </p>
          ) : check.result && !check.failed && check.available ? (
            <button type="button" class="role-link models-check-again" onClick={check.run}>
              Check again
            </button>
          ) : (
            <>
              <p class="models-check-hint">{hint}</p>
              <button
                type="button"
                class="role-secondary models-check-run"
                disabled={!check.available || !check.read}
                onClick={check.run}
              >
                Check this computer
              </button>
            </>
          )}
        </div>
      )}
    </div>
  );
}
