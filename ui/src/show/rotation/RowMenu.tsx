// The rotation view's context menu of one row, with its submenus.
import type { ComponentChildren } from "preact";
import { useConsole } from "../../services/console/context";
import { PopMenu } from "../common/Modal";
import { versionCode } from "../search/search";
import { slotLabel } from "./rows";
import { KEY_STEPS, MENU_MAX_BOTTOM, MENU_MAX_RIGHT, type Submenu, keyStepText } from "./view";

function Item(props: { onClick: () => void; title?: string; disabled?: boolean; children: ComponentChildren }) {
  return (
    <button
      type="button"
      role="menuitem"
      class="menu-item"
      title={props.title}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

export function RowMenuView() {
  const c = useConsole();
  const { rotation, dialogs, singerDialogs, groupSong, env } = c.show;
  const m = rotation.menu.value;
  if (!m) return null;
  const slot = m.slot;
  const label = slotLabel(slot);
  const solo = slot.kind === "solo";
  const hasSong = !!slot.song_title;
  const others = c.store.singers.value.filter((s) => !slot.singer_ids.includes(s.id));
  const accounts = (slot.account_ids ?? [])
    .map((a, i) => ({ id: a, name: slot.names[i] ?? "" }))
    .filter((a): a is { id: string; name: string } => typeof a.id === "string" && a.id !== "");
  const hidden = c.store.lineView.value?.hidden_avatar_accounts ?? [];
  const always = env.cloud.alwaysHidden();
  const caret = (which: Submenu) => (m.open === which ? " ▾" : " ▸");
  const close = rotation.closeMenu;
  const open = (fn: () => void) => () => {
    close();
    fn();
  };
  return (
    <PopMenu x={m.x} y={m.y} label={label} onClose={close} fit={{ right: MENU_MAX_RIGHT, bottom: MENU_MAX_BOTTOM }}>
      <div class="menu-title">{label}</div>
      <Item onClick={open(() => singerDialogs.openRename(slot.singer_ids))}>✎ Rename</Item>
      {hasSong ? (
        <>
          <Item onClick={() => void rotation.toggleSubmenu("versions")}>🎚 Song version…{caret("versions")}</Item>
          {m.open === "versions" ? (
            <div class="submenu">
              {m.versions === null ? (
                <span class="menu-note">Loading…</span>
              ) : m.versions.length === 0 ? (
                <span class="menu-note">Not in the catalog by this name</span>
              ) : m.versions.length === 1 ? (
                <span class="menu-note">Only one version in the library</span>
              ) : (
                m.versions.map((v) => (
                  <Item
                    key={v.id}
                    title="Make this the default version — the queued copy switches too"
                    onClick={() => void rotation.chooseVersion(v)}
                  >
                    {v.is_default_version ? "✓ " : ""}
                    {versionCode(v)} — {v.filename}
                  </Item>
                ))
              )}
            </div>
          ) : null}
        </>
      ) : null}
      {solo && others.length > 0 ? (
        <>
          <Item onClick={() => void rotation.toggleSubmenu("merge")}>⇄ Merge with…{caret("merge")}</Item>
          {m.open === "merge" ? (
            <div class="submenu">
              {others.map((s) => (
                <Item
                  key={s.id}
                  title={`Merge "${label}" into "${s.name}" — ${s.name} keeps their name; songs combine`}
                  onClick={open(() => {
                    const absorbed = c.store.singers.value.find((x) => x.id === slot.singer_ids[0]);
                    if (absorbed) void singerDialogs.mergeInto(s, absorbed);
                  })}
                >
                  {s.name}
                </Item>
              ))}
            </div>
          ) : null}
        </>
      ) : null}
      {solo && hasSong && !slot.is_current ? (
        <>
          <Item onClick={() => void rotation.toggleSubmenu("key")}>🎹 Change key…{caret("key")}</Item>
          {m.open === "key" ? (
            <div class="submenu keys">
              {KEY_STEPS.map((n) => (
                <Item key={n} onClick={() => void rotation.setKey(slot, n, m.pref)}>
                  {keyStepText(n)}
                  {m.pref && m.pref.pitch === n ? " ✓" : ""}
                </Item>
              ))}
            </div>
          ) : null}
        </>
      ) : null}
      {solo ? (
        <>
          <Item onClick={open(() => groupSong.open(slot.singer_ids[0]))}>👥 Add to group song…</Item>
          <Item onClick={() => void rotation.setPaused(slot, !slot.paused)}>
            {slot.paused ? "▶ Unpause" : "⏸ Pause"}
          </Item>
        </>
      ) : null}
      {accounts.map((a) => {
        const isHidden = hidden.includes(a.id);
        const locked = always.includes(a.id);
        return (
          <Item
            key={`photo-${a.id}`}
            disabled={locked}
            title={locked ? "Hidden at all your shows — use Photo moderation… to unhide" : undefined}
            onClick={open(() => void dialogs.switchPhoto(a.id, !isHidden))}
          >
            {isHidden ? "Show photo" : "Hide photo"}
          </Item>
        );
      })}
      {accounts.length > 0 ? (
        <>
          <Item title="Personally bestow any badge on this singer" onClick={() => void rotation.toggleSubmenu("badge")}>
            🏅 Award badge…{caret("badge")}
          </Item>
          {m.open === "badge" ? (
            <div class="submenu">
              {m.badges === null ? (
                <span class="menu-note">Loading badges…</span>
              ) : (
                m.badges.map((b) => (
                  <Item key={b.id} title={b.description} onClick={() => void rotation.grantBadge(slot, b)}>
                    {b.emoji} {b.name}
                  </Item>
                ))
              )}
            </div>
          ) : null}
        </>
      ) : null}
      {slot.names.map((n) => (
        <div key={`n-${n}`} class="menu-group">
          <Item title="Send a direct popup alert to this singer's phone" onClick={open(() => dialogs.openMessage(n))}>
            ✉ Message {n}…
          </Item>
          <Item
            title="Reject this singer's phone from tonight's show — reversible in Settings → Banned Singers"
            onClick={open(() => void dialogs.ban(n))}
          >
            🚫 Ban {n} from this show…
          </Item>
        </div>
      ))}
      {accounts.map((a) => (
        <Item
          key={`mod-${a.id}`}
          title="Moderate profile photo: hide tonight, always hide at my shows, or report to Orvella"
          onClick={open(() => dialogs.openPhoto({ name: a.name, accountId: a.id }))}
        >
          🖼 Photo moderation…
        </Item>
      ))}
      {hasSong ? (
        <>
          <Item title="Switch out the song in this location" onClick={open(() => dialogs.openChangeSong(slot))}>
            🔄 Change song…
          </Item>
          <Item
            title="Move corrupt or broken track to the quarantine folder"
            onClick={open(
              () =>
                slot.request_id &&
                void dialogs.openQuarantine({
                  requestId: slot.request_id,
                  title: slot.song_title ?? "",
                  report: "toast",
                }),
            )}
          >
            ☣️ Quarantine song file…
          </Item>
        </>
      ) : null}
      {solo && slot.request_id && !slot.is_current ? (
        <Item onClick={() => rotation.playNow(slot)}>▶ Play now</Item>
      ) : null}
      {!slot.is_current ? (
        <>
          <Item onClick={() => void rotation.mark(slot, "now")}>⏫ Mark as now</Item>
          <Item onClick={() => void rotation.mark(slot, "deck")}>🔼 Mark as on deck</Item>
        </>
      ) : null}
      <Item onClick={open(() => dialogs.openRemove(slot))}>🗑 Remove…</Item>
    </PopMenu>
  );
}
