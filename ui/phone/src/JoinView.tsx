// The first screen: the stage name to join with. The server's refusal (a name too long, taken or
// banned) is shown as it came, above the form.
import { useState } from "preact/hooks";
import { STAGE_NAME_MAX, nameLength } from "./names";
import type { Phone } from "./store";

export function JoinView({ phone }: { phone: Phone }) {
  const [name, setName] = useState(phone.name.value);
  const error = phone.joinError.value;
  const long = nameLength(name) > STAGE_NAME_MAX;
  const joining = phone.stage.value === "joining";
  const submit = (e: Event) => {
    e.preventDefault();
    if (name.trim() && !joining) phone.join(name);
  };
  return (
    <main class="content join" id="main">
      <form class="card join-card" onSubmit={submit} aria-label="Join the show">
        <h1>Sing tonight</h1>
        <p class="muted">Pick the name the host will call you up with.</p>
        {error ? (
          <p class="error" role="alert">
            {error}
          </p>
        ) : null}
        <label class="field">
          <span>Stage name</span>
          <input
            type="text"
            name="stage-name"
            value={name}
            autoComplete="nickname"
            autoCapitalize="words"
            enterKeyHint="go"
            onInput={(e) => setName((e.target as HTMLInputElement).value)}
            aria-invalid={long}
            aria-describedby="name-hint"
          />
        </label>
        <p id="name-hint" class={long ? "hint warn" : "hint"}>
          {nameLength(name)} / {STAGE_NAME_MAX} characters
        </p>
        <button type="submit" class="primary" disabled={!name.trim() || joining}>
          {joining ? "Joining…" : "Join"}
        </button>
        {phone.accountId.value ? <p class="hint">Signed in with your account.</p> : null}
      </form>
    </main>
  );
}
