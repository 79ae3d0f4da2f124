// The rotation view: the line (or the paused and waiting list) row by row with its badges, the
// add-singer field, the line's controls, the context menu and the toast.
import { batch, computed, type ReadonlySignal, type Signal, signal } from "@preact/signals";
import { useEffect, useRef, useState } from "preact/hooks";
import type { LineViewSlot } from "../../services/core";
import { type RegisteredConsole, useConsole } from "../../services/console/context";
import { WindowedList } from "../common/windowedList";
import { inputValue } from "../common/Modal";
import { memo, sameValue } from "../common/memo";
import { ControlsView } from "./ControlsView";
import { RowMenuView } from "./RowMenu";
import {
  applauseBadge,
  consentBadges,
  displayOrder,
  initialOf,
  isSelected,
  pausedRowStatus,
  placeBadge,
  rowTooltip,
  slotKey,
  slotLabel,
  slotSong,
  slotStatus,
  waitBadge,
} from "./rows";

function Avatars({ slot, hiddenKey }: { slot: LineViewSlot; hiddenKey: string }) {
  const c = useConsole();
  const { controls, rotation } = c.show;
  if (!controls.showPhotos.value) return null;
  const hidden = new Set([...(hiddenKey ? hiddenKey.split("\n") : []), ...c.show.env.cloud.alwaysHidden()]);
  return (
    <span class="avatars" aria-hidden="true">
      {slot.names.slice(0, 4).map((name, i) => {
        const account = slot.account_ids?.[i];
        const url =
          account && !rotation.failedPhotos.value.has(account) && !hidden.has(account)
            ? c.show.env.cloud.avatarUrl(account)
            : null;
        return url ? (
          <img
            key={i}
            class="avatar"
            src={url}
            alt=""
            title="Photo shown publicly for this active show"
            onError={() => rotation.photoFailed(account!)}
          />
        ) : (
          <span key={i} class="avatar initial">
            {initialOf(name)}
          </span>
        );
      })}
    </span>
  );
}

// The menu opens at the pointer; it places itself inside the window (RowMenuView).
function openMenuAt(e: MouseEvent, open: (x: number, y: number) => void) {
  e.preventDefault();
  open(e.clientX, e.clientY);
}

// A row's parts that stay as they are while the line moves on (the names, the song and its
// badges): drawn again only when the slot itself changed, not for its new place or wait.
const sameSlotAtAnyPlace = (a: LineViewSlot, b: LineViewSlot) => {
  if (a === b) return true;
  const ka = Object.keys(a) as (keyof LineViewSlot)[];
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) => k === "wait_secs" || (k in b && sameValue(a[k], b[k])));
};

interface RowPartProps {
  slot: LineViewSlot;
  hiddenKey: string;
  showApplause: boolean;
}

const samePart = (a: RowPartProps, b: RowPartProps) =>
  a.hiddenKey === b.hiddenKey && a.showApplause === b.showApplause && sameSlotAtAnyPlace(a.slot, b.slot);

const RowHead = memo(function RowHead({ slot, hiddenKey, showApplause }: RowPartProps) {
  const { singerDialogs } = useConsole().show;
  const applause = applauseBadge(slot, showApplause);
  const label = slotLabel(slot);
  return (
    <>
      <Avatars slot={slot} hiddenKey={hiddenKey} />
      <span class="line-name-row">
        {slot.band_name ? (
          <span title="Band song">🎸</span>
        ) : slot.kind === "group" ? (
          <span title="Group song — one slot, everyone rides and goes to the back">👥</span>
        ) : null}
        <span class="line-name" title={label}>
          {label}
        </span>
        {slot.band_name ? <span title={slot.names.join(", ")}>({slot.names.length})</span> : null}
        {slot.kind === "solo" ? (
          <button
            type="button"
            class="mini merge"
            title={`Merge "${label}" into another singer (same person, different name)`}
            onClick={(e) => (e.stopPropagation(), slot.singer_ids[0] && singerDialogs.openMerge(slot.singer_ids[0]))}
          >
            ⇄
          </button>
        ) : null}
        {applause ? (
          <span class="applause" title={applause.tooltip}>
            {applause.text}
          </span>
        ) : null}
      </span>
    </>
  );
}, samePart);

