// Faces on the display windows: which photo or initial a member shows, the account set the
// featured badges are asked for, and which badge a row wears. The cloud calls encode every id.
import { describe, expect, it } from "vitest";
import {
  accountSetKey,
  badgeRing,
  cloudOver,
  connectDisplayCloud,
  defaultCloud,
  featuredBadge,
  featuredMap,
  memberFace,
} from "../../src/windows/display";
import { lineView, slot } from "./fixtures";

describe("faces", () => {
  const cloud = cloudOver(() => "https://cloud.test");
  it.each([
    [
      "an account with a photo",
      "Ann",
      ["a1"],
      [],
      [],
      { photo: "https://cloud.test/api/singer/a1/avatar", accountId: "a1" },
    ],
    ["a hidden account", "Ann", ["a1"], ["a1"], [], { initial: "A" }],
    ["a photo that failed", "bo", ["a1"], [], ["a1"], { initial: "B" }],
    ["no account", "  émile ", [null], [], [], { initial: "É" }],
    ["an empty name", " ", [], [], [], { initial: "🎤" }],
  ])("%s", (_, name, ids, hidden, failed, face) =>
    expect(memberFace(name, 0, ids, hidden, new Set(failed), cloud)).toEqual(face),
  );

  it("shows no photo while no cloud is configured", () => {
    expect(
      memberFace(
        "Ann",
        0,
        ["a1"],
        [],
        new Set(),
        cloudOver(() => ""),
      ),
    ).toEqual({ initial: "A" });
  });

  it("asks for the featured badges of the distinct accounts of the line and the pause queue", () => {
    const view = lineView([slot(["A", "B"], { account_ids: ["z9", null] }), slot(["C"], { account_ids: ["a1"] })], {
      pause_queue: [slot(["D"], { account_ids: ["a1", ""] })],
    });
    expect(accountSetKey(view)).toBe("a1,z9");
    expect(accountSetKey(lineView([slot(["A"])]))).toBe("");
    expect(accountSetKey(null)).toBe("");
  });

  it("wears the first featured badge found in the catalogue, ringed by tier", () => {
    const catalogue = [
      { id: "star", name: "Star", emoji: "⭐", tier: 3 },
      { id: "mic", name: "Mic", emoji: "🎤", tier: 2 },
    ];
    const featured = featuredMap([
      { singer_id: "a1", achievement_id: "gone" },
      { singer_id: "a2", achievement_id: "mic" },
    ]);
    expect(featuredBadge(["a1", "a2"], featured, catalogue)?.id).toBe("mic");
    expect(featuredBadge([null, "a3"], featured, catalogue)).toBeNull();
    expect([badgeRing(3), badgeRing(5), badgeRing(2), badgeRing(1), badgeRing(undefined)]).toEqual([
      "gold",
      "gold",
      "silver",
      "bronze",
      "bronze",
    ]);
  });

  it("encodes account ids in the featured query and the photo address", async () => {
    const asked: string[] = [];
    const c = cloudOver(
      () => "https://cloud.test/",
      async (url) => (asked.push(url), { ok: true, json: async () => [] }),
    );
    await c.featured(["a/1", "b&c=2"]);
    expect(asked).toEqual(["https://cloud.test/api/singers/featured?ids=a%2F1,b%26c%3D2"]);
    expect(c.avatarUrl("x/../y")).toBe("https://cloud.test/api/singer/x%2F..%2Fy/avatar");
    await expect(
      cloudOver(
        () => "",
        async () => ({ ok: true, json: async () => [] }),
      ).badges(),
    ).rejects.toBeTruthy();
  });

  it("reaches the cloud only for a host signed in to it", async () => {
    const base = () => "https://cloud.test";
    await connectDisplayCloud(async () => ({ token: "t0k", email: "kj@example.com" }), base);
    expect(defaultCloud.avatarUrl("a1")).toBe("https://cloud.test/api/singer/a1/avatar");
    for (const account of [async () => null, async () => ({ token: "  " }), async () => Promise.reject("core gone")]) {
      await connectDisplayCloud(account, base);
      expect(defaultCloud.avatarUrl("a1")).toBeNull();
    }
  });
});
