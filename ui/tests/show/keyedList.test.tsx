// The long keyed list: the fewest moves for a new order, rows kept as the same elements (focus and
// state stay with the singer), rows drawn again only when their props change, and everything
// released when the list goes.
import { createContext, render } from "preact";
import { useContext, useState } from "preact/hooks";
import { afterEach, describe, expect, it } from "vitest";
import { KeyedList, stayingPositions } from "../../src/show/common/keyedList";

describe("stayingPositions", () => {
  it.each([
    { at: [], staying: [] },
    { at: [0, 1, 2, 3], staying: [0, 1, 2, 3] },
    // A rotation by two: the three that kept their order stay, the two from the front move.
    { at: [2, 3, 4, 0, 1], staying: [0, 1, 2] },
    { at: [4, 3, 2, 1, 0], staying: [4] },
    // New items (-1) never stay; the known ones around them keep their order.
    { at: [-1, 0, -1, 1, 2], staying: [1, 3, 4] },
    { at: [1, 0, 3, 2, 5, 4], staying: [1, 3, 5] },
  ])("$at", ({ at, staying }) => {
    const got = stayingPositions(at);
    expect(got.size).toBe(staying.length);
    // Any longest run will do; it must be increasing and as long as the one named.
    const run = [...got].sort((a, b) => a - b).map((i) => at[i]);
    expect(run.every((v, i) => v >= 0 && (i === 0 || v > run[i - 1]))).toBe(true);
  });
});

const Label = createContext("");
const drawn: string[] = [];
function Row({ name }: { name: string }) {
  const label = useContext(Label);
  const [hits, setHits] = useState(0);
  drawn.push(name);
  return (
    <li data-name={name} onClick={() => setHits((n) => n + 1)}>
      {label}
      {name}:{hits}
    </li>
  );
}

let host: HTMLElement;
const show = (keys: string[], props: Record<string, string> = {}) =>
  render(
    <Label.Provider value=">">
      <KeyedList tag="ol" attrs={{ class: "rows" }} keys={keys} item={(k) => <Row name={props[k] ?? k} />} />
    </Label.Provider>,
    host,
  );
const list = () => host.querySelector("ol.rows")!;
const names = () => [...list().children].map((e) => e.textContent);

afterEach(() => {
  if (!host) return;
  render(null, host);
  host.remove();
});

describe("KeyedList", () => {
  it("moves only the rows outside the longest run in order, and keeps each row's element", async () => {
    host = document.body.appendChild(document.createElement("div"));
    const keys = Array.from({ length: 50 }, (_, i) => `k${i}`);
    show(keys);
    expect(names()).toEqual(keys.map((k) => `>${k}:0`));
    const before = new Map([...list().children].map((e) => [e.getAttribute("data-name"), e]));
    (before.get("k3") as HTMLElement).click();
    await Promise.resolve();
    await new Promise((r) => setTimeout(r));

    const moved: Node[] = [];
    const watch = new MutationObserver((records) => records.forEach((r) => moved.push(...r.addedNodes)));
    watch.observe(list(), { childList: true });
    drawn.length = 0;
    const rotated = [...keys.slice(7), ...keys.slice(0, 7)];
    show(rotated);
    await Promise.resolve();
    watch.disconnect();
    expect(names()).toEqual(rotated.map((k) => `>${k}:${k === "k3" ? 1 : 0}`));
    expect(moved.length).toBe(7);
    // The same elements, state included; none drawn again for its new place.
    for (const e of list().children) expect(before.get(e.getAttribute("data-name"))).toBe(e);
    expect(drawn).toEqual([]);
  });

  it("adds, removes and redraws rows whose props changed, and releases them all when it goes", () => {
    host = document.body.appendChild(document.createElement("div"));
    show(["a", "b", "c"]);
    drawn.length = 0;
    show(["new", "a", "c"], { c: "C" });
    expect(names()).toEqual([">new:0", ">a:0", ">C:0"]);
    expect(drawn.sort()).toEqual(["C", "new"]);
    show([]);
    expect(names()).toEqual([]);
    show(["a"]);
    render(null, host);
    expect(host.querySelectorAll("li").length).toBe(0);
  });

  it("gives every row each context provided above the list, and follows their values", async () => {
    host = document.body.appendChild(document.createElement("div"));
    const Place = createContext("nowhere");
    const Seen = ({ name }: { name: string }) => (
      <li>
        {useContext(Label)}
        {name}@{useContext(Place)}
      </li>
    );
    const draw = (label: string, place: string) =>
      render(
        <Label.Provider value={label}>
          <section>
            <Place.Provider value={place}>
              <KeyedList tag="ol" attrs={{ class: "rows" }} keys={["a", "b"]} item={(k) => <Seen name={k} />} />
            </Place.Provider>
          </section>
        </Label.Provider>,
        host,
      );
    draw("#", "stage");
    expect(names()).toEqual(["#a@stage", "#b@stage"]);
    // The rows' props are the same: only the providers tell them.
    draw("*", "bar");
    await new Promise((r) => setTimeout(r));
    expect(names()).toEqual(["*a@bar", "*b@bar"]);
  });
});
