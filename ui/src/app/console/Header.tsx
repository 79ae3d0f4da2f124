// The header: brand, tabs, the DJ-profile selector, the screen buttons and the status badges.
import { useRef } from "preact/hooks";
import { themeStore } from "../../theme/theme";
import { useConsole } from "../../services/console/context";
import { TABS, type TabId } from "../../services/console/store";

function Tabs() {
  const c = useConsole();
  const { store } = c;
  const current = store.currentTab.value;
  const inbox = store.inboxCount.value;
  const list = useRef<HTMLDivElement>(null);
  const focusTab = (index: number) => {
    const buttons = list.current?.querySelectorAll<HTMLButtonElement>('[role="tab"]');
    if (!buttons || buttons.length === 0) return;
    const b = buttons[(index + buttons.length) % buttons.length];
    b.focus();
    c.selectTab(b.dataset.tab as TabId);
  };
  const onKey = (e: KeyboardEvent, index: number) => {
    if (e.key === "ArrowRight") focusTab(index + 1);
    else if (e.key === "ArrowLeft") focusTab(index - 1);
    else if (e.key === "Home") focusTab(0);
    else if (e.key === "End") focusTab(TABS.length - 1);
    else return;
    e.preventDefault();
  };
  return (
    <nav class="tabs" aria-label="Primary navigation">
      <div role="tablist" ref={list} class="tab-list">
        {TABS.map((t, i) => {
          const active = t.id === current;
          const label = t.id === "inbox" && inbox > 0 ? `Inbox (${inbox})` : t.label;
          const attention = t.id === "inbox" && inbox > 0 && !active;
          return (
            <button
              key={t.id}
              id={`tab-${t.id}`}
              type="button"
              role="tab"
              data-tab={t.id}
              class={`tab${active ? " active" : ""}${attention ? " attention" : ""}`}
              aria-selected={active}
              aria-current={active ? "page" : undefined}
              aria-controls={`panel-${t.id}`}
              tabIndex={active ? 0 : -1}
              onClick={() => c.selectTab(t.id)}
              onKeyDown={(e) => onKey(e as KeyboardEvent, i)}
            >
              {label}
            </button>
          );
        })}
      </div>
    </nav>
  );
}

function ProfileSelector() {
  const c = useConsole();
  const { store } = c;
  const profiles = store.djProfiles.value;
  if (profiles.length === 0) return null;
  const active = store.activeProfile.value;
  return (
    <label class="profile-select" title="Active DJ profile — switching applies that DJ's saved settings">
      <span aria-hidden="true">🎧</span>
      <select
        aria-label="DJ profile"
        value={active}
        onChange={(e) => void c.profiles.switchTo((e.currentTarget as HTMLSelectElement).value)}
      >
        {active === "" ? <option value="">— DJ —</option> : null}
        {profiles.map((p) => (
          <option key={p} value={p}>
            {p}
          </option>
        ))}
      </select>
    </label>
  );
}

function ScreenButtons() {
  const c = useConsole();
  const { store } = c;
  const { lyrics, rotation } = store.displayWindows.value;
  const unread = store.unreadMessages.value;
  const lyricsTip = lyrics ? "Hide the singer screen" : "Launch the singer screen";
  const rotationTip = rotation ? "Hide the rotation display screen" : "Launch the rotation display screen";
  return (
    <div class="screen-buttons">
      <button
        type="button"
        class="icon-button"
        title="DJ Inbox (Messages, Buy Requests, Tips)"
        aria-label="DJ Inbox (Messages, Buy Requests, Tips)"
        onClick={() => c.link.inbox.show()}
      >
        <span aria-hidden="true">💬</span>
        {unread > 0 ? <span class="count-badge">{unread}</span> : null}
      </button>
      <button
        type="button"
        class={`icon-button${lyrics ? " live" : ""}`}
        title={lyricsTip}
        aria-label={lyricsTip}
        aria-pressed={lyrics}
        onClick={() => void c.toggleDisplay("lyrics")}
      >
        <span aria-hidden="true">🖥️</span>
      </button>
      <button
        type="button"
        class={`icon-button${rotation ? " live" : ""}`}
        title={rotationTip}
        aria-label={rotationTip}
        aria-pressed={rotation}
        onClick={() => void c.toggleDisplay("rotation")}
      >
        <span aria-hidden="true">📺</span>
      </button>
    </div>
  );
}

