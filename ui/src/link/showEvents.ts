// What the console does with the show's events that happen away from its screen: the phone
// remote's transport and line actions, skipped and sidelined singers, renames, singers'
// messages, and the core's library and queue warnings. Every handler shows a status line; those
// that may change the line refresh the console. Remote requests never ask the host anything.
import type { Core } from "../services/core";
import type { ConsoleStore } from "../services/console/store";
import { errorText } from "../bridge";
import { sameName } from "../show/common/text";
import { arrivalNotice, type DjInbox } from "../show/messages/djInbox";
import { type LinkCommands, remoteAddSong } from "../services/core";

export interface ShowEventDeps {
  core: Pick<Core, "moveSinger" | "deleteRequest" | "deleteSinger" | "lullmixPlay">;
  commands: Pick<LinkCommands, "addSinger" | "lullmixStop" | "lullmixSkip">;
  addSongRequest?: typeof remoteAddSong;
  store: ConsoleStore;
  status: (text: string, ms?: number) => void;
  refresh: () => Promise<void>;
  requestRefresh: () => void;
  alert: (text: string) => void;
  turns: { playOrStart(): Promise<void>; stopAndComplete(): Promise<void>; nextSinger(): Promise<void> };
  // Fires a sound-effect pad by id.
  triggerEffect: (padId: string) => Promise<void>;
  inbox: DjInbox;
}

const field = (p: unknown, key: string): unknown =>
  p !== null && typeof p === "object" ? (p as Record<string, unknown>)[key] : undefined;
const textOf = (p: unknown, key: string): string => {
  const v = field(p, key);
  return typeof v === "string" ? v : v == null ? "" : String(v);
};

export function createShowEvents(d: ShowEventDeps): Record<string, (payload: unknown) => void> {
  const add = d.addSongRequest ?? remoteAddSong;

  // Runs an action, shows its success text or its failure text, refreshes when asked.
  const act = async (run: () => Promise<string | null>, failed: string, refresh = true) => {
    try {
      const ok = await run();
      if (ok !== null) d.status(ok);
    } catch (e) {
      d.status(`${failed}: ${errorText(e)}`);
    }
    if (refresh) await d.refresh();
  };

  const transport = (text: string, run: () => Promise<void>) => () => {
    d.status(text);
    void run();
  };

  const breakMusic = (prefix: string, failed: string, run: () => Promise<string>) => () =>
    void act(async () => `${prefix}: ${await run()}`, failed, false);

  return {
    "remote-play": transport("▶ Remote: play", () => d.turns.playOrStart()),
    "remote-stop": transport("■ Remote: stop", () => d.turns.stopAndComplete()),
    "remote-next": transport("⏭ Remote: next singer", () => d.turns.nextSinger()),
    "remote-move-singer": (p) =>
      void act(async () => {
        await d.core.moveSinger(textOf(p, "singer_id"), Number(field(p, "to_slot")));
        return null;
      }, "Remote reorder failed"),
    "remote-remove-request": (p) =>
      void act(async () => `Remote: ${await d.core.deleteRequest(textOf(p, "request_id"))}`, "Remote remove failed"),
    "remote-add-song": (p) =>
      void act(async () => {
        const name = textOf(p, "singer_name").trim();
        const file = textOf(p, "song_filepath");
        const title = textOf(p, "title");
        if (!d.store.singers.value.some((s) => sameName(s.name, name))) await d.commands.addSinger(name);
        if (!file && !title) return `Remote: Added singer ${name}`;
        await add(name, file, title, textOf(p, "artist"));
        return `Remote: Added ${name} - ${title}`;
      }, "Remote add song failed"),
    "remote-add-singer": (p) =>
      void act(async () => {
        const name = textOf(p, "singer_name").trim();
        await d.commands.addSinger(name);
        return `Remote: Added singer ${name}`;
      }, "Remote add singer failed"),
    "remote-delete-singer": (p) =>
      void act(async () => {
        await d.core.deleteSinger(textOf(p, "singer_id"));
        return "Remote: Removed singer from line";
      }, "Remote delete failed"),
    "remote-trigger-soundboard": (p) => {
      const pad = textOf(p, "pad_id");
      d.status(`📢 Remote SFX: ${pad}`);
      d.triggerEffect(pad).catch((e) => d.alert(`Soundboard playback failed: ${errorText(e)}`));
    },
    "remote-play-break": breakMusic("🎶 Break", "Break play failed", () => d.core.lullmixPlay()),
    "remote-stop-break": breakMusic("■ Break", "Break stop failed", () => d.commands.lullmixStop()),
    "remote-skip-break": breakMusic("⏭ Break", "Break skip failed", () => d.commands.lullmixSkip()),
    "line-skip-events": (p) => {
      const skipped = field(p, "skipped");
      const sidelined = field(p, "sidelined");
      for (const s of Array.isArray(skipped) ? skipped : []) {
        const name = textOf(s, "name");
        d.status(
          textOf(s, "kind") === "removed"
            ? `🚫 ${name} removed — no song two turns in a row`
            : `⚠ ${name} skipped (no song) — flagged in the line`,
          8000,
        );
      }
      for (const name of Array.isArray(sidelined) ? sidelined : [])
        d.status(`⏸ ${String(name)} moved to the pause queue`, 6000);
      d.requestRefresh();
    },
    "singer-renamed": (p) => {
      d.status(`✏ ${textOf(p, "old_name")} is now ${textOf(p, "new_name")}`);
      d.requestRefresh();
    },
    "singer-message-received": (p) => {
      d.status(arrivalNotice(d.inbox.receive(p)));
    },
    "library-root-missing": (p) =>
      d.status(
        `⚠️ Your karaoke library at ${errorText(p)} is not reachable — plug the drive in, or use Settings → Pre-show Check → Locate library folder to relink it.`,
        20000,
      ),
    "queue-verify-notice": (p) => d.status(`⚠ ${textOf(p, "message")}`, 12000),
  };
}
