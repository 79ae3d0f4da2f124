// The duplicate groups card: the filter, a page of groups and the button for the next one; a
// group picked shows its versions below.
import { inputValue } from "../show/common/Modal";
import type { DuplicateGroups } from "./groups";
import { grouped } from "./texts";
import type { Versions } from "./versions";

export function DuplicatesCard({ p }: { p: DuplicateGroups & Pick<Versions, "selected" | "selectGroup"> }) {
  const { shown, matching } = p.visibleGroups();
  const filter = p.groupFilter.value.trim();
  return (
    <section class="settings-card" aria-label="Duplicate tracks">
      <h3>Duplicate Tracks ({grouped(p.groups.value.length)})</h3>
      <input
        type="search"
        aria-label="Filter duplicate groups"
        placeholder="Filter by artist or title"
        value={p.groupFilter.value}
        onInput={(e) => p.setGroupFilter(inputValue(e))}
      />
      {p.groups.value.length === 0 ? (
        <p class="muted">No duplicate song groups found in active library.</p>
      ) : matching === 0 ? (
        <p class="muted">No duplicates match "{filter}".</p>
      ) : (
        <ul class="library-list">
          {shown.map((g) => (
            <li key={g.version_group_id}>
              <button
                type="button"
                class={`link-row${p.selected.value?.id === g.version_group_id ? " active" : ""}`}
                onClick={() => void p.selectGroup(g)}
              >
                {g.artist} - {g.title}
              </button>
            </li>
          ))}
        </ul>
      )}
      {matching > shown.length ? (
        <p class="muted">
          Showing {grouped(shown.length)} of {grouped(matching)}.{" "}
          <button type="button" onClick={() => p.showMoreGroups()}>
            Show more
          </button>
        </p>
      ) : null}
    </section>
  );
}
