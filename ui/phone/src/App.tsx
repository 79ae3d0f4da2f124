// The phone's one page: the header with the connection's state, then the join form, the show's
// three tabs (songs, the line, the host) or the show's last word.
import { useEffect, useState } from "preact/hooks";
import { HostTab } from "./HostTab";
import { JoinView } from "./JoinView";
import { LineTab, PlaceCard } from "./LineTab";
import type { Link } from "./link";
import { Notices, StatusPill } from "./Status";
import { SongsTab } from "./SongsTab";
import type { Phone } from "./store";
import type { Theme } from "./theme";

type Tab = "songs" | "line" | "host";

export function App({ phone, link, theme }: { phone: Phone; link: Link; theme: Theme }) {
  // Kept here, so that a phone back from a lost connection or an ended show opens where it was.
  const [tab, setTab] = useState<Tab>("songs");
  const stage = phone.stage.value;
  const resolved = theme.resolved.value;
  useEffect(() => {
    document.documentElement.dataset.theme = resolved;
  }, [resolved]);
  // A singer who joins under another name starts on the songs.
  useEffect(() => {
    if (stage === "start") setTab("songs");
  }, [stage]);
  const show = phone.show.value.showName;
  return (
    <div class="phone">
      <header class="top">
        <div class="top-names">
          <span class="show-name">{phone.rotation.value?.kj_name.trim() || show || "Karaoke"}</span>
          {stage !== "start" && stage !== "refused" && phone.joinedAs.value ? (
            <span class="me-name">{phone.joinedAs.value}</span>
          ) : null}
        </div>
        <StatusPill link={link} phone={phone} />
      </header>
      <Notices phone={phone} />
      <Body phone={phone} link={link} theme={theme} tab={tab} setTab={setTab} />
    </div>
  );
}

interface TabChoice {
  tab: Tab;
  setTab(tab: Tab): void;
}

function Body({ phone, link, theme, tab, setTab }: { phone: Phone; link: Link; theme: Theme } & TabChoice) {
  const stage = phone.stage.value;
  if (stage === "start" || stage === "refused") return <JoinView phone={phone} />;
  if (stage === "banned")
    return (
      <main class="content" id="main">
        <div class="card" role="alert" data-final="banned">
          <h1>You can't join this show</h1>
          <p class="error">{phone.joinError.value}</p>
        </div>
      </main>
    );
  if (stage === "ended") return <Ended phone={phone} link={link} />;
  if (stage === "joining" && !phone.rotation.value && phone.show.value.showName === "")
    return (
      <main class="content" id="main">
        <div class="card" aria-busy="true">
          <h1>Joining as {phone.name.value}…</h1>
          <p class="muted">Connecting to the show on this network.</p>
          <button type="button" onClick={() => phone.leave()}>
            Use another name
          </button>
        </div>
      </main>
    );
  const online = stage === "joined" && link.status.value.kind === "open";
  return <Show phone={phone} theme={theme} online={online} tab={tab} setTab={setTab} />;
}

// The show's last word, while the phone looks for the show again at its address: a host who
// restarts the server or the program is back within a minute or two, and the phone rejoins then.
function Ended({ phone, link }: { phone: Phone; link: Link }) {
  const kind = link.status.value.kind;
  const looking = kind !== "stopped" && kind !== "idle";
  return (
    <main class="content" id="main">
      <div class="card" data-final="ended">
        <h1>The show is over</h1>
        <p>{phone.endReason.value}</p>
        <p class="muted" data-seeking={looking ? "yes" : "no"}>
          {kind === "connecting"
            ? "Trying to reach the show…"
            : looking
              ? `This phone keeps looking for the show and rejoins by itself as ${phone.name.value} when it's back.`
              : "This phone has stopped looking for the show."}
        </p>
        <button type="button" class="primary" disabled={kind === "connecting"} onClick={() => phone.rejoin()}>
          Join again
        </button>
      </div>
    </main>
  );
}

function Show({ phone, theme, online, tab, setTab }: { phone: Phone; theme: Theme; online: boolean } & TabChoice) {
  const unread = phone.unread.value;
  const alert = phone.alert.value;
  useEffect(() => {
    if (tab === "host") phone.readChat();
  }, [tab, unread]);
  const tabs: [Tab, string][] = [
    ["songs", "Songs"],
    ["line", "Line"],
    ["host", "Host"],
  ];
  return (
    <>
      <main class="content" id="main">
        {alert && tab !== "line" ? <PlaceCard phone={phone} /> : null}
        <Invites phone={phone} online={online} />
        {tab === "songs" ? <SongsTab phone={phone} online={online} /> : null}
        {tab === "line" ? <LineTab phone={phone} online={online} /> : null}
        {tab === "host" ? <HostTab phone={phone} theme={theme} online={online} /> : null}
      </main>
      <nav class="tabs" aria-label="Sections">
        {tabs.map(([id, label]) => (
          <button
            key={id}
            type="button"
            class={tab === id ? "tab-button on" : "tab-button"}
            aria-current={tab === id ? "page" : undefined}
            onClick={() => setTab(id)}
          >
            {label}
            {id === "host" && unread > 0 ? <span class="count-badge">{unread}</span> : null}
          </button>
        ))}
      </nav>
    </>
  );
}

function Invites({ phone, online }: { phone: Phone; online: boolean }) {
  const list = phone.invites.value;
  if (list.length === 0) return null;
  return (
    <ul class="invites" aria-label="Invitations">
      {list.map((i) => (
        <li key={i.requestId} class="card invite">
          <p>
            <strong>{i.from}</strong> invited you to sing <strong>{i.songTitle}</strong>.
          </p>
          <div class="row-buttons">
            <button
              type="button"
              class="primary"
              disabled={!online}
              onClick={() => phone.answerInvite(i.requestId, true)}
            >
              Join in
            </button>
            <button type="button" disabled={!online} onClick={() => phone.answerInvite(i.requestId, false)}>
              No thanks
            </button>
          </div>
        </li>
      ))}
    </ul>
  );
}
