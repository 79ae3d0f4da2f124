// The set-up of a page store's tests: fake timers, the console's errors kept rather than printed,
// and after each test the page closed (its polls and listeners stopped) before the bridge and the
// real timers come back.
import { afterEach, beforeEach, vi } from "vitest";
import { setTransport } from "../../src/bridge";

// Answers the errors logged during the running test (one list, emptied before each test).
export function withPageTimers(closePage: () => void): unknown[][] {
  const logged: unknown[][] = [];
  beforeEach(() => {
    vi.useFakeTimers();
    logged.length = 0;
    vi.spyOn(console, "error").mockImplementation((...a) => void logged.push(a));
  });
  afterEach(() => {
    closePage();
    setTransport(null);
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
  return logged;
}
