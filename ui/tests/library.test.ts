// The library scan routine: when the folder watcher starts again, and how outcomes and
// progress read.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { type ScanCore, scanLibrary, scanProgressText } from "../src/library/scan";

let calls: string[];
function core(scan: () => unknown, running: boolean | "fail" = false, startFails = false): ScanCore {
  return {
    scanLibrary: (async (path: string) => {
      calls.push(`scan:${path}`);
      return scan();
    }) as ScanCore["scanLibrary"],
    getLibraryWatcherStatus: (async () => {
      calls.push("status");
      if (running === "fail") throw "no state";
      return { running };
    }) as ScanCore["getLibraryWatcherStatus"],
    startLibraryWatcher: (async (path: string) => {
      calls.push(`watch:${path}`);
      if (startFails) throw "inotify limit reached";
      return null;
    }) as ScanCore["startLibraryWatcher"],
  };
}
const ok =
  (warning: string | null = null) =>
  () => ({ songs_imported: 4, total_songs: 40, warning });
const fails = () => {
  throw "Library path is not a directory: /x";
};

beforeEach(() => {
  calls = [];
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

describe("the scan routine", () => {
  it.each([
    ["always", ok(), false, ["scan:/x", "watch:/x"]],
    ["always", ok("Most files are gone"), false, ["scan:/x"]],
    ["if-running", ok(), true, ["status", "scan:/x", "watch:/x"]],
    ["if-running", ok(), false, ["status", "scan:/x"]],
    ["if-running", ok(), "fail", ["status", "scan:/x"]],
  ] as const)("mode %s restarts the watcher as it should", async (mode, scan, running, expected) => {
    await scanLibrary(core(scan, running), "/x", mode);
    expect(calls).toEqual(expected);
  });

  it("answers the figures and the status", async () => {
    expect(await scanLibrary(core(ok()), "/x", "always")).toEqual({
      songsImported: 4,
      totalSongs: 40,
      warning: null,
      watcherError: null,
      status: "Imported 4 songs",
    });
    expect((await scanLibrary(core(ok("Most files are gone")), "/x", "always")).status).toBe("⚠ Most files are gone");
    expect((await scanLibrary(core(ok(), false, true), "/x", "always")).watcherError).toBe("inotify limit reached");
  });

  it("passes a failed scan on, after restarting a watcher that ran", async () => {
    await expect(scanLibrary(core(fails, true), "/x", "if-running")).rejects.toBe(
      "Library path is not a directory: /x",
    );
    expect(calls).toEqual(["status", "scan:/x", "watch:/x"]);
    calls = [];
    await expect(scanLibrary(core(fails), "/x", "always")).rejects.toBe("Library path is not a directory: /x");
    expect(calls).toEqual(["scan:/x"]);
  });

  it.each([
    [{ phase: "scanning", done: 3, total: 10 }, "Scanning… 3 / 10 files"],
    [{ phase: "scanning", done: 0, total: 0 }, "Walking library folder…"],
    [{ phase: "importing", done: 2, total: 5 }, "Importing… 2 / 5 changed songs"],
    [{ phase: "importing", done: 0, total: 0 }, "No changes to import — finishing up…"],
    [{ phase: "other" }, null],
    [null, null],
  ])("progress %j reads %j", (payload, text) => {
    expect(scanProgressText(payload)).toBe(text);
  });
});
