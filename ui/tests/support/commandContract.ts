// The command contract between the interface and the core, read from both sides' sources.
//
// The interface side: every call of the bridge's senders (invoke, invokeRaw, callWithDuplicateRetry,
// and the services' own helpers that pass a command name on to them), with the command's name
// and the argument keys of the object it sends, read from the syntax tree. Only services/core/
// may call a sender (and the bridge its own few commands); the name must be written out (or be
// a choice of names written out) and the arguments an object literal, spreads of object
// literals, a choice of them, or a call of a helper of the same file that answers one.
//
// The core side: every command of the table (`registry.immediate/task/dispatcher("name", ...)`
// and `helper(registry, "name", ...)`) with the keys its handler reads (`c.arg<T>("key")`,
// `c.opt<T>("key")`), following the functions of src/app the registration calls, the functions
// they call, and key names handed to a helper as its arguments. Functions are known by their
// name alone, so two helpers of one name count as one: the reading may credit a command with
// a key that only a namesake reads, never miss one.
import ts from "typescript";

export interface SourceFile {
  path: string; // relative, with "/"
  text: string;
}

export interface SentCommand {
  name: string;
  keys: Set<string>;
  sites: string[]; // "file:line"
}

export interface InterfaceCalls {
  commands: Map<string, SentCommand>;
  // Calls the reading refuses: a sender outside services/core, a name or arguments not written out.
  problems: string[];
}

const SENDERS = new Set(["invoke", "invokeRaw", "callWithDuplicateRetry"]);
// A refusal by the duplicate policy is retried with these added (callWithDuplicateRetry).
const RETRY_KEYS = ["forceDuplicate", "force_duplicate"];
const SERVICES = "services/core/";
const BRIDGE = "bridge/";

type Sender = { retries: boolean };

function calleeName(call: ts.CallExpression): { name: string; member: boolean } | null {
  const c = call.expression;
  if (ts.isIdentifier(c)) return { name: c.text, member: false };
  if (ts.isPropertyAccessExpression(c)) return { name: c.name.text, member: true };
  return null;
}

function lineOf(sf: ts.SourceFile, node: ts.Node): number {
  return sf.getLineAndCharacterOfPosition(node.getStart(sf)).line + 1;
}

// The object literal a same-file helper answers: `const f = (..) => ({..})`, a function or arrow
// whose body is `return {..}`.
function helperBodies(sf: ts.SourceFile): Map<string, ts.Expression> {
  const out = new Map<string, ts.Expression>();
  const answered = (body: ts.ConciseBody): ts.Expression | null => {
    if (!ts.isBlock(body)) return body;
    const ret = body.statements.find(ts.isReturnStatement);
    return ret?.expression ?? null;
  };
  const visit = (n: ts.Node) => {
    if (ts.isVariableDeclaration(n) && ts.isIdentifier(n.name) && n.initializer) {
      const init = n.initializer;
      if (ts.isArrowFunction(init) || ts.isFunctionExpression(init)) {
        const e = answered(init.body);
        if (e) out.set(n.name.text, e);
      } else out.set(n.name.text, init);
    } else if (ts.isFunctionDeclaration(n) && n.name && n.body) {
      const e = answered(n.body);
      if (e) out.set(n.name.text, e);
    }
    ts.forEachChild(n, visit);
  };
  visit(sf);
  return out;
}

const unwrap = (e: ts.Expression): ts.Expression => {
  while (ts.isParenthesizedExpression(e) || ts.isAsExpression(e) || ts.isSatisfiesExpression(e)) e = e.expression;
  return e;
};

// The keys an argument expression sends, or null when they cannot be read.
function keysOf(e: ts.Expression, helpers: Map<string, ts.Expression>, depth = 0): Set<string> | null {
  e = unwrap(e);
  if (depth > 8) return null;
  if (ts.isObjectLiteralExpression(e)) {
    const keys = new Set<string>();
    for (const p of e.properties) {
      if (ts.isShorthandPropertyAssignment(p)) keys.add(p.name.text);
      else if (ts.isPropertyAssignment(p) && (ts.isIdentifier(p.name) || ts.isStringLiteral(p.name)))
        keys.add(p.name.text);
      else if (ts.isSpreadAssignment(p)) {
        const inner = keysOf(p.expression, helpers, depth + 1);
        if (!inner) return null;
        inner.forEach((k) => keys.add(k));
      } else return null;
    }
    return keys;
  }
  if (ts.isConditionalExpression(e)) {
    const a = keysOf(e.whenTrue, helpers, depth + 1);
    const b = keysOf(e.whenFalse, helpers, depth + 1);
    return a && b ? new Set([...a, ...b]) : null;
  }
  if (ts.isCallExpression(e) && ts.isIdentifier(e.expression) && helpers.has(e.expression.text))
    return keysOf(helpers.get(e.expression.text)!, helpers, depth + 1);
  if (ts.isIdentifier(e) && helpers.has(e.text)) return keysOf(helpers.get(e.text)!, helpers, depth + 1);
  return null;
}

