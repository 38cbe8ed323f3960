import { readFileSync } from "node:fs";
import { defineConfig } from "vitest/config";

// A test run on a loaded machine stretches every test's limit by one factor:
// BRINDOR_TEST_TIME_SCALE, else what the CTest run's setup picked.
function timeScale(): number {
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
    testTimeout: 5000 * timeScale(),
    hookTimeout: 10000 * timeScale(),
  },
});
