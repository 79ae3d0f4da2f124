// The shell's updater as the settings page and the pre-show check use it: the core checks the
// configured update endpoint and installs a package only after its signature verifies.
import { transport } from "../bridge";
import { settingsCommands } from "../services/core";

export interface UpdateOffer {
  version: string;
  notes: string | null;
}

export async function checkForUpdate(): Promise<UpdateOffer | null> {
  const offer = await settingsCommands.checkForUpdate();
  if (!offer || typeof offer.version !== "string") return null;
  return { version: offer.version, notes: typeof offer.notes === "string" && offer.notes ? offer.notes : null };
}

export async function downloadAndInstall(): Promise<void> {
  await settingsCommands.installUpdate();
}

export function relaunch(): Promise<void> {
  return transport().relaunch();
}
