// The interface's import graph by top folder of src/, read from the sources with TypeScript's
// own pre-processor (static imports, re-exports, dynamic imports and type-only imports alike),
// and the layer rules it must keep:
// - bridge/ (the transport) imports nothing else of the interface;
// - services/ (the core client, preferences, the console's state and context) imports only the bridge;
// - app/ (the windows' root) is imported by nothing but the page's entry (main.tsx);
// - no two folders import each other, directly or round a longer loop.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import ts from "typescript";

export interface Import {
  from: string; // file, relative to src/
  spec: string; // as written
  to: string; // resolved file, relative to src/
}

const ROOT = "(entry)";

// The top folder of a file relative to src/; files directly in src/ belong to the entry.
export const folderOf = (file: string): string => (file.includes("/") ? file.slice(0, file.indexOf("/")) : ROOT);

function sources(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...sources(path));
    else if (/\.tsx?$/.test(name)) out.push(path);
  }
  return out;
}

function resolveSpec(fromFile: string, spec: string): string | null {
  const base = resolve(dirname(fromFile), spec);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")]) {
    try {
      if (statSync(candidate).isFile()) return candidate;
    } catch {
      // not this one
    }
  }
  return null;
}

// Every relative import of the sources under `srcDir`; an import that names no file is an error.
export function readImports(srcDir: string): Import[] {
  const imports: Import[] = [];
  const unresolved: string[] = [];
  const rel = (p: string) => relative(srcDir, p).split(sep).join("/");
  for (const file of sources(srcDir)) {
    const info = ts.preProcessFile(readFileSync(file, "utf8"), true, true);
    for (const { fileName: spec } of info.importedFiles) {
      if (!spec.startsWith(".")) continue;
      const target = resolveSpec(file, spec);
      if (target) imports.push({ from: rel(file), spec, to: rel(target) });
      else unresolved.push(`${rel(file)}: "${spec}"`);
    }
  }
  if (unresolved.length) throw new Error(`imports that name no file:\n  ${unresolved.join("\n  ")}`);
  return imports;
}

const BASE_ALLOWED: Record<string, readonly string[]> = {
  bridge: [],
  services: ["bridge"],
};

// What breaks the rules, one line each; empty when the graph keeps them.
export function layerViolations(imports: readonly Import[]): string[] {
  const found: string[] = [];
  const edges = new Map<string, Map<string, Import[]>>();
  for (const i of imports) {
    const a = folderOf(i.from);
    const b = folderOf(i.to);
    if (a === b) continue;
    const allowed = BASE_ALLOWED[a];
    if (allowed && !allowed.includes(b))
      found.push(
        `${i.from} imports ${i.spec}: ${a}/ may import only ${allowed.map((f) => `${f}/`).join(", ") || "itself"}`,
      );
    if (b === "app" && a !== ROOT) found.push(`${i.from} imports ${i.spec}: only the entry imports app/`);
    if (!edges.has(a)) edges.set(a, new Map());
    const to = edges.get(a)!;
    if (!to.has(b)) to.set(b, []);
    to.get(b)!.push(i);
  }
  for (const loop of folderLoops(edges)) {
    const steps = loop.map((a, k) => {
      const b = loop[(k + 1) % loop.length];
      const i = edges.get(a)!.get(b)![0];
      return `${a}/ -> ${b}/ (${i.from} imports ${i.spec})`;
    });
    found.push(`folders import each other: ${steps.join(", ")}`);
  }
  return found;
}

// One loop through each group of folders that reach one another (Tarjan's components, then a
// shortest way back round each), in a stable order.
function folderLoops(edges: Map<string, Map<string, Import[]>>): string[][] {
  const next = (v: string) => [...(edges.get(v)?.keys() ?? [])].sort();
  const nodes = [...new Set([...edges.keys(), ...[...edges.values()].flatMap((m) => [...m.keys()])])].sort();
  let counter = 0;
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const groups: string[][] = [];
  const visit = (v: string) => {
    index.set(v, counter);
    low.set(v, counter++);
    stack.push(v);
    onStack.add(v);
    for (const w of next(v)) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v)!, index.get(w)!));
    }
    if (low.get(v) === index.get(v)) {
      const group: string[] = [];
      let w: string;
      do {
        w = stack.pop()!;
        onStack.delete(w);
        group.push(w);
      } while (w !== v);
      if (group.length > 1) groups.push(group.sort());
    }
  };
  for (const v of nodes) if (!index.has(v)) visit(v);
  return groups.map((group) => {
    const start = group[0];
    const inGroup = new Set(group);
    // Breadth-first from the start's successors back to the start, inside the group.
    const prev = new Map<string, string>();
    const queue = next(start).filter((w) => inGroup.has(w));
    for (const w of queue) prev.set(w, start);
    while (queue.length) {
      const v = queue.shift()!;
      if (v === start) break;
      for (const w of next(v)) {
        if (inGroup.has(w) && !prev.has(w)) {
          prev.set(w, v);
          queue.push(w);
        }
      }
    }
    const loop: string[] = [];
    for (let v = prev.get(start)!; v !== start; v = prev.get(v)!) loop.unshift(v);
    return [start, ...loop];
  });
}
