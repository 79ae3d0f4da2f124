// Every command the interface sends is a command of the core's table, and every argument key it
// sends (but the snake_case twins sent beside camelCase keys) is one the command's handler reads:
// both sides are read from their sources, the core's from src/app.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { type SourceFile, contractFindings, readCoreTable, readInterfaceCalls } from "./support/commandContract";

const HERE = dirname(fileURLToPath(import.meta.url));

function sourcesUnder(root: string, pattern: RegExp): SourceFile[] {
  const out: SourceFile[] = [];
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (pattern.test(name))
        out.push({ path: relative(root, path).split(sep).join("/"), text: readFileSync(path, "utf8") });
    }
  };
  walk(root);
  return out;
}

describe("the command contract", () => {
  it("holds between the interface's calls and the core's table", () => {
    const ui = readInterfaceCalls(sourcesUnder(join(HERE, "../src"), /\.tsx?$/));
    const core = readCoreTable(sourcesUnder(join(HERE, "../../src/app"), /\.(cpp|hpp)$/));
    expect(ui.problems).toEqual([]);
    expect(ui.commands.size).toBeGreaterThan(200);
    expect(contractFindings(ui.commands, core)).toEqual([]);
  });

  // A core with the helper shapes the table uses: a deck helper reading "deck", a key handed to
  // a helper as its argument, a handler made by a function, and reads that are only comments or
  // text.
  const CORE = `
namespace {
float f32_arg(CommandContext& c, std::string_view key) { return c.arg<float, NarrowF32>(key); }
template <typename Build>
void deck_command(CommandRegistry& registry, std::string name, Build build) {
  registry.immediate(std::move(name), [build](CommandContext& c) -> Result {
    const auto deck = c.arg<std::uint8_t>("deck");
    return build(c);
  });
}
template <typename Value, typename Make>
void setter(CommandRegistry& registry, std::string name, std::string key, Make make) {
  registry.immediate(std::move(name), [key, make](CommandContext& c) -> Result {
    return make(c.arg<Value>(key));
  });
}
Handler import_command(const char* key) {
  return [key](CommandContext& c) -> Result { return c.arg<std::string>(key); };
}
}  // namespace

void register_fixture_commands(CommandRegistry& registry) {
  deck_command(registry, "dj_seek", [](CommandContext& c) { return Seek{c.arg<double>("positionSecs")}; });
  deck_command(registry, "dj_set_rate", [](CommandContext& c) { return SetRate{f32_arg(c, "rate")}; });
  setter<float>(registry, "audio_set_volume", "volume", [](float v) { return v; });
  registry.task("import_history_file", "Catalog task failed: {}", import_command("filePath"));
  registry.immediate("rename_song_file_cmd", [](CommandContext& c) -> Result {
    // c.arg<int>("commented") is not a read
    const char* text = "c.arg<int>(\\"quoted\\")";
    constexpr std::int64_t kMax = 1'000'000;
    return c.arg<std::int64_t>("songId") % kMax;
  });
}
`;

  const UI = `import { invoke } from "../../bridge";
const song = (songId: number) => ({ songId, song_id: songId });
export const commands = {
  seek: (deck: number, positionSecs: number) => invoke("dj_seek", { deck, positionSecs }),
  rate: (deck: number, rate: number) => invoke("dj_set_rate", { deck, rate }),
  volume: (volume: number) => invoke("audio_set_volume", { volume }),
  importFile: (filePath: string) => invoke("import_history_file", { filePath }),
  rename: (songId: number) => invoke("rename_song_file_cmd", { ...song(songId) }),
  // the faults: a key the handler does not read, a name the core does not have, keys that the
  // core mentions only in a comment and in a text
  seekWrong: (deck: number) => invoke("dj_seek", { deck, position: 0 }),
  seekTo: () => invoke("dj_seek_to", { deck: 0 }),
  renameWrong: (songId: number) => invoke("rename_song_file_cmd", { songId, commented: 1, quoted: 1 }),
};
`;

  it("names a command the core does not have and a key its handler does not read", () => {
    const ui = readInterfaceCalls([{ path: "services/core/fixture.ts", text: UI }]);
    const core = readCoreTable([{ path: "commands/fixture.cpp", text: CORE }]);
    expect(ui.problems).toEqual([]);
    expect(Object.fromEntries([...core.commands].map(([name, keys]) => [name, [...keys].sort()]))).toEqual({
      dj_seek: ["deck", "positionSecs"],
      dj_set_rate: ["deck", "rate"],
      audio_set_volume: ["volume"],
      import_history_file: ["filePath"],
      rename_song_file_cmd: ["songId"],
    });
    expect(contractFindings(ui.commands, core)).toEqual([
      '"dj_seek" (services/core/fixture.ts:4, services/core/fixture.ts:11) sends "position", which its handler does not read',
      '"dj_seek_to" (services/core/fixture.ts:12) is not a command of the core',
      '"rename_song_file_cmd" (services/core/fixture.ts:8, services/core/fixture.ts:13) sends "commented", which its handler does not read',
      '"rename_song_file_cmd" (services/core/fixture.ts:8, services/core/fixture.ts:13) sends "quoted", which its handler does not read',
    ]);
  });

  it("refuses a call it cannot read, and a call of the core from outside services/core", () => {
    const ui = readInterfaceCalls([
      {
        path: "services/core/fixture.ts",
        text: `import { invoke } from "../../bridge";
const name = "dj_seek";
export const seek = (args: Record<string, unknown>) => invoke(name, args);
export const seekArgs = (args: Record<string, unknown>) => invoke("dj_seek", args);
// a helper that passes its caller's name on is a sender of its own
const call = (cmd: string, args: Record<string, unknown>) => invoke(cmd, args);
export const play = (deck: number) => call("dj_play", { deck });
`,
      },
      {
        path: "dj/deck.ts",
        text: `import { errorText, invoke } from "../bridge";
export const play = (deck: number) => invoke("dj_play", { deck }).catch(errorText);
export const pause = (t: { invoke(c: string, a: unknown): Promise<unknown> }) => t.invoke("dj_pause", {});
`,
      },
    ]);
    expect(ui.problems).toEqual([
      "services/core/fixture.ts:3: the command name is not written out",
      "services/core/fixture.ts:4: the arguments of dj_seek are not written out",
      "dj/deck.ts:1: imports invoke from the bridge; commands go through services/core",
      "dj/deck.ts:2: calls invoke directly; commands go through services/core",
      "dj/deck.ts:3: calls invoke directly; commands go through services/core",
    ]);
    expect([...ui.commands.keys()]).toEqual(["dj_play"]);
  });
});
