// The phone's screens over a store fed by the show: what singers and the host typed is shown
// as text, never as markup; a tip link is followed only when it is a web address; the join form
// shows the server's refusal as it came.
import { render } from "preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../../phone/src/App";
import { type LinkStatus, createLink } from "../../phone/src/link";
import { createTheme } from "../../phone/src/theme";
import { newRoot, dropRoot } from "../support/mountRoot";
import { type Rig, joinedRig, memoryStore, phoneRig, rotation, slot } from "./rig";

let root: HTMLElement;
beforeEach(() => {
  vi.useFakeTimers();
  root = newRoot();
});
afterEach(() => {
  dropRoot(root);
  vi.useRealTimers();
});

// The header's link only reports its state here; the rig's fake link carries the messages.
function show(rig: Rig, open: boolean | LinkStatus) {
  const link = createLink(
    {
      url: "ws://x/singer",
      open: () => ({
        readyState: 1,
        send() {},
        close() {},
        onopen: null,
        onmessage: null,
        onclose: null,
        onerror: null,
      }),
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      now: () => 0,
      random: () => 0,
    },
    { opened() {}, message() {}, lost() {} },
  );
  if (open) link.status.value = open === true ? { kind: "open" } : open;
  render(<App phone={rig.phone} link={link} theme={createTheme(memoryStore(), () => false)} />, root);
}

const click = (label: string) => {
  const button = [...root.querySelectorAll("button")].find((b) => b.textContent?.trim() === label);
  if (!button) throw new Error(`no button ${label}`);
  button.click();
};
const flush = () => vi.advanceTimersByTime(0);

describe("the phone's screens", () => {
  it("shows what others typed as text", async () => {
    const rig = joinedRig("Dee");
    rig.server(
      rotation({
        line: [slot(["<img src=x onerror=alert(1)>"]), slot(["Dee"], { band_name: "<b>Crew</b>" })],
        tip_methods: [
          { label: "Venmo <i>me</i>", url: "https://venmo.com/u/kj" },
          { label: "Sneaky", url: "javascript:alert(1)" },
        ],
        kj_tip_message: "<script>alert(1)</script>",
      }),
    );
    rig.server({
      type: "direct_message_from_host",
      message_id: "m1",
      singer_name: "Dee",
      text: "<b>hi</b>",
      allow_reply: true,
    });
    rig.server({
      type: "group_invite",
      request_id: "g",
      song_title: "<u>Africa</u>",
      requestor_name: "<em>Ann</em>",
      singer_name: "Dee",
    });
    show(rig, true);
    await flush();
    click("Line");
    await flush();
    const names = [...root.querySelectorAll(".line-name")].map((n) => n.textContent);
    expect(names).toEqual(["<img src=x onerror=alert(1)>", "<b>Crew</b>"]);
    expect(root.querySelector(".invite")?.textContent).toContain("<em>Ann</em> invited you to sing <u>Africa</u>.");

    click("Host1");
    await flush();
    expect([...root.querySelectorAll(".msg p")].map((p) => p.textContent)).toEqual(["<b>hi</b>"]);
    const links = [...root.querySelectorAll<HTMLAnchorElement>(".tip-links a")];
    expect(links.map((a) => [a.textContent, a.getAttribute("href")])).toEqual([
      ["Venmo <i>me</i>", "https://venmo.com/u/kj"],
    ]);
    expect(root.textContent).toContain("<script>alert(1)</script>");
    expect(root.querySelectorAll("img, b, i, u, em, script").length).toBe(0);
  });

  it("shows the server's refusal on the join form, and what the connection is doing", async () => {
    const rig = phoneRig();
    rig.phone.join("A name far longer than the show allows, surely");
    rig.link.open = true;
    rig.phone.opened();
    rig.server({
      type: "connection_rejected",
      singer_name: "A name",
      reason: "Stage name must be 30 characters or fewer.",
    });
    show(rig, false);
    await flush();
    expect(root.querySelector('[role="alert"]')?.textContent).toBe("Stage name must be 30 characters or fewer.");
    expect(root.querySelector<HTMLInputElement>('input[name="stage-name"]')?.value).toBe(
      "A name far longer than the show allows, surely",
    );
    expect(root.querySelector(".pill")?.textContent).toBe("Not joined yet");
    // The refused name is nobody's: the header names no singer.
    expect(root.querySelector(".me-name")).toBeNull();
  });

  it("names no singer in the header while a new name waits for the show, nor once the show refuses it", async () => {
    const rig = joinedRig("Dee");
    rig.phone.leave();
    rig.phone.join("Ann");
    rig.phone.opened();
    show(rig, true);
    await flush();
    expect(root.querySelector(".me-name")).toBeNull();
    rig.server({ type: "name_taken", name: "Ann" });
    await flush();
    expect(root.querySelector(".me-name")).toBeNull();
    rig.phone.join("Bo");
    rig.phone.opened();
    rig.server({ type: "show_connected", show_name: "Local Show", accepting_requests: true });
    await flush();
    expect(root.querySelector(".me-name")?.textContent).toBe("Bo");
  });

  it("never names a stored name the show refused, nor it while another name waits", async () => {
    const rig = phoneRig({ name: "Dee" });
    rig.phone.boot();
    rig.link.open = true;
    rig.phone.opened();
    show(rig, true);
    await flush();
    // Taken on an earlier visit: named while the show answers.
    expect(root.querySelector(".me-name")?.textContent).toBe("Dee");
    rig.server({ type: "name_taken", name: "Dee" });
    rig.phone.join("Dee");
    rig.phone.opened();
    await flush();
    expect(root.querySelector(".me-name")).toBeNull();
    rig.server({ type: "name_taken", name: "Dee" });
    rig.phone.join("Bo");
    rig.phone.opened();
    await flush();
    expect(root.querySelector(".me-name")).toBeNull();
    rig.server({ type: "show_connected", show_name: "Local Show", accepting_requests: true });
    await flush();
    expect(root.querySelector(".me-name")?.textContent).toBe("Bo");
  });

  it("shows the show's last word while it looks for the show, and joins again on a tap", async () => {
    const rig = joinedRig("Dee");
    rig.server({ type: "show_ended", reason: "The host ended the show.", host_lost: false });
    show(rig, { kind: "seeking", retryAt: 0, attempt: 1, until: 1 });
    await flush();
    const card = root.querySelector('[data-final="ended"]');
    expect(card?.textContent).toContain("The show is overThe host ended the show.");
    expect(card?.querySelector("[data-seeking]")?.textContent).toBe(
      "This phone keeps looking for the show and rejoins by itself as Dee when it's back.",
    );
    expect([root.querySelector(".pill")?.textContent, root.querySelector(".me-name")?.textContent]).toEqual([
      "Show ended",
      "Dee",
    ]);
    click("Join again");
    expect(rig.link.seeks).toEqual([false, true]);
  });
});