const RowTail = memo(function RowTail({ slot }: RowPartProps) {
  const c = useConsole();
  const { rotation, dialogs, inbox } = c.show;
  const status = slotStatus(slot);
  const consent = consentBadges(slot, slot.request_id ? inbox.consent.value[slot.request_id] : undefined);
  return (
    <>
      <span class={`line-song status-${status.kind}`}>
        {status.text}
        {status.badge ? (
          <span class="ready-badge" title={status.badge.tooltip}>
            {" "}
            {status.badge.text}
          </span>
        ) : null}
      </span>
      {consent.length > 0 ? (
        <span class="consent">
          {consent.map((b) => (
            <span key={b.text} title={b.tooltip}>
              {b.text}
            </span>
          ))}
        </span>
      ) : null}
      {slot.flagged_no_show ? (
        <span class="no-show">
          NO SHOW
          <button type="button" onClick={(e) => (e.stopPropagation(), dialogs.openRemove(slot))}>
            remove
          </button>
          <button type="button" onClick={(e) => (e.stopPropagation(), void rotation.clearNoShow(slot))}>
            keep
          </button>
        </span>
      ) : null}
    </>
  );
}, samePart);

// A row of the line as signals: its slot (replaced only when more than its wait changed), its
// place and its wait. A new line view sets them row by row, so the places and waits of a moving
// line are written into their text in place and a row is drawn again only when its singers, song
// or badges changed. `latest` is the slot as last answered, wait included, for the row's commands.
interface LineRowModel {
  slot: Signal<LineViewSlot>;
  place: Signal<number>;
  wait: Signal<LineViewSlot["wait_secs"]>;
  latest: LineViewSlot;
  selected: ReadonlySignal<boolean>;
  waitText: ReadonlySignal<string>;
  hasWait: ReadonlySignal<boolean>;
  badge: ReadonlySignal<string | null>;
}

function lineRowModel(c: RegisteredConsole, slot: LineViewSlot, place: number): LineRowModel {
  const model = { slot: signal(slot), place: signal(place), wait: signal(slot.wait_secs), latest: slot };
  const selected = computed(() => isSelected(model.slot.value, c.store.selectedSingerIds.value));
  const wait = computed(() => waitBadge(model.slot.value, model.wait.value));
  return {
    ...model,
    selected,
    waitText: computed(() => wait.value ?? ""),
    hasWait: computed(() => wait.value !== null),
    badge: computed(() => placeBadge(model.slot.value, model.place.value, selected.value)),
  };
}

function updateRowModel(model: LineRowModel, slot: LineViewSlot, place: number) {
  model.latest = slot;
  if (!sameSlotAtAnyPlace(model.slot.peek(), slot)) model.slot.value = slot;
  model.place.value = place;
  model.wait.value = slot.wait_secs;
}

function WaitTag({ model }: { model: LineRowModel }) {
  // Shown or not redraws this tag; the wait's text itself is written in place.
  return model.hasWait.value ? (
    <span class="tag wait" title="Estimated wait from song lengths">
      {model.waitText}
    </span>
  ) : null;
}

function PlaceTag({ model }: { model: LineRowModel }) {
  const badge = model.badge.value;
  return badge ? (
    <span class={`tag place${badge === "NOW" ? " now" : badge === "ON DECK" ? " deck" : ""}`}>{badge}</span>
  ) : null;
}

interface LineRowProps {
  model: LineRowModel;
  hiddenKey: string;
  showApplause: boolean;
}

