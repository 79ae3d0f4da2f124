// The selected singers' label: their names joined with " + ", found in the singers list (else
// in the line's rows).
import { computed } from "@preact/signals";
import type { ConsoleStore } from "../../services/console/store";

export function nameOf(store: ConsoleStore, id: string): string | null {
  const s = store.singers.value.find((x) => x.id === id);
  if (s) return s.name;
  const view = store.lineView.value;
  for (const slot of [...(view?.slots ?? []), ...(view?.pause_queue ?? [])]) {
    const i = slot.singer_ids.indexOf(id);
    if (i >= 0 && slot.names[i]) return slot.names[i];
  }
  return null;
}

export function selectedLabel(store: ConsoleStore) {
  return computed(() =>
    store.selectedSingerIds.value
      .map((id) => nameOf(store, id))
      .filter((n): n is string => !!n)
      .join(" + "),
  );
}
