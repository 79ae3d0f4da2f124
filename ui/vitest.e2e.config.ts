import { defineConfig } from "vitest/config";

// The browser tests: Debian's chromium through playwright-core against the real headless
// program. Slow machines share this one; the time-outs are generous, and so is the wait of every
// `expect.poll` that names none of its own (a loaded two-core machine misses vitest's 1 s).
export default defineConfig({
  test: {
    include: ["e2e/**/*.test.ts"],
    environment: "node",
    testTimeout: 120_000,
    hookTimeout: 120_000,
    expect: { poll: { timeout: 15_000 } },
    fileParallelism: false,
  },
});