const LineRow = memo(
  function LineRow({ model, hiddenKey, showApplause }: LineRowProps) {
    const c = useConsole();
    const { rotation, dialogs } = c.show;
    const slot = model.slot.value;
    const selected = model.selected.value;
    const label = slotLabel(slot);
    // The row under a dragged singer; held by row model, as the row's elements pass to another
    // singer's row when it scrolls out of a long line.
    const [overRow, setOverRow] = useState<LineRowModel | null>(null);
    const over = overRow === model;
    const setOver = (on: boolean) => setOverRow(on ? model : null);
    return (
      <li
        class={`line-row${slot.is_current ? " current" : ""}${selected ? " selected" : ""}${slot.paused ? " paused" : ""}${over ? " drop-over" : ""}`}
        aria-current={slot.is_current ? "true" : undefined}
        title={rowTooltip(slot)}
        tabIndex={0}
        draggable
        onClick={() => rotation.select(model.latest)}
        onKeyDown={(e) => e.key === "Enter" && e.target === e.currentTarget && rotation.select(model.latest)}
        onDblClick={() => slot.kind === "solo" && slot.request_id && void c.show.turns.playRequestNow(slot.request_id)}
        onContextMenu={(e) => openMenuAt(e, (x, y) => rotation.openMenu(model.latest, x, y))}
        onDragStart={(e) => {
          e.dataTransfer?.setData("text/plain", String(model.place.peek() - 1));
          rotation.dragStart();
        }}
        onDragEnd={() => rotation.dragEnd()}
        onDragOver={(e) => {
          e.preventDefault();
          setOver(true);
        }}
        onDragLeave={() => setOver(false)}
        onDrop={(e) => {
          e.preventDefault();
          setOver(false);
          const from = Number(e.dataTransfer?.getData("text/plain"));
          const slots = c.store.lineView.peek()?.slots ?? [];
          if (Number.isInteger(from) && slots[from]) void rotation.drop(slots[from], model.place.peek() - 1, from);
          else rotation.dragEnd();
        }}
      >
        <span class="line-pos">{model.place}</span>
        <RowHead slot={slot} hiddenKey={hiddenKey} showApplause={showApplause} />
        <span class="line-badges">
          {slot.is_new ? (
            <span class="tag new" title="Hasn't sung yet tonight">
              NEW
            </span>
          ) : null}
          <WaitTag model={model} />
          <PlaceTag model={model} />
          <button
            type="button"
            class="mini remove"
            title="Remove from the line"
            aria-label={`Remove ${label}`}
            onClick={(e) => (e.stopPropagation(), dialogs.openRemove(model.latest))}
          >
            ✕
          </button>
        </span>
        <RowTail slot={slot} hiddenKey={hiddenKey} showApplause={showApplause} />
      </li>
    );
  },
  (a, b) => a.model === b.model && a.hiddenKey === b.hiddenKey && a.showApplause === b.showApplause,
);

function PausedRow({ slot }: { slot: LineViewSlot }) {
  const c = useConsole();
  const { rotation } = c.show;
  const label = slotLabel(slot);
  const song = slotSong(slot);
  return (
    <li
      class={`line-row paused-row${isSelected(slot, c.store.selectedSingerIds.value) ? " selected" : ""}`}
      tabIndex={0}
      onClick={() => rotation.select(slot)}
      onContextMenu={(e) => openMenuAt(e, (x, y) => rotation.openMenu(slot, x, y))}
    >
      <span class="line-pos">{slot.paused ? "⏸" : "⏳"}</span>
      <span class="line-main">
        <span class="line-name-row">
          <span class="line-name" title={label}>
            {label}
          </span>
          {slot.kind === "group" ? <span>👥</span> : null}
        </span>
        {song ? <span class="line-song">{song}</span> : null}
        <span class="line-song">{pausedRowStatus(slot)}</span>
      </span>
      {slot.paused ? (
        <button
          type="button"
          class="mini"
          title={`Put ${label} back in the line (returns just behind on-deck)`}
          onClick={(e) => (e.stopPropagation(), void rotation.unpause(slot))}
        >
          ▶ Unpause
        </button>
      ) : null}
    </li>
  );
}

function SimilarBanner() {
  const { singerDialogs } = useConsole().show;
  const pair = singerDialogs.similar.value;
  if (!pair) return null;
  const [a, b] = pair;
  return (
    <div class="similar-banner" role="alert">
      <span>
        🤔 Are {a.name} and {b.name} the same singer?
      </span>
      <span class="banner-actions">
        <button type="button" onClick={() => void singerDialogs.mergeInto(a, b)}>
          Merge → keep "{a.name}"
        </button>
        <button type="button" onClick={() => void singerDialogs.mergeInto(b, a)}>
          Merge → keep "{b.name}"
        </button>
        <button type="button" onClick={() => singerDialogs.notTheSame(a, b)}>
          Not the same
        </button>
      </span>
    </div>
  );
}

