// A show environment for the unit tests: the real core functions over the fake bridge, a fresh
// console store, and recorders for the status line, refreshes and the host's answers.
import { vi } from "vitest";
import { core } from "../../src/services/core";
import { createConsoleStore } from "../../src/services/console/store";
import type { LineViewSlot, Singer } from "../../src/services/core";
import { noCloud } from "../../src/show/common/cloud";
import type { DjProfile, ShowEnv } from "../../src/show/common/env";

export interface TestEnv extends ShowEnv {
  statuses: { text: string; ms?: number }[];
  confirms: string[];
  alerts: string[];
  refreshes: () => number;
  answer: (yes: boolean) => void;
  lastStatus: () => string | undefined;
  djProfiles: DjProfile[];
  active: string;
}

export function testEnv(): TestEnv {
  const store = createConsoleStore();
  const statuses: { text: string; ms?: number }[] = [];
  const confirms: string[] = [];
  const alerts: string[] = [];
  let refreshCount = 0;
  let yes = true;
  const env: TestEnv = {
    core,
    store,
    statuses,
    confirms,
    alerts,
    status: (text, ms) => void statuses.push({ text, ms }),
    refresh: vi.fn(async () => {
      refreshCount++;
    }),
    requestRefresh: vi.fn(() => {
      refreshCount++;
    }),
    confirm: (text) => {
      confirms.push(text);
      return yes;
    },
    alert: (text) => void alerts.push(text),
    now: () => 1_700_000_000_000,
    random: () => 0.5,
    cloud: noCloud,
    djProfiles: [],
    active: "",
    profiles: () => env.djProfiles,
    activeProfile: () => env.active,
    selectTab: vi.fn(),
    refreshes: () => refreshCount,
    answer: (v) => (yes = v),
    lastStatus: () => statuses[statuses.length - 1]?.text,
  };
  return env;
}

export const singers = (...names: string[]): Singer[] =>
  names.map((name, i) => ({ id: `id-${name.toLowerCase()}-${i}`, name, is_paused: false }));

// A slot of the line view: Ann alone with "Africa" queued, unless told otherwise.
export const slot = (over: Partial<LineViewSlot> = {}): LineViewSlot => ({
  kind: "solo",
  request_id: "r1",
  singer_ids: ["s1"],
  names: ["Ann"],
  song_label: null,
  song_title: "Africa",
  song_artist: "Toto",
  paused: false,
  flagged_no_show: false,
  band_name: null,
  is_current: false,
  waiting_on: [],
  ...over,
});
