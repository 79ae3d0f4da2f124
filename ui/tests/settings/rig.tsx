// The settings page rendered against the fake bridge: a console that is not started (no
// start-up sequence), with every command the page calls when it opens answered.
import { render } from "preact";
import { act } from "preact/test-utils";
import { setTransport } from "../../src/bridge";
import { Console } from "../../src/app/console/console";
import { ConsoleContext } from "../../src/services/console/context";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import { SettingsTab } from "../../src/settings/SettingsTab";
import { type FakeBridge, installFakeBridge, memoryStorage, settle } from "../support/fakeBridge";
import { dropRoot, newRoot } from "../support/mountRoot";

export function pageAnswers(fake: FakeBridge): FakeBridge {
  return fake
    .on("get_guest_tax", 100)
    .on("get_auto_advance_delay", 10)
    .on("get_completion_mode", "silence")
    .on("audio_list_output_devices", [])
    .on("dj_list_output_devices", [])
    .on("dj_get_output_device", null)
    .on("dj_get_cue_device", null)
    .on("get_app_setting", null)
    .on("get_show_config", { max_singers: 4, on_deck_message: "", kj_name: "" })
    .on("list_banned_singers", [])
    .on("set_active_gig", null)
    .on("get_gig_blocklist", []);
}

export interface PageRig {
  fake: FakeBridge;
  root: HTMLElement;
  console: Console;
  close(): void;
}

export async function openSettingsPage(
  setup: (f: FakeBridge) => void = () => undefined,
  prefs: Record<string, string> = {},
): Promise<PageRig> {
  const fake = pageAnswers(installFakeBridge());
  setup(fake);
  setPreferenceStore(memoryStorage(prefs));
  const root = newRoot();
  const c = new Console();
  await act(() =>
    render(
      <ConsoleContext.Provider value={c}>
        <SettingsTab />
      </ConsoleContext.Provider>,
      root,
    ),
  );
  await settle(30);
  return {
    fake,
    root,
    console: c,
    close() {
      dropRoot(root);
      c.dispose();
      setTransport(null);
      setPreferenceStore(null);
    },
  };
}
