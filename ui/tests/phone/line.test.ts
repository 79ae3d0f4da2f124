// Where the singer stands in the line the show sends: on stage, up next, waiting behind some
// songs (the paused and the stage not counted), on a break, held for a group song, or not in
// the line.
import { describe, expect, it } from "vitest";
import { placeOf, waitText } from "../../phone/src/line";
import { readServerMessage, type Rotation } from "../../phone/src/protocol";
import { queueRow, rotation, slot } from "./rig";

const read = (over: Record<string, unknown>) => readServerMessage(JSON.stringify(rotation(over))) as Rotation;
const playing = (name: string) => queueRow(name, `r-${name}`, "Song", "Artist", "Playing");

describe("the singer's place", () => {
  it.each([
    ["not in the line", {}, { kind: "not_in_line", ahead: 0, place: 0 }],
    [
      "first, nothing playing: up next",
      { line: [slot(["dee"]), slot(["Ann"])] },
      { kind: "up_next", ahead: 0, place: 1 },
    ],
    [
      "behind the one on stage: up next",
      { is_playing: true, line: [slot(["Ann"]), slot(["Dee"])], singer_queues: [playing("Ann")] },
      { kind: "up_next", ahead: 0, place: 1 },
    ],
    [
      "on stage",
      {
        is_playing: true,
        line: [slot(["Ann", "Dee"]), slot(["Bob"])],
        singer_queues: [playing("Ann"), playing("Dee")],
      },
      { kind: "on_stage", ahead: 0, place: 0 },
    ],
    [
      "behind two, one of them on a break",
      {
        is_playing: true,
        line: [slot(["Ann"]), slot(["Bob"], { paused: true }), slot(["Cy"]), slot(["Dee"], { wait_secs: 500 })],
        singer_queues: [playing("Ann")],
      },
      { kind: "waiting", ahead: 1, place: 2, waitSecs: 500 },
    ],
    ["on a break in the line", { line: [slot(["Ann"]), slot(["Dee"], { paused: true })] }, { kind: "paused" }],
    [
      "on a break in the pause queue",
      { line: [slot(["Ann"])], pause_queue: [slot([" Dee "], { paused: true })] },
      { kind: "paused" },
    ],
    [
      "held in the pause queue for a group song",
      { line: [slot(["Ann"])], pause_queue: [slot(["Dee"])] },
      { kind: "group_wait" },
    ],
  ])("%s", (_, over, expected) => {
    expect(placeOf(read(over), "Dee")).toMatchObject(expected);
  });

  it("words the show's wait estimate", () => {
    expect([waitText(null), waitText(30), waitText(500)]).toEqual(["", "under a minute", "about 8 min"]);
  });
});

describe("reading the server's frames", () => {
  it("reads what it needs, drops the rest, and takes missing lists as empty", () => {
    expect(readServerMessage("not json")).toBeNull();
    expect(readServerMessage('["request_rejected","Dee","x"]')).toBeNull();
    expect(readServerMessage('{"type":"band_invite","band_id":"b","band_name":"x","creator_name":"y"}')).toBeNull();
    const r = readServerMessage(
      '{"type":"rotation_update","line":[{"names":["Dee",7]},3],"is_playing":true}',
    ) as Rotation;
    expect(r.line).toEqual([{ names: ["Dee"], is_group: false, paused: false, band_name: null, wait_secs: null }]);
    expect([r.pause_queue, r.singer_queues, r.tip_methods, r.is_playing]).toEqual([[], [], [], true]);
  });
});
