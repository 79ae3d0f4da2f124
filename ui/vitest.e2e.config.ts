import { defineConfig } from "vitest/config";

// The browser tests: Debian's chromium through playwright-core against the real headless
// program. Slow machines share this one; the time-outs are generous.
export default defineConfig({
  test: {
    include: ["e2e/**/*.test.ts"],
    environment: "node",
    testTimeout: 120_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