export function RotationView() {
  const c = useConsole();
  const { rotation, controls, toast, groupSong, singerDialogs, label } = c.show;
  const view = c.store.lineView.value;
  const slots = view?.slots ?? [];
  const paused = view?.pause_queue ?? [];
  const pausedNames = paused.reduce((n, s) => n + s.names.length, 0);
  const [name, setName] = useState("");
  useEffect(() => {
    controls.open();
    const close = () => rotation.closeMenu();
    window.addEventListener("resize", close);
    return () => {
      controls.close();
      window.removeEventListener("resize", close);
    };
  }, []);
  const placeholder = view?.auto_remove_empty
    ? "Add singer — queue a song to seat them..."
    : "Add singer to the back of the line...";
  const submit = async (e: Event) => {
    e.preventDefault();
    const submitted = name;
    if (!submitted.trim()) return;
    // The answer comes after the line has refreshed: clear only what was sent, so a name the host
    // has started typing meanwhile stays in the box.
    if (await c.addSinger(submitted)) setName((typed) => (typed === submitted ? "" : typed));
  };
  const shown = rotation.shown.value;
  const order = displayOrder(slots, controls.mode.value);
  const hiddenKey = (view?.hidden_avatar_accounts ?? []).join("\n");
  // The rows' signals, kept by slot for as long as the slot is in the line; brought up to date
  // for the rows drawn (a long line draws those in view).
  const models = useRef(new Map<string, LineRowModel>()).current;
  const at = new Map<string, number>();
  const rows =
    shown === "line"
      ? order.map((i) => {
          const key = slotKey(slots[i]);
          at.set(key, i);
          return key;
        })
      : [];
  // One batch: each row's text follows its signals once, after all of them are set.
  const prepare = (keys: readonly string[]) =>
    batch(() => {
      for (const key of keys) {
        const i = at.get(key)!;
        const known = models.get(key);
        if (known) updateRowModel(known, slots[i], i + 1);
        else models.set(key, lineRowModel(c, slots[i], i + 1));
      }
    });
  // (A model made for a row once drawn stays while its slot is in the line, drawn or not.)
  for (const key of models.keys()) if (!at.has(key)) models.delete(key);
  return (
    <section class="pane pane-rotation" aria-label="Rotation">
      <div class="rotation-head">
        <div class="list-tabs" role="group" aria-label="Rotation lists">
          <button
            type="button"
            aria-pressed={shown === "line"}
            class={shown === "line" ? "active" : ""}
            onClick={() => rotation.show("line")}
          >
            LINE
          </button>
          <button
            type="button"
            aria-pressed={shown === "paused"}
            class={`${shown === "paused" ? "active" : ""}${rotation.attention.value ? " attention" : ""}`}
            title="Paused singers and seats waiting on duet/group partners"
            onClick={() => rotation.show("paused")}
          >
            ⏸ Paused/Waiting ({pausedNames})
          </button>
        </div>
        {label.value ? (
          <span class="selected-label" title={label.value}>
            → {label.value}
          </span>
        ) : null}
        <span class="head-tools">
          <button type="button" class="mini" title="Create a group or band song" onClick={() => groupSong.open()}>
            👥+
          </button>
          <button type="button" class="mini" title="Past singers" onClick={() => void singerDialogs.openPast()}>
            ☰
          </button>
        </span>
      </div>
      <SimilarBanner />
      {shown === "line" ? (
        slots.length === 0 ? (
          <div class="line-empty">
            <span class="line-empty-mark" aria-hidden="true">
              🎤
            </span>
            <strong>No singers yet</strong>
            <span>Add a singer below to start the line</span>
          </div>
        ) : (
          <WindowedList
            tag="ol"
            attrs={{ class: "line", "aria-label": "Singer line" }}
            keys={rows}
            prepare={prepare}
            item={(key) => (
              <LineRow model={models.get(key)!} hiddenKey={hiddenKey} showApplause={view?.show_applause ?? false} />
            )}
          />
        )
      ) : paused.length === 0 ? (
        <div class="line-empty">
          <span class="line-empty-mark" aria-hidden="true">
            ⏸
          </span>
          <strong>Nobody's waiting</strong>
          <span>Paused singers and seats waiting on duet or group partners land here</span>
        </div>
      ) : (
        <ol class="line" aria-label="Paused and waiting">
          {paused.map((s) => (
            <PausedRow key={slotKey(s)} slot={s} />
          ))}
        </ol>
      )}
      <form class="add-singer" onSubmit={submit}>
        <input
          type="text"
          aria-label="Add singer"
          placeholder={placeholder}
          value={name}
          onInput={(e) => setName(inputValue(e))}
        />
        <button type="submit" class="add-button" aria-label="Add singer to the line" title="Add singer">
          +
        </button>
      </form>
      <ControlsView />
      {toast.text.value ? (
        <div class="toast" aria-live="polite">
          {toast.text.value}
        </div>
      ) : null}
      <RowMenuView />
    </section>
  );
}
