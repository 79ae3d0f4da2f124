// The "🎧 DJ Profiles" card: the rig's DJs with their links to singer-app accounts, adding a DJ
// and the link form.
import { useEffect, useMemo } from "preact/hooks";
import { useConsole } from "../services/console/context";
import { settingsCommands } from "../services/core";
import { profileCloud } from "../profiles/cloud";
import { type DjProfiles, NO_PROFILES, createDjProfiles, linkedTitle, linkedWho, localDate } from "./djProfiles";

const text = (e: Event) => (e.currentTarget as HTMLInputElement).value;
const onEnter = (run: () => void) => (e: KeyboardEvent) => {
  if (e.key === "Enter") {
    e.preventDefault();
    run();
  }
};

function LinkForm({ d, name }: { d: DjProfiles; name: string }) {
  const busy = d.linking.value;
  const ready = d.linkEmail.value.trim() !== "" && d.linkPassword.value !== "";
  const submit = () => void d.submitLink();
  return (
    <div class="settings-subpanel" role="group" aria-label={`Link ${name}`}>
      <p class="muted">
        Sign in with the singer-app account {name} uses on their phone. Songs they host under "{name}" will credit that
        account, and their settings sync through it.
      </p>
      <label class="settings-field">
        <span>PWA account email</span>
        <input
          type="text"
          autocomplete="off"
          value={d.linkEmail.value}
          onInput={(e) => (d.linkEmail.value = text(e))}
        />
      </label>
      <label class="settings-field">
        <span>Password</span>
        <input
          type="password"
          autocomplete="off"
          value={d.linkPassword.value}
          onInput={(e) => (d.linkPassword.value = text(e))}
          onKeyDown={onEnter(submit)}
        />
      </label>
      {d.linkError.value ? (
        <p class="card-error" role="alert">
          {d.linkError.value}
        </p>
      ) : null}
      <div class="controls-row">
        <button type="button" class="primary" disabled={busy || !ready} onClick={submit}>
          {busy ? "Linking…" : "Link account"}
        </button>
        <button type="button" onClick={() => d.closeLink()}>
          Cancel
        </button>
      </div>
    </div>
  );
}

export function DjProfilesCard({ d }: { d: DjProfiles }) {
  const { profiles, active } = d.state.value;
  const linking = d.linkFor.value;
  const add = () => void d.add();
  return (
    <section class="settings-card" id="card-dj-profiles" aria-label="DJ Profiles">
      <h3>🎧 DJ Profiles</h3>
      <p class="muted">
        Each profile saves every setting on this rig — including the tips under Singer Phones — the way that DJ likes
        it. Adding a DJ also claims their stage name: no singer at this rig's shows can use it, and the host is seated
        at slot #1 when a new night starts. Switch DJs from the dropdown in the header; singer phones show "Your KJ
        tonight" with the active DJ's name and their custom tip label. Linking a profile to the DJ's singer-app (PWA)
        account credits every song they sing under that name to the account's history, applause, and badges — and their
        settings follow them to any other linked rig.
      </p>
      {profiles.length === 0 ? (
        <p class="muted">{NO_PROFILES}</p>
      ) : (
        <ul class="settings-list" aria-label="DJ profiles">
          {profiles.map((p) => (
            <li key={p.name}>
              <span class="controls-row">
                <strong>{p.name}</strong>
                {p.name === active ? <small class="tag">active</small> : null}
                {p.linked_account ? (
                  <small class="tag" title={linkedTitle(p.name, p.linked_account)}>
                    🔗 {linkedWho(p.linked_account)}
                  </small>
                ) : null}
              </span>
              <span class="controls-row">
                {p.linked_account ? (
                  <button type="button" onClick={() => void d.unlink(p.name)}>
                    Unlink
                  </button>
                ) : (
                  <button type="button" onClick={() => d.openLink(p.name)}>
                    Link PWA account
                  </button>
                )}
                <button type="button" class="danger" onClick={() => void d.remove(p.name)}>
                  Delete
                </button>
              </span>
            </li>
          ))}
        </ul>
      )}
      {linking && profiles.some((p) => p.name === linking) ? <LinkForm d={d} name={linking} /> : null}
      <div class="settings-grid align-end">
        <label class="settings-field">
          <span>DJ name</span>
          <input type="text" value={d.name.value} onInput={(e) => (d.name.value = text(e))} onKeyDown={onEnter(add)} />
        </label>
        <label class="settings-field">
          <span>PWA account email (optional)</span>
          <input
            type="text"
            autocomplete="off"
            value={d.email.value}
            onInput={(e) => (d.email.value = text(e))}
            onKeyDown={onEnter(add)}
          />
        </label>
      </div>
      <div>
        <button type="button" class="primary" disabled={d.name.value.trim() === ""} onClick={add}>
          Add DJ
        </button>
      </div>
    </section>
  );
}

// The card over the console's core and cloud client; `onShowConfig` reads the show
// configuration again after a DJ is added or deleted.
export function DjProfilesSection(props: { onShowConfig: () => Promise<void> | void }) {
  const c = useConsole();
  const d = useMemo(
    () =>
      createDjProfiles({
        core: {
          ...c.core,
          stageNameHistoryCount: settingsCommands.stageNameHistoryCount,
          archiveStageNameHistory: settingsCommands.archiveStageNameHistory,
        },
        cloud: c.link.client,
        profileCloud: profileCloud(),
        confirm: (t) => globalThis.confirm(t),
        alert: (t) => globalThis.alert(t),
        reload: () => globalThis.location?.reload(),
        reloadShowConfig: () => props.onShowConfig(),
        today: () => localDate(),
      }),
    [],
  );
  useEffect(() => {
    void d.load();
    return d.follow();
  }, []);
  return <DjProfilesCard d={d} />;
}