// The names a command-name expression stands for, or null when it is not written out.
function namesOf(e: ts.Expression): string[] | null {
  e = unwrap(e);
  if (ts.isStringLiteral(e) || ts.isNoSubstitutionTemplateLiteral(e)) return [e.text];
  if (ts.isConditionalExpression(e)) {
    const a = namesOf(e.whenTrue);
    const b = namesOf(e.whenFalse);
    return a && b ? [...a, ...b] : null;
  }
  return null;
}

// The parameter names of the function a node sits in (the innermost).
function enclosingParams(n: ts.Node): Set<string> {
  for (let p: ts.Node | undefined = n.parent; p; p = p.parent) {
    if (ts.isFunctionLike(p)) {
      return new Set(
        (p as ts.SignatureDeclaration).parameters.flatMap((q) => (ts.isIdentifier(q.name) ? [q.name.text] : [])),
      );
    }
  }
  return new Set();
}

function parse(f: SourceFile): ts.SourceFile {
  return ts.createSourceFile(
    f.path,
    f.text,
    ts.ScriptTarget.Latest,
    true,
    f.path.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS,
  );
}

// A services helper that hands its own parameter on as the command name is a sender too.
function localSenders(sf: ts.SourceFile, senders: Map<string, Sender>): Map<string, Sender> {
  const found = new Map(senders);
  let grew = true;
  while (grew) {
    grew = false;
    const visit = (n: ts.Node) => {
      if (ts.isCallExpression(n)) {
        const c = calleeName(n);
        const first = n.arguments[0];
        const via = c && !c.member ? found.get(c.name) : undefined;
        if (via && first && ts.isIdentifier(unwrap(first))) {
          const fn = ((): string | null => {
            for (let p: ts.Node | undefined = n.parent; p; p = p.parent) {
              if (ts.isFunctionDeclaration(p) && p.name) return p.name.text;
              if ((ts.isArrowFunction(p) || ts.isFunctionExpression(p)) && ts.isVariableDeclaration(p.parent))
                return ts.isIdentifier(p.parent.name) ? p.parent.name.text : null;
            }
            return null;
          })();
          if (fn && enclosingParams(n).has((unwrap(first) as ts.Identifier).text)) {
            const before = found.get(fn);
            if (!before || (via.retries && !before.retries)) {
              found.set(fn, { retries: via.retries || !!before?.retries });
              grew = true;
            }
          }
        }
      }
      ts.forEachChild(n, visit);
    };
    visit(sf);
  }
  return found;
}

export function readInterfaceCalls(files: readonly SourceFile[]): InterfaceCalls {
  const commands = new Map<string, SentCommand>();
  const problems: string[] = [];
  const base = new Map<string, Sender>([...SENDERS].map((s) => [s, { retries: s === "callWithDuplicateRetry" }]));
  for (const f of files) {
    const sf = parse(f);
    const inServices = f.path.startsWith(SERVICES);
    const inBridge = f.path.startsWith(BRIDGE);
    const senders = inServices ? localSenders(sf, base) : base;
    const helpers = helperBodies(sf);
    const site = (n: ts.Node) => `${f.path}:${lineOf(sf, n)}`;
    const visit = (n: ts.Node) => {
      if (!inServices && !inBridge && ts.isImportDeclaration(n) && n.importClause?.namedBindings) {
        const spec = (n.moduleSpecifier as ts.StringLiteral).text;
        const b = n.importClause.namedBindings;
        if (/(^|\/)bridge(\/index)?$/.test(spec) && ts.isNamedImports(b)) {
          for (const el of b.elements) {
            const imported = (el.propertyName ?? el.name).text;
            if (SENDERS.has(imported))
              problems.push(`${site(n)}: imports ${imported} from the bridge; commands go through services/core`);
          }
        }
      }
      if (ts.isCallExpression(n)) {
        const c = calleeName(n);
        const sender = c
          ? c.member
            ? c.name === "invoke" || c.name === "invokeRaw"
              ? base.get(c.name)
              : undefined
            : senders.get(c.name)
          : undefined;
        if (c && sender) {
          const first = n.arguments[0];
          const names = first ? namesOf(first) : null;
          const forwarded =
            first && ts.isIdentifier(unwrap(first)) && enclosingParams(n).has((unwrap(first) as ts.Identifier).text);
          if (!inServices && !inBridge) {
            problems.push(`${site(n)}: calls ${c.name} directly; commands go through services/core`);
          } else if (!names) {
            // The bridge's and the services' own plumbing pass a caller's name on.
            if (!forwarded) problems.push(`${site(n)}: the command name is not written out`);
          } else {
            const args = c.name === "invokeRaw" ? undefined : n.arguments[1];
            const keys = args ? keysOf(args, helpers) : new Set<string>();
            if (!keys) problems.push(`${site(n)}: the arguments of ${names.join(" / ")} are not written out`);
            else {
              if (sender.retries) RETRY_KEYS.forEach((k) => keys.add(k));
              for (const name of names) {
                const entry = commands.get(name) ?? { name, keys: new Set<string>(), sites: [] };
                keys.forEach((k) => entry.keys.add(k));
                entry.sites.push(site(n));
                commands.set(name, entry);
              }
            }
          }
        }
      }
      ts.forEachChild(n, visit);
    };
    visit(sf);
  }
  return { commands, problems };
}

