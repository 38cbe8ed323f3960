import { readFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { defineConfig } from "vitest/config";

// A test run on a loaded machine stretches every test's limit by one factor:
// the larger of the run's (BRINDOR_TEST_TIME_SCALE, else what the CTest
// run's setup picked) and the one the machine's load asks for now.
function runTimeScale(): number {
  let text = process.env.BRINDOR_TEST_TIME_SCALE;
  const run = process.env.BRINDOR_TEST_RUN_DIR;
  if (!text && run) {
    try {
      text = readFileSync(`${run}/time-scale`, "utf8").trim();
    } catch {
      text = undefined;
    }
  }
  const value = Number(text);
  return Number.isFinite(value) && value >= 1 ? Math.min(value, 100) : 1;
}

// 1 on an idle machine, one more for each thread ready to run per core: the
// run queue sampled over about 100 ms, or the one-minute average when higher.
function measuredTimeScale(): number {
  const running = (): number => {
    try {
      const line = readFileSync("/proc/stat", "utf8").split("\n").find((l) => l.startsWith("procs_running "));
      return line ? Math.max(Number(line.split(" ")[1]) - 1, 0) : 0;
    } catch {
      return 0;
    }
  };
  const pause = new Int32Array(new SharedArrayBuffer(4));
  let sum = 0;
  for (let i = 0; i < 5; i++) {
    if (i > 0) Atomics.wait(pause, 0, 0, 25);
    sum += running();
  }
  const load = Math.max(sum / 5, loadavg()[0]);
  return Math.min(Math.round((1 + load / Math.max(cpus().length, 1)) * 10) / 10, 100);
}

const timeScale = Math.max(runTimeScale(), measuredTimeScale());

// The bundle is embedded into the program: one page shell, one script, one
// stylesheet, with content-hashed names under /assets/.
export default defineConfig({
  base: "/",
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  build: {
    target: "safari15",
    assetsDir: "assets",
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
  },
  test: {
    environment: "happy-dom",
    include: ["test/**/*.test.{ts,tsx}"],
    testTimeout: 5000 * timeScale,
    hookTimeout: 10000 * timeScale,
  },
});
