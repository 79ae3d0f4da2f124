// Cards of the settings page whose views are built elsewhere: each shows a plain card with its
// title until its own component is plugged in here.
import type { ComponentChildren } from "preact";

function Placeholder(props: { title: string; anchor?: string; children?: ComponentChildren }) {
  return (
    <section class="settings-card settings-card-pending" id={props.anchor} aria-label={props.title.replace(/^\S+\s/, "")}>
      <h3>{props.title}</h3>
      {props.children ?? <p class="muted">Coming soon.</p>}
    </section>
  );
}

export const BrowseBeforeYouGoSlot = () => <Placeholder title="🔎 Browse Before You Go" />;
