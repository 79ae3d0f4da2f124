// Browse and search the host's songs, and ask for one: alone, with friends (their names) or as a
// band.
import { useState } from "preact/hooks";
import type { Song } from "./protocol";
import type { Phone } from "./store";

export function SongsTab({ phone, online }: { phone: Phone; online: boolean }) {
  const b = phone.browse;
  const [picked, setPicked] = useState<Song | null>(null);
  const songs = b.songs.value;
  const state = b.state.value;
  const accepting = phone.show.value.accepting;
  return (
    <section class="tab" aria-label="Songs">
      <label class="field search">
        <span class="sr-only">Search songs</span>
        <input
          type="search"
          placeholder="Search songs or artists"
          value={b.query.value}
          enterKeyHint="search"
          onInput={(e) => b.type((e.target as HTMLInputElement).value)}
        />
      </label>
      {!accepting ? <p class="banner">The host is not taking requests right now.</p> : null}
      {state === "error" ? (
        <div class="card error-card" role="alert">
          <p>{b.error.value}</p>
          <button type="button" onClick={() => b.reload()} disabled={!online}>
            Try again
          </button>
        </div>
      ) : null}
      {state === "done" && songs.length === 0 ? (
        <p class="empty">
          {b.shownQuery.value ? `No songs match "${b.shownQuery.value}".` : "The host's song list is empty."}
        </p>
      ) : null}
      {songs.length > 0 ? (
        <p class="muted count">
          {b.total.value} song{b.total.value === 1 ? "" : "s"}
          {b.shownQuery.value ? ` for "${b.shownQuery.value}"` : ""}
        </p>
      ) : null}
      <ul class="songs" aria-label="Song results">
        {songs.map((s) => (
          <li key={s.id} class="song">
            <div class="song-text">
              <span class="song-title">{s.title}</span>
              <span class="song-artist">{s.artist}</span>
              {s.is_taken ? <span class="badge">Taken tonight</span> : null}
            </div>
            <button
              type="button"
              class="primary small"
              disabled={!online || !accepting || s.is_taken}
              onClick={() => setPicked(s)}
              aria-label={`Request ${s.title}`}
            >
              Request
            </button>
          </li>
        ))}
      </ul>
      {state === "loading" ? <p class="muted loading">Loading songs…</p> : null}
      {b.hasMore.value && state !== "loading" ? (
        <button type="button" class="wide" onClick={() => b.loadMore()} disabled={!online}>
          Load more
        </button>
      ) : null}
      {picked ? <RequestSheet phone={phone} song={picked} online={online} close={() => setPicked(null)} /> : null}
    </section>
  );
}

function RequestSheet({
  phone,
  song,
  online,
  close,
}: {
  phone: Phone;
  song: Song;
  online: boolean;
  close: () => void;
}) {
  const [group, setGroup] = useState(false);
  const most = phone.maxSingers.value;
  const [others, setOthers] = useState<string[]>([""]);
  const [band, setBand] = useState("");
  const [failed, setFailed] = useState(false);
  const named = others.filter((n) => n.trim());
  const send = (e: Event) => {
    e.preventDefault();
    if (phone.submit(song, group ? named : [], group ? band : null)) close();
    else setFailed(true);
  };
  return (
    <div class="sheet-backdrop" onClick={(e) => e.target === e.currentTarget && close()}>
      <form class="sheet" role="dialog" aria-modal="true" aria-label="Request a song" onSubmit={send}>
        <h2>
          <span class="song-title">{song.title}</span>
          <span class="song-artist">{song.artist}</span>
        </h2>
        <fieldset class="choice">
          <legend>Who's singing?</legend>
          <label>
            <input type="radio" name="who" checked={!group} onChange={() => setGroup(false)} />
            Just me
          </label>
          <label>
            <input type="radio" name="who" checked={group} disabled={most < 2} onChange={() => setGroup(true)} />
            With friends or my band
          </label>
        </fieldset>
        {most < 2 ? <p class="hint">This show takes one singer per song.</p> : null}
        {group ? (
          <div class="group-fields">
            {others.map((n, i) => (
              <label class="field" key={i}>
                <span>Singer {i + 2}</span>
                <input
                  type="text"
                  value={n}
                  autoCapitalize="words"
                  onInput={(e) => setOthers(others.map((o, j) => (j === i ? (e.target as HTMLInputElement).value : o)))}
                />
              </label>
            ))}
            {others.length < most - 1 ? (
              <button type="button" class="link-button" onClick={() => setOthers([...others, ""])}>
                + Add a singer
              </button>
            ) : null}
            <label class="field">
              <span>Band name (optional)</span>
              <input type="text" value={band} onInput={(e) => setBand((e.target as HTMLInputElement).value)} />
            </label>
          </div>
        ) : null}
        {group && named.length === 0 ? <p class="hint">Add the name of at least one more singer.</p> : null}
        {failed ? (
          <p class="error" role="alert">
            Not sent: the connection to the show is down.
          </p>
        ) : null}
        <div class="sheet-actions">
          <button type="button" onClick={close}>
            Cancel
          </button>
          <button type="submit" class="primary" disabled={!online || (group && named.length === 0)}>
            Send request
          </button>
        </div>
      </form>
    </div>
  );
}
