// Line views for the display windows' tests.
import type { LineView, LineViewSlot } from "../../src/services/core";

export function slot(names: string[], extra: Partial<LineViewSlot> = {}): LineViewSlot {
  return {
    kind: names.length > 1 ? "group" : "solo",
    request_id: null,
    singer_ids: names.map((n) => `id-${n}`),
    names,
    band_name: null,
    song_title: null,
    song_artist: null,
    song_label: null,
    paused: false,
    flagged_no_show: false,
    is_current: false,
    waiting_on: [],
    ...extra,
  };
}

export function lineView(slots: LineViewSlot[], extra: Partial<LineView> = {}): LineView {
  return {
    auto_remove_empty: false,
    slots,
    pause_queue: [],
    in_progress: null,
    show_applause: true,
    current_applause: 0,
    hidden_avatar_accounts: [],
    ...extra,
  };
}
