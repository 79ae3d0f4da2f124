// The line as the console shows it: the slots in running order and the add-singer field.
import { useState } from "preact/hooks";
import { useConsole } from "./context";

export function RotationPanel() {
  const c = useConsole();
  const view = c.store.lineView.value;
  const slots = view?.slots ?? [];
  const selected = c.store.selectedSingerIds.value;
  const [name, setName] = useState("");
  const placeholder = view?.auto_remove_empty
    ? "Add singer — queue a song to seat them..."
    : "Add singer to the back of the line...";
  const submit = async (e: Event) => {
    e.preventDefault();
    if (!name.trim()) return;
    if (await c.addSinger(name)) setName("");
  };
  return (
    <section class="pane pane-rotation" aria-label="Rotation">
      <h2 class="pane-title">Rotation</h2>
      {slots.length === 0 ? (
        <div class="line-empty">
          <span class="line-empty-mark" aria-hidden="true">🎤</span>
          <strong>No singers yet</strong>
          <span>Add a singer below to start the line</span>
        </div>
      ) : (
        <ol class="line" aria-label="Singer line">
          {slots.map((s, i) => {
            const label = s.band_name ?? s.names.join(" + ");
            const isSelected = s.singer_ids.length > 0 && s.singer_ids.every((id) => selected.includes(id));
            const song = s.song_title ?? s.song_label;
            return (
              <li
                key={s.request_id ?? s.singer_ids.join(",")}
                class={`line-row${s.is_current ? " current" : ""}${isSelected ? " selected" : ""}${s.paused ? " paused" : ""}`}
                aria-current={s.is_current ? "true" : undefined}
              >
                <button type="button" class="line-row-button" onClick={() => (c.store.selectedSingerIds.value = s.singer_ids)}>
                  <span class="line-pos">{i + 1}</span>
                  <span class="line-name">{label}</span>
                  {song ? (
                    <span class="line-song">
                      {song}
                      {s.song_artist ? ` — ${s.song_artist}` : ""}
                    </span>
                  ) : null}
                </button>
              </li>
            );
          })}
        </ol>
      )}
      <form class="add-singer" onSubmit={submit}>
        <input
          type="text"
          aria-label="Add singer"
          placeholder={placeholder}
          value={name}
          onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)}
        />
        <button type="submit" class="add-button" aria-label="Add singer to the line" title="Add singer">
          +
        </button>
      </form>
    </section>
  );
}