// ---- the core's table ----

interface Token {
  t: "id" | "str" | "num" | "punct";
  v: string;
}

function atLineStart(text: string, i: number): boolean {
  let j = i - 1;
  while (j >= 0 && (text[j] === " " || text[j] === "\t")) j--;
  return j < 0 || text[j] === "\n";
}

export function tokenizeCpp(text: string): Token[] {
  const out: Token[] = [];
  let i = 0;
  const n = text.length;
  while (i < n) {
    const ch = text[i];
    if (/\s/.test(ch)) {
      i++;
    } else if (text.startsWith("//", i)) {
      const end = text.indexOf("\n", i);
      i = end < 0 ? n : end + 1;
    } else if (text.startsWith("/*", i)) {
      const end = text.indexOf("*/", i + 2);
      i = end < 0 ? n : end + 2;
    } else if (ch === "#" && atLineStart(text, i)) {
      // A preprocessor line (with its continuations).
      while (i < n && text[i] !== "\n") i += text[i] === "\\" ? 2 : 1;
    } else if (ch === "R" && text[i + 1] === '"') {
      const open = text.indexOf("(", i + 2);
      const delim = text.slice(i + 2, open);
      const close = text.indexOf(`)${delim}"`, open);
      out.push({ t: "str", v: text.slice(open + 1, close) });
      i = close + delim.length + 2;
    } else if (ch === '"' || ch === "'") {
      let j = i + 1;
      let v = "";
      while (j < n && text[j] !== ch) {
        if (text[j] === "\\") {
          v += text[j + 1];
          j += 2;
        } else v += text[j++];
      }
      out.push({ t: ch === '"' ? "str" : "num", v });
      i = j + 1;
    } else if (/[0-9]/.test(ch) || (ch === "." && /[0-9]/.test(text[i + 1] ?? ""))) {
      // Numbers with digit separators (1'000'000), suffixes and exponents.
      let j = i + 1;
      while (j < n && (/[0-9A-Za-z_.']/.test(text[j]) || (/[+-]/.test(text[j]) && /[eEpP]/.test(text[j - 1])))) j++;
      out.push({ t: "num", v: text.slice(i, j) });
      i = j;
    } else if (/[A-Za-z_]/.test(ch)) {
      let j = i + 1;
      while (j < n && /[A-Za-z0-9_]/.test(text[j])) j++;
      out.push({ t: "id", v: text.slice(i, j) });
      i = j;
    } else if (text.startsWith("::", i) || text.startsWith("->", i)) {
      out.push({ t: "punct", v: text.slice(i, i + 2) });
      i += 2;
    } else {
      out.push({ t: "punct", v: ch });
      i++;
    }
  }
  return out;
}

const OPEN: Record<string, string> = { "(": ")", "{": "}", "[": "]" };

// The index of the token that closes the bracket at `open`.
function closing(toks: Token[], open: number): number {
  const stack: string[] = [];
  for (let i = open; i < toks.length; i++) {
    const v = toks[i].t === "punct" ? toks[i].v : "";
    if (OPEN[v]) stack.push(OPEN[v]);
    else if (v === ")" || v === "}" || v === "]") {
      stack.pop();
      if (stack.length === 0) return i;
    }
  }
  return toks.length - 1;
}

// The index after a template argument list that starts at `lt` ("<"), or -1.
function afterTemplateArgs(toks: Token[], lt: number): number {
  let depth = 0;
  for (let i = lt; i < toks.length; i++) {
    const v = toks[i].v;
    if (toks[i].t !== "punct") continue;
    if (v === "<") depth++;
    else if (v === ">") {
      depth--;
      if (depth === 0) return i + 1;
    } else if (v === ";" || v === "{" || v === "}") return -1;
  }
  return -1;
}

// The arguments of a call whose "(" is at `open`: each a token range [from, to).
function callArgs(toks: Token[], open: number): [number, number][] {
  const close = closing(toks, open);
  const args: [number, number][] = [];
  let start = open + 1;
  let depth = 0;
  for (let i = open + 1; i < close; i++) {
    const v = toks[i].t === "punct" ? toks[i].v : "";
    if (OPEN[v]) depth++;
    else if (v === ")" || v === "}" || v === "]") depth--;
    else if (v === "<") {
      // A template argument list inside an argument may hold commas.
      const after = afterTemplateArgs(toks, i);
      if (after > 0 && after <= close) i = after - 1;
    } else if (v === "," && depth === 0) {
      args.push([start, i]);
      start = i + 1;
    }
  }
  if (close > open + 1) args.push([start, close]);
  return args;
}

const NOT_FUNCTIONS = new Set([
  "if",
  "for",
  "while",
  "switch",
  "catch",
  "return",
  "sizeof",
  "decltype",
  "alignof",
  "static_assert",
  "noexcept",
  "requires",
  "constexpr",
  "defined",
]);

interface CppFunction {
  params: string[];
  body: [number, number]; // token range
  file: number;
}

interface Read {
  literal: Set<string>;
  // The positions of parameters read as keys.
  keyParams: Set<number>;
  calls: { callee: string; args: [number, number][] }[];
}

export interface CoreTable {
  commands: Map<string, Set<string>>;
  registrations: { name: string; file: string }[];
}

export function readCoreTable(files: readonly SourceFile[]): CoreTable {
  const toks = files.map((f) => tokenizeCpp(f.text));
  const functions = new Map<string, CppFunction[]>();

  // Definitions: `name ( params ) [qualifiers] {`, not a call, not a control statement.
  toks.forEach((tk, file) => {
    for (let i = 0; i + 1 < tk.length; i++) {
      if (tk[i].t !== "id" || tk[i + 1].v !== "(" || NOT_FUNCTIONS.has(tk[i].v)) continue;
      const prev = tk[i - 1]?.v;
      if (prev === "." || prev === "->") continue;
      const close = closing(tk, i + 1);
      let j = close + 1;
      while (
        j < tk.length &&
        tk[j].v !== "{" &&
        tk[j].v !== ";" &&
        tk[j].v !== "(" &&
        tk[j].v !== ")" &&
        tk[j].v !== "="
      )
        j++;
      if (tk[j]?.v !== "{") continue;
      const params = callArgs(tk, i + 1).map(([a, b]) => {
        const part = tk.slice(a, b);
        const eq = part.findIndex((t) => t.v === "=");
        const named = (eq < 0 ? part : part.slice(0, eq)).filter((t) => t.t === "id");
        return named.length > 1 ? named[named.length - 1].v : "";
      });
      const list = functions.get(tk[i].v) ?? [];
      list.push({ params, body: [j, closing(tk, j)], file });
      functions.set(tk[i].v, list);
    }
  });

  // What a token range reads: literal keys, keys named by the given parameters, and calls.
  const readRange = (file: number, [from, to]: [number, number], params: string[]): Read => {
    const tk = toks[file];
    const r: Read = { literal: new Set(), keyParams: new Set(), calls: [] };
    for (let i = from; i < to; i++) {
      const t = tk[i];
      if (t.t !== "id") continue;
      const prev = tk[i - 1]?.v;
      if ((t.v === "arg" || t.v === "opt") && (prev === "." || prev === "->") && tk[i + 1]?.v === "<") {
        const after = afterTemplateArgs(tk, i + 1);
        if (after > 0 && tk[after]?.v === "(" && tk[after + 2]?.v === ")") {
          const key = tk[after + 1];
          if (key.t === "str") r.literal.add(key.v);
          else if (key.t === "id" && params.includes(key.v)) r.keyParams.add(params.indexOf(key.v));
        }
        continue;
      }
      if (prev === "." || prev === "->" || !functions.has(t.v)) continue;
      let open = i + 1;
      if (tk[open]?.v === "<") open = afterTemplateArgs(tk, open);
      if (open > 0 && tk[open]?.v === "(") r.calls.push({ callee: t.v, args: callArgs(tk, open) });
    }
    return r;
  };

  // Each function's keys, through the functions it calls (to a fixed point), and which of its
  // parameters it reads as keys, itself or by handing them on.
  const fnReads = new Map<string, Read[]>();
  for (const [name, defs] of functions) {
    fnReads.set(
      name,
      defs.map((d) => readRange(d.file, d.body, d.params)),
    );
  }
  const keys = new Map<string, Set<string>>();
  const keyParams = new Map<string, Set<number>>();
  for (const name of functions.keys()) {
    keys.set(name, new Set());
    keyParams.set(name, new Set());
  }
  const literalAt = (file: number, [a, b]: [number, number]): string | null =>
    b - a === 1 && toks[file][a].t === "str" ? toks[file][a].v : null;
  const paramAt = (file: number, [a, b]: [number, number], params: string[]): number =>
    b - a === 1 && toks[file][a].t === "id" ? params.indexOf(toks[file][a].v) : -1;
  let changed = true;
  while (changed) {
    changed = false;
    for (const [name, defs] of functions) {
      const mine = keys.get(name)!;
      const mineParams = keyParams.get(name)!;
      const size = mine.size + mineParams.size;
      defs.forEach((d, k) => {
        const r = fnReads.get(name)![k];
        r.literal.forEach((x) => mine.add(x));
        r.keyParams.forEach((x) => mineParams.add(x));
        for (const call of r.calls) {
          keys.get(call.callee)!.forEach((x) => mine.add(x));
          for (const p of keyParams.get(call.callee)!) {
            const arg = call.args[p];
            if (!arg) continue;
            const lit = literalAt(d.file, arg);
            if (lit !== null) mine.add(lit);
            const own = paramAt(d.file, arg, d.params);
            if (own >= 0) mineParams.add(own);
          }
        }
      });
      if (mine.size + mineParams.size !== size) changed = true;
    }
  }

  // The registrations.
  const commands = new Map<string, Set<string>>();
  const registrations: { name: string; file: string }[] = [];
  toks.forEach((tk, file) => {
    for (let i = 0; i < tk.length; i++) {
      let open = -1;
      let callee: string | null = null;
      if (
        tk[i].v === "registry" &&
        tk[i + 1]?.v === "." &&
        ["immediate", "task", "dispatcher"].includes(tk[i + 2]?.v) &&
        tk[i + 3]?.v === "("
      ) {
        open = i + 3;
      } else if (tk[i].t === "id" && tk[i - 1]?.v !== "." && functions.has(tk[i].v)) {
        let o = i + 1;
        if (tk[o]?.v === "<") o = afterTemplateArgs(tk, o);
        if (o > 0 && tk[o]?.v === "(" && tk[o + 1]?.v === "registry" && tk[o + 2]?.v === ",") {
          open = o;
          callee = tk[i].v;
        }
      }
      if (open < 0) continue;
      const args = callArgs(tk, open);
      const nameArg = callee ? args[1] : args[0];
      const name = nameArg ? literalAt(file, nameArg) : null;
      if (name === null) continue;
      const read = readRange(file, [open + 1, closing(tk, open)], []);
      const found = commands.get(name) ?? new Set<string>();
      read.literal.forEach((x) => found.add(x));
      const calls = callee ? [{ callee, args }, ...read.calls] : read.calls;
      for (const call of calls) {
        keys.get(call.callee)!.forEach((x) => found.add(x));
        for (const p of keyParams.get(call.callee)!) {
          const lit = call.args[p] ? literalAt(file, call.args[p]) : null;
          if (lit !== null) found.add(lit);
        }
      }
      commands.set(name, found);
      registrations.push({ name, file: files[file].path });
      i = open;
    }
  });
  return { commands, registrations };
}

// ---- the check ----

const camel = (snake: string) => snake.replace(/_([a-z0-9])/g, (_, c: string) => c.toUpperCase());

// What the interface sends that the core does not take, one line each; empty when every name is
// a command of the table and every key (but the snake_case twin of a key sent beside it) is read
// by the command's handler.
export function contractFindings(sent: Map<string, SentCommand>, core: CoreTable): string[] {
  const found: string[] = [];
  for (const c of [...sent.values()].sort((a, b) => a.name.localeCompare(b.name))) {
    const where = c.sites.join(", ");
    const reads = core.commands.get(c.name);
    if (!reads) {
      found.push(`"${c.name}" (${where}) is not a command of the core`);
      continue;
    }
    for (const key of [...c.keys].sort()) {
      const twin = key.includes("_") && c.keys.has(camel(key));
      if (!twin && !reads.has(key))
        found.push(`"${c.name}" (${where}) sends "${key}", which its handler does not read`);
    }
  }
  return found;
}
