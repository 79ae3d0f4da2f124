// The line as the phone sees it: the singer's place, the songs they asked for, a break and the
// way back, check-in and presence, applause, and everyone in the line.
import { stageIndex, slotHolds, slotLabel, waitText } from "./line";
import { APPLAUSE_CAP } from "./applause";
import { DEFAULT_ON_DECK } from "./standing";
import type { Phone } from "./store";

export function PlaceCard({ phone }: { phone: Phone }) {
  const p = phone.place.value;
  const onDeck = phone.rotation.value?.on_deck_message.trim() || DEFAULT_ON_DECK;
  switch (p.kind) {
    case "on_stage":
      return (
        <div class="card place place-stage" data-place="on_stage">
          <strong class="place-big">🎤 Your turn!</strong>
          <p>Head to the stage — the mic is yours.</p>
        </div>
      );
    case "up_next":
      return (
        <div class="card place place-next" data-place="up_next">
          <strong class="place-big">You're up next</strong>
          <p>{onDeck}</p>
        </div>
      );
    case "waiting": {
      const wait = waitText(p.waitSecs);
      return (
        <div class="card place" data-place="waiting">
          <strong class="place-big">You're #{p.place} in line</strong>
          <p>
            {p.ahead} song{p.ahead === 1 ? "" : "s"} ahead of you{wait ? ` · ${wait}` : ""}
          </p>
        </div>
      );
    }
    case "paused":
      return (
        <div class="card place" data-place="paused">
          <strong class="place-big">You're on a break</strong>
          <p>Your place is kept until you're back.</p>
        </div>
      );
    case "group_wait":
      return (
        <div class="card place" data-place="group_wait">
          <strong class="place-big">Waiting for your group</strong>
          <p>Your group song joins the line once everyone in it is in.</p>
        </div>
      );
    case "not_in_line":
      return (
        <div class="card place" data-place="not_in_line">
          <strong class="place-big">Not in the line yet</strong>
          <p>
            {phone.requests.value.some((r) => r.state === "waiting")
              ? "Your request is with the host."
              : "Request a song and the host puts you in."}
          </p>
        </div>
      );
  }
}

export function LineTab({ phone, online }: { phone: Phone; online: boolean }) {
  const r = phone.rotation.value;
  const p = phone.place.value;
  const inLine = p.kind !== "not_in_line";
  const stage = r ? stageIndex(r) : -1;
  const playing = phone.nowPlaying.value;
  const singing = playing ? playing.singer : stage >= 0 && r ? slotLabel(r.line[stage]) : "";
  const taps = phone.myTaps.value;
  return (
    <section class="tab" aria-label="Line">
      <PlaceCard phone={phone} />
      {singing ? (
        <div class="card now">
          <p>
            <span class="muted">Now singing: </span>
            <strong>{singing}</strong>
            {playing?.title ? ` — ${playing.title}` : ""}
          </p>
          {p.kind !== "on_stage" ? (
            <button
              type="button"
              class="applause"
              disabled={!online || taps >= APPLAUSE_CAP}
              onClick={() => phone.applaud()}
            >
              👏 {taps >= APPLAUSE_CAP ? "Applause sent" : taps > 0 ? `Applaud (${taps})` : "Applaud"}
            </button>
          ) : null}
          {r?.show_applause && phone.applauseTotal.value !== null ? (
            <p class="muted">Applause so far: {phone.applauseTotal.value}</p>
          ) : null}
        </div>
      ) : null}
      <MySongs phone={phone} online={online} />
      <div class="actions">
        {inLine ? (
          phone.paused.value ? (
            <button type="button" class="primary" disabled={!online} onClick={() => phone.unpause()}>
              I'm back
            </button>
          ) : (
            <button type="button" disabled={!online || p.kind === "on_stage"} onClick={() => phone.pause()}>
              Take a break
            </button>
          )
        ) : null}
        {phone.checkedIn.value ? (
          <>
            <button type="button" disabled={!online} onClick={() => phone.presence("within")}>
              I'm here
            </button>
            <button type="button" disabled={!online} onClick={() => phone.presence("beyond")}>
              I stepped out
            </button>
          </>
        ) : (
          <button type="button" disabled={!online} onClick={() => phone.checkIn()}>
            Check in
          </button>
        )}
      </div>
      {r && r.line.length > 0 ? (
        <>
          <h2 class="section">The line</h2>
          <ol class="line" aria-label="The line">
            {r.line.map((slot, i) => {
              const me = slotHolds(slot, phone.name.value);
              return (
                <li key={i} class={me ? "line-row me" : "line-row"}>
                  <span class="line-name">{slotLabel(slot)}</span>
                  {i === stage ? <span class="badge live">On stage</span> : null}
                  {slot.paused ? <span class="badge">On a break</span> : null}
                  {me ? <span class="badge you">You</span> : null}
                </li>
              );
            })}
          </ol>
        </>
      ) : (
        <p class="empty">Nobody is in the line yet.</p>
      )}
    </section>
  );
}

function MySongs({ phone, online }: { phone: Phone; online: boolean }) {
  const queued = phone.myQueue.value;
  const sent = phone.requests.value.filter((r) => !r.hidden);
  if (queued.length === 0 && sent.length === 0) return null;
  const movable = queued.filter((q) => q.status !== "Playing");
  return (
    <>
      <h2 class="section">My songs</h2>
      <ul class="my-songs" aria-label="My songs">
        {sent.map((s) => (
          <li key={`sent-${s.id}`} class={`my-song ${s.state}`}>
            <div class="song-text">
              <span class="song-title">{s.title}</span>
              <span class="song-artist">{s.artist}</span>
              {s.names.length > 0 ? (
                <span class="muted">
                  {s.band ? `${s.band}: ` : "With "}
                  {s.names.join(", ")}
                </span>
              ) : null}
              {s.state === "waiting" ? (
                <span class="badge">Waiting for the host</span>
              ) : (
                <span class="refusal" role="alert">
                  {s.reason || "Not taken"}
                </span>
              )}
            </div>
            <button type="button" class="small" onClick={() => phone.dismissRequest(s.id)}>
              {s.state === "waiting" ? "Hide" : "OK"}
            </button>
          </li>
        ))}
        {queued.map((q) => {
          const at = movable.findIndex((m) => m.request_id === q.request_id);
          return (
            <li key={q.request_id} class="my-song queued">
              <div class="song-text">
                <span class="song-title">{q.song_title}</span>
                <span class="song-artist">{q.song_artist}</span>
                {q.status === "Playing" ? (
                  <span class="badge live">Singing now</span>
                ) : (
                  <span class="badge ok">In the line</span>
                )}
                {q.is_group && q.group_waiting_on.length > 0 ? (
                  <span class="muted">Waiting on {q.group_waiting_on.join(", ")}</span>
                ) : null}
              </div>
              {q.status !== "Playing" ? (
                <div class="row-buttons">
                  {at > 0 ? (
                    <button
                      type="button"
                      class="small"
                      disabled={!online}
                      aria-label={`Sing ${q.song_title} sooner`}
                      onClick={() => phone.moveUp(q.request_id)}
                    >
                      ↑
                    </button>
                  ) : null}
                  <button
                    type="button"
                    class="small"
                    disabled={!online}
                    aria-label={`Cancel ${q.song_title}`}
                    onClick={() => phone.cancel(q.request_id)}
                  >
                    Cancel
                  </button>
                </div>
              ) : null}
            </li>
          );
        })}
      </ul>
    </>
  );
}
