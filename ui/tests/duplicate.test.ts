// callWithDuplicateRetry: a duplicate-policy refusal asks the host, and only a yes repeats the
// call with the override.
import { afterEach, describe, expect, it, vi } from "vitest";
import { callWithDuplicateRetry, setTransport } from "../src/bridge";
import { installFakeBridge } from "./support/fakeBridge";

const REFUSAL = '"Ann - Hello" has already been performed or is queued tonight (duplicate policy)';
const args = { singerName: "Ann", singer_name: "Ann", songFilepath: "/songs/a.zip" };

afterEach(() => setTransport(null));

describe("callWithDuplicateRetry", () => {
  it("repeats the call with the override when the host confirms", async () => {
    const fake = installFakeBridge().on("add_song_request", (a: Record<string, unknown>) => {
      if (a.forceDuplicate !== true) throw REFUSAL;
      return "Added: Hello for Ann";
    });
    const confirm = vi.fn(() => true);
    await expect(callWithDuplicateRetry("add_song_request", args, confirm)).resolves.toBe("Added: Hello for Ann");
    expect(confirm).toHaveBeenCalledWith(`${REFUSAL}\n\nAdd it anyway?`);
    expect(fake.argsOf("add_song_request")).toEqual([args, { ...args, forceDuplicate: true, force_duplicate: true }]);
  });

  it("reports the first refusal and queues nothing when the host declines", async () => {
    const fake = installFakeBridge().fail("add_song_request", REFUSAL);
    await expect(callWithDuplicateRetry("add_song_request", args, () => false)).rejects.toBe(REFUSAL);
    expect(fake.names()).toEqual(["add_song_request"]);
  });

  it.each([
    ["a text that only mentions duplicates", "Possible duplicate file found"],
    ["another refusal", "Song file not found: /songs/a.zip"],
  ])("does not ask for %s", async (_what, text) => {
    installFakeBridge().fail("add_song_request", text);
    const confirm = vi.fn(() => true);
    await expect(callWithDuplicateRetry("add_song_request", args, confirm)).rejects.toBe(text);
    expect(confirm).not.toHaveBeenCalled();
  });

  it("makes a failure of the repeat the caller's failure", async () => {
    installFakeBridge().on("replace_request_song", (a: Record<string, unknown>) => {
      throw a.forceDuplicate ? "That song is on the mic — it can't be replaced" : REFUSAL;
    });
    await expect(callWithDuplicateRetry("replace_request_song", {}, () => true)).rejects.toBe(
      "That song is on the mic — it can't be replaced",
    );
  });
});
