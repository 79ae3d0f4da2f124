// The songbook export: the catalog as a CSV file where the operator chooses to save it.
import { errorText } from "../bridge";
import type { HealthEnv } from "./health";
import { counted } from "./texts";

export function createSongbookExport(env: Pick<HealthEnv, "core" | "say" | "saveFile">) {
  const { core, say } = env;

  async function exportSongbook(): Promise<void> {
    let path: string | null;
    try {
      path = await env.saveFile({
        title: "Export Songbook CSV",
        defaultPath: "songbook.csv",
        filters: [{ name: "CSV", extensions: ["csv"] }],
      });
    } catch (e) {
      say(`Export error: ${errorText(e)}`);
      return;
    }
    if (!path) return;
    try {
      const n = await core.exportSongbook(path);
      say(`Songbook exported: ${counted(n, "song", "songs")}.`, 4000);
    } catch (e) {
      say(`Export error: ${errorText(e)}`);
    }
  }

  return { exportSongbook };
}
