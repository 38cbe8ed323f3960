import { defineConfig } from "vitest/config";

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
  },
});