function Badges() {
  const { store } = useConsole();
  const online = store.cloudConnected.value;
  const mode = store.showConnectionMode.value === "lan" ? "LAN only" : "Offline";
  const singers = store.singerCount.value;
  return (
    <div class="badges">
      {online ? (
        <span class="badge online">● ONLINE ({store.showName.value})</span>
      ) : (
        <span class={`badge${mode === "Offline" ? " offline" : ""}`}>● {mode.toUpperCase()}</span>
      )}
      {singers > 0 ? <span class="badge">{singers} singers</span> : null}
      {store.isLive.value ? <span class="badge live">● LIVE</span> : null}
    </div>
  );
}

// The retro desktop theme's badges, in its status bar's words.
function DocStatusBar() {
  const { store } = useConsole();
  const online = store.cloudConnected.value;
  const singers = store.singerCount.value;
  return (
    <div class="doc-statusbar badges">
      {online ? (
        <span class="badge online">Online: {store.showName.value}</span>
      ) : (
        <span class="badge offline">{store.showConnectionMode.value === "lan" ? "LAN only" : "Offline"}</span>
      )}
      {singers > 0 ? <span class="badge">{singers} singers</span> : null}
      {store.isLive.value ? <span class="badge live">REC</span> : null}
    </div>
  );
}

const DOC_MENUS = ["File", "Edit", "View", "Insert", "Format", "Tools", "Help"];
const DOC_TOOLS = ["📄", "📂", "💾", "|", "✂️", "📋", "|", "↶", "↷", "|", "B", "I", "U"];

// The retro desktop theme draws the same controls inside a mock document window: a title bar,
// a menu bar and a tool bar (both decoration only), the tabs and the screen buttons, and a
// status bar.
function DocHeader() {
  const { store } = useConsole();
  const version = store.appVersion.value;
  return (
    <header class="header header-doc">
      <div class="doc-titlebar">
        <span class="brand-mark" aria-hidden="true">
          🎤
        </span>
        <span class="doc-title">
          <span class="brand-name">Orvella</span> — Rotation.doc
        </span>
        {version ? (
          <span class="brand-version" title="Orvella version">
            v{version}
          </span>
        ) : null}
        <span class="doc-window-buttons" aria-hidden="true">
          <span class="doc-glyph">_</span>
          <span class="doc-glyph">□</span>
          <span class="doc-glyph">×</span>
        </span>
      </div>
      <div class="doc-menubar" aria-hidden="true">
        {DOC_MENUS.map((m) => (
          <span key={m}>{m}</span>
        ))}
      </div>
      <div class="doc-toolbar">
        <span class="doc-tools" aria-hidden="true">
          {DOC_TOOLS.map((t, i) =>
            t === "|" ? (
              <span key={i} class="doc-sep" />
            ) : (
              <span key={i} class="doc-tool">
                {t}
              </span>
            ),
          )}
        </span>
        <Tabs />
        <div class="header-tools">
          <ProfileSelector />
          <ScreenButtons />
        </div>
      </div>
      <DocStatusBar />
    </header>
  );
}

export function Header() {
  const { store } = useConsole();
  const version = store.appVersion.value;
  if (themeStore.value === "word95") return <DocHeader />;
  return (
    <header class="header">
      <div class="brand">
        <span class="brand-mark" aria-hidden="true">
          🎤
        </span>
        <span class="brand-name">Orvella</span>
        {version ? (
          <span class="brand-version" title="Orvella version">
            v{version}
          </span>
        ) : null}
      </div>
      <Tabs />
      <div class="header-tools">
        <ProfileSelector />
        <ScreenButtons />
        <Badges />
      </div>
    </header>
  );
}
