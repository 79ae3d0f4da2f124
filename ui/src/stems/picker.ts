// The multi-file audio picker of the create card. The browser console has no native file dialog,
// so there the host types the paths on the Orvella computer.
import { transport } from "../bridge";

export const AUDIO_EXTENSIONS = ["mp3", "wav", "m4a", "flac", "ogg", "aac"];
export const PATH_SEPARATOR = "|";

export function typedPaths(typed: string | null): string[] | null {
  if (!typed) return null;
  const paths = typed
    .split(PATH_SEPARATOR)
    .map((p) => p.trim())
    .filter((p) => p.length > 0);
  return paths.length ? paths : null;
}

export async function pickAudioFiles(): Promise<string[] | null> {
  const t = transport();
  if (t.kind === "browser")
    return typedPaths(
      globalThis.prompt(
        `Choose audio files — type each file's full path on the Orvella computer, separated by ${PATH_SEPARATOR}`,
      ),
    );
  const chosen = await t.openDialog({
    multiple: true,
    title: "Choose audio files",
    filters: [{ name: "Audio", extensions: AUDIO_EXTENSIONS }],
  });
  if (chosen === null) return null;
  return Array.isArray(chosen) ? chosen : [chosen];
}
