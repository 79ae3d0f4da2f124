// The interface's folders depend one way: the entry and app/ (the windows' root) on the
// features, the features on services/ (the core client, preferences, the console's state), and
// services/ on the bridge alone; no two folders import each other. The singers' phone app is a
// bundle of its own and imports nothing of the console.
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { type Import, layerViolations, readImports } from "./support/importGraph";

const SRC = join(dirname(fileURLToPath(import.meta.url)), "../src");
const PHONE = join(dirname(fileURLToPath(import.meta.url)), "../phone/src");

describe("the folder graph", () => {
  it("keeps its layers and has no loop", () => {
    const imports = readImports(SRC);
    expect(imports.length).toBeGreaterThan(500);
    expect(layerViolations(imports)).toEqual([]);
  });

  // One loop is named for each group of folders that reach one another (here app/, show/,
  // services/ and bridge/ form one group; cloud/ and link/ another).
  it("names each import that breaks a rule and a loop with the imports that close it", () => {
    const imp = (from: string, spec: string, to: string): Import => ({ from, spec, to });
    const graph = [
      imp("main.tsx", "./app/App", "app/App.tsx"),
      imp("app/App.tsx", "../show/View", "show/View.tsx"),
      imp("show/View.tsx", "../services/core", "services/core/index.ts"),
      imp("services/core/index.ts", "../../bridge", "bridge/index.ts"),
      // the faults
      imp("show/View.tsx", "../app/console/console", "app/console/console.ts"),
      imp("services/prefs/storage.ts", "../../show/text", "show/text.ts"),
      imp("bridge/browser.ts", "../services/core", "services/core/index.ts"),
      imp("cloud/account.ts", "../link/commands", "link/commands.ts"),
      imp("link/features.ts", "../cloud/account", "cloud/account.ts"),
    ];
    expect(layerViolations(graph)).toEqual([
      "show/View.tsx imports ../app/console/console: only the entry imports app/",
      "services/prefs/storage.ts imports ../../show/text: services/ may import only bridge/",
      "bridge/browser.ts imports ../services/core: bridge/ may import only itself",
      "folders import each other: app/ -> show/ (app/App.tsx imports ../show/View), show/ -> app/ (show/View.tsx imports ../app/console/console)",
      "folders import each other: cloud/ -> link/ (cloud/account.ts imports ../link/commands), link/ -> cloud/ (link/features.ts imports ../cloud/account)",
    ]);
  });

  it("keeps the phone app to its own files", () => {
    const imports = readImports(PHONE);
    expect(imports.length).toBeGreaterThan(10);
    expect(imports.filter((i) => i.to.startsWith("..")).map((i) => `${i.from} imports ${i.spec}`)).toEqual([]);
  });
});
