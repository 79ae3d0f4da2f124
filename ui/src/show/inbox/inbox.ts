// The request inbox: phone requests held as cards until the host approves, reassigns or rejects
// them (or they are approved automatically), account claims, departure alerts and the answers
// to group invitations. The pending list is saved in the core after every change once the saved
// list has been read back at start.
import { signal } from "@preact/signals";
import type { CatalogSong } from "../../services/core";
import { writePref } from "../../services/prefs/storage";
import { ACCEPTING_EVENT, acceptingOf, followAccepting } from "./accepting";
import { errorText } from "../../bridge";
import type { ShowEnv } from "../common/env";
import { asText, distinctNames, norm, sameName } from "../common/text";
import {
  type Claim,
  type Consent,
  type DepartureAlert,
  type InboxEntry,
  bandOf,
  extraMembers,
  keyMaker,
  normaliseRequest,
  reservationToken,
  restoredEntry,
} from "./entry";

export const NO_VERSION = "No readable catalog version; choose a song version and retry";
export const RESERVED_REFUSAL = "That name is reserved at this venue — please pick another name";
const forcedRenameReason = (old: string, renamed: string) =>
  `"${old}" is reserved by the host — your name is now ${renamed}. Pick a different name in the app if you'd rather.`;

// `untold`: the phone could not be told of a forced new name (the host's words), else absent.
type NameCheck = { ok: true; name: string; untold?: string } | { ok: false };

const record = (v: unknown): Record<string, unknown> =>
  v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};

export function createInbox(env: ShowEnv) {
  const { core, store } = env;
  const pending = store.pendingRequests;
  const claims = store.claims;
  const departures = signal<DepartureAlert[]>([]);
  const departureErrors = signal<Record<string, string>>({});
  const consent = signal<Record<string, Record<string, Consent>>>({});
  const nextKey = keyMaker(env.now);
  const approving = new Set<string>();

  // ---- persistence ----
  let restored = false;
  let restoreTried = false;
  let syncing = false;
  let syncAgain = false;
  const sync = async (): Promise<void> => {
    if (syncing) {
      syncAgain = true;
      return;
    }
    syncing = true;
    try {
      do {
        syncAgain = false;
        if (!restored) await restore();
        if (!restored) break;
        try {
          await core.syncPendingRequests(pending.value);
        } catch (e) {
          console.error("Failed to persist pending requests:", e);
        }
      } while (syncAgain);
    } finally {
      syncing = false;
    }
  };
  // Nothing is saved before the saved list was asked for at start.
  const setPending = (list: InboxEntry[]) => {
    pending.value = list;
    if (restoreTried) void sync();
  };

  // Reads the saved list back; its entries come first, then those that arrived meanwhile. A
  // list that could not be read is read again before the next save, so a failed read never
  // overwrites what the core holds.
  // Answers why the list could not be read, or null.
  async function restore(): Promise<string | null> {
    restoreTried = true;
    try {
      const saved = await core.getPersistedPendingRequests();
      const list = Array.isArray(saved) ? saved.map((s) => restoredEntry(s, nextKey)) : [];
      const have = new Set(pending.value.map((e) => e.key));
      pending.value = [...list.filter((e) => !have.has(e.key)), ...pending.value];
      restored = true;
      return null;
    } catch (e) {
      console.error("Failed to read the saved pending requests:", e);
      return errorText(e);
    }
  }

  const find = (key: string) => pending.value.find((e) => e.key === key);
  const update = (key: string, patch: Partial<InboxEntry>) =>
    setPending(pending.value.map((e) => (e.key === key ? { ...e, ...patch } : e)));
  const remove = (key: string) => setPending(pending.value.filter((e) => e.key !== key));

  const release = async (entry: InboxEntry) => {
    await core.releaseIncomingRequest(reservationToken(entry));
    remove(entry.key);
    await env.refresh();
  };

  const loadVersions = async (entry: InboxEntry) => {
    try {
      const versions = await core.getVersionsForSong(Number(entry.song_id));
      if (find(entry.key)) update(entry.key, { versions: Array.isArray(versions) ? versions : [] });
    } catch (e) {
      console.error("Failed to load versions:", e);
    }
  };

  // ---- the reserved-name check ----
  const singerNamed = (name: string) => store.singers.value.some((s) => sameName(s.name, name));

  async function checkReservedName(name: string, automatic: boolean, accountId: string | null): Promise<NameCheck> {
    if (singerNamed(name)) return { ok: true, name };
    const profiles = env.profiles();
    const profile = profiles.find((p) => sameName(p.name, name));
    if (!profile) return { ok: true, name };
    if (accountId && profile.linkedSingerId && accountId === profile.linkedSingerId) return { ok: true, name };
    if (!sameName(profile.name, env.activeProfile())) {
      if (automatic) return { ok: false };
      const text =
        `"${name}" is reserved by DJ ${profile.name}.\n\nIs that really ${profile.name} singing tonight?\n\n` +
        `OK — yes, it's ${profile.name}\nCancel — someone else`;
      if (env.confirm(text)) return { ok: true, name };
    }
    let renamed = name;
    do {
      renamed = `${name}${1 + Math.floor(env.random() * 999)}`;
    } while (singerNamed(renamed) || profiles.some((p) => sameName(p.name, renamed)));
    try {
      await core.notifyForcedRename(name, renamed, forcedRenameReason(name, renamed));
    } catch (e) {
      console.error("Failed to tell the singer about the new name:", e);
      return { ok: true, name: renamed, untold: `${name} could not be told they sing as ${renamed}: ${errorText(e)}` };
    }
    return { ok: true, name: renamed };
  }

  // Tells the phone why its request is refused and takes the card away. Answers what did not
  // happen, in the host's words, for the status line: "" when both did.
  const refuseAndRelease = async (entry: InboxEntry, reason: string): Promise<string> => {
    const missed: string[] = [];
    try {
      await core.rejectSingerRequest(entry.singer_name, reason);
    } catch (e) {
      console.error("Failed to send the rejection:", e);
      missed.push(`${entry.singer_name} could not be told: ${errorText(e)}`);
    }
    try {
      await release(entry);
    } catch (e) {
      console.error("Failed to release the request:", e);
      missed.push(`the request stays in the inbox: ${errorText(e)}`);
    }
    return missed.join("; ");
  };

  const refuseReserved = async (entry: InboxEntry, name: string) => {
    const missed = await refuseAndRelease(entry, RESERVED_REFUSAL);
    env.status(`Auto-rejected "${name}" — reserved DJ name${missed ? `, but ${missed}` : ""}`);
  };

  // ---- approval ----
  async function ensureFile(entry: InboxEntry): Promise<InboxEntry> {
    if (entry.selectedFilepath || (typeof entry.filepath === "string" && entry.filepath)) return entry;
    const versions = entry.title.trim()
      ? await core.getVersionsForTitle(entry.artist, entry.title)
      : await core.getVersionsForSong(Number(entry.song_id));
    const list: CatalogSong[] = Array.isArray(versions) ? versions : [];
    const chosen = list.find((v) => v.is_default_version) ?? list[0];
    if (!chosen || !chosen.filepath) throw NO_VERSION;
    const next = { ...entry, versions: list, selectedFilepath: chosen.filepath };
    if (find(entry.key)) update(entry.key, { versions: list, selectedFilepath: chosen.filepath });
    return next;
  }

  async function approve(key: string, manual: boolean): Promise<void> {
    const start = find(key);
    if (!start || approving.has(key)) return;
    approving.add(key);
    const ask = manual ? env.confirm : undefined;
    let entry = start;
    try {
      entry = await ensureFile(entry);
      let lead = (entry.assignTo || entry.singer_name).trim();
      const token = reservationToken(entry);
      const resolved = distinctNames(
        await core.resolvePendingRequestNames(token, [lead, ...extraMembers(entry, lead)]),
      );
      if (resolved.length > 0) lead = resolved[0];
      const members = resolved.slice(1);

      const accountId = typeof entry.account_id === "string" ? entry.account_id : null;
      const leadCheck = await checkReservedName(lead, !manual, accountId);
      if (!leadCheck.ok) return await refuseReserved(entry, lead);
      lead = leadCheck.name;
      const untold = leadCheck.untold ? [leadCheck.untold] : [];
      const approved = (text: string) => env.status(untold.length ? `${text} — but ${untold.join("; ")}` : text);

      const chosen = entry.versions.find((v) => v.filepath === entry.selectedFilepath);
      const songFilepath = entry.selectedFilepath || asText(entry.filepath);
      const songTitle = chosen?.title ?? entry.title;
      const songArtist = chosen?.artist ?? entry.artist;

      if (members.length > 0) {
        const seated: string[] = [];
        for (const m of members) {
          const check = await checkReservedName(m, !manual, null);
          if (!check.ok) return await refuseReserved(entry, m);
          seated.push(check.name);
          if (check.untold) untold.push(check.untold);
        }
        const band = bandOf(entry);
        await core.addGroupSongRequestByNames(
          {
            rotationReservationId: token,
            singerNames: [lead, ...seated],
            songFilepath,
            songTitle,
            songArtist,
            bandName: band,
            requesterName: band ? null : entry.singer_name,
          },
          ask,
        );
        await release(entry);
        approved(
          band
            ? `Approved: "${songTitle}" for 🎸 ${band}`
            : `Approved: "${songTitle}" for ${[lead, ...seated].join(" + ")}`,
        );
        return;
      }

      if (!singerNamed(lead)) await core.addSinger(lead);
      await core.addSongRequest(
        {
          rotationReservationId: token,
          singerName: lead,
          songFilepath,
          songTitle,
          songArtist,
          requesterName: entry.singer_name,
        },
        ask,
      );
      await release(entry);
      approved(
        sameName(lead, entry.singer_name)
          ? `Approved request for ${entry.singer_name}`
          : `Approved: "${songTitle}" added to ${lead}'s queue (requested by ${entry.singer_name})`,
      );
    } catch (e) {
      await approvalFailed(entry, errorText(e));
    } finally {
      approving.delete(key);
    }
  }

  async function approvalFailed(entry: InboxEntry, error: string) {
    const refuse = async (reason: string, what: string) => {
      const missed = await refuseAndRelease(entry, reason);
      env.status(`${what}: "${entry.title}" — ${missed || `${entry.singer_name} was notified`}`);
    };
    if (error.includes("duplicate policy")) {
      await refuse(`"${entry.title}" is already taken tonight — pick another song`, "Duplicate refused");
    } else if (error.includes("blocked-song list")) {
      await refuse(
        `"${entry.title}" is not available at this show — the host has it on tonight's blocked list.`,
        "Blocked song refused",
      );
    } else {
      if (!find(entry.key)) setPending([...pending.value, entry]);
      env.status(`Failed to approve: ${error} — request kept in the inbox for retry or rejection`);
    }
  }

  async function reject(key: string): Promise<void> {
    const entry = find(key);
    if (!entry) return;
    try {
      await core.rejectSingerRequest(entry.singer_name, "Song request declined by host");
      await release(entry);
      env.status(`Rejected request for ${entry.singer_name}`);
    } catch (e) {
      env.status(`Failed to reject: ${errorText(e)}`);
    }
  }

  // ---- events ----
  function onRequest(payload: unknown): void {
    const entry = normaliseRequest(payload, nextKey);
    if (find(entry.key)) return;
    setPending([...pending.value, entry]);
    if (store.autoApprove.value) {
      void approve(entry.key, false);
      return;
    }
    env.status(`New request from ${entry.singer_name}!`);
    void loadVersions(entry);
  }

  function onClaim(payload: unknown): void {
    const p = record(payload);
    const claim: Claim = {
      account_id: asText(p.account_id),
      account_name: asText(p.account_name),
      target_name: asText(p.target_name),
    };
    claims.value = [
      ...(claims.value as Claim[]).filter(
        (c) => !(c.account_id === claim.account_id && c.target_name === claim.target_name),
      ),
      claim,
    ];
    env.status(`${claim.account_name} wants to claim "${claim.target_name}"`);
  }

  const dropClaim = (claim: Claim) =>
    (claims.value = (claims.value as Claim[]).filter(
      (c) => !(c.account_id === claim.account_id && c.target_name === claim.target_name),
    ));

  async function approveClaim(claim: Claim) {
    try {
      await core.approveClaim(claim.account_id, claim.target_name);
      dropClaim(claim);
      env.status(`"${claim.target_name}" now belongs to ${claim.account_name}`);
      await env.refresh();
    } catch (e) {
      env.status(`Claim failed: ${errorText(e)}`);
    }
  }

  async function denyClaim(claim: Claim) {
    try {
      await core.denyClaim(claim.account_id, claim.target_name);
    } catch (e) {
      console.error("Failed to deny the claim:", e);
      env.status(`Couldn't turn down ${claim.account_name}'s claim on "${claim.target_name}": ${errorText(e)}`);
    }
    dropClaim(claim);
  }

  function onDeparture(payload: unknown): void {
    const p = record(payload);
    const alert: DepartureAlert = { singer_id: asText(p.singer_id), name: asText(p.name) };
    if (departures.value.some((d) => d.singer_id === alert.singer_id)) return;
    departures.value = [...departures.value, alert];
    env.status(`📍 ${alert.name} left the area 45+ min ago`, 10000);
  }

  const dropDeparture = (id: string) => {
    departures.value = departures.value.filter((d) => d.singer_id !== id);
    const { [id]: _gone, ...rest } = departureErrors.value;
    departureErrors.value = rest;
  };

  async function removeDeparted(alert: DepartureAlert) {
    try {
      await core.deleteSinger(alert.singer_id);
      await core.dismissDepartureAlert(alert.singer_id);
      dropDeparture(alert.singer_id);
      env.status(`Removed ${alert.name} from the line`);
      await env.refresh();
    } catch (e) {
      const text = `Couldn't remove ${alert.name}: ${errorText(e)}`;
      departureErrors.value = { ...departureErrors.value, [alert.singer_id]: text };
      env.status(text);
    }
  }

  async function keepDeparted(alert: DepartureAlert) {
    try {
      await core.dismissDepartureAlert(alert.singer_id);
    } catch (e) {
      console.error("Failed to dismiss the departure alert:", e);
      env.status(`Couldn't keep ${alert.name} in the line: ${errorText(e)}`);
    }
    dropDeparture(alert.singer_id);
  }

  function onInvitesSent(payload: unknown): void {
    const p = record(payload);
    const id = asText(p.request_id);
    const members = Array.isArray(p.members) ? p.members.map(asText) : [];
    const map: Record<string, Consent> = {};
    for (const m of members) if (!sameName(m, p.requester)) map[m] = "pending";
    consent.value = { ...consent.value, [id]: map };
  }

  function onInviteResponse(payload: unknown): void {
    const p = record(payload);
    const id = asText(p.request_id);
    const name = asText(p.singer_name);
    const map = { ...(consent.value[id] ?? {}) };
    const existing = Object.keys(map).find((k) => sameName(k, name)) ?? name;
    map[existing] = p.accept === true ? "accepted" : "declined";
    consent.value = { ...consent.value, [id]: map };
    if (p.accept !== true) {
      env.status(`✗ ${name} declined the group song`);
      void env.refresh();
    }
  }

  // A phone withdrew one request, named by its id: it leaves the inbox when it waits here for
  // the singer who withdrew it. A withdrawn song that already stands in the line is named by its
  // line id, which no card carries, so the singer's other requests stay.
  async function onCancelled(payload: unknown): Promise<void> {
    const p = record(payload);
    const id = norm(p.request_id);
    const name = asText(p.singer_name);
    const entry = id
      ? pending.value.find(
          (e) =>
            (norm(reservationToken(e)) === id || norm(e.key) === id) &&
            (!norm(name) || norm(e.singer_name) === norm(name)),
        )
      : undefined;
    if (entry) {
      try {
        await release(entry);
        env.status(`${name || entry.singer_name} withdrew their request`);
      } catch (e) {
        console.error("Failed to release a withdrawn request:", e);
      }
    }
    await env.refresh();
  }

  function onSessionReset(): void {
    setPending([]);
    claims.value = [];
    store.resumeOffer.value = null;
  }

  // ---- the switches ----
  function setAutoApprove(on: boolean) {
    store.autoApprove.value = on;
    writePref("orvella-auto-approve", on ? "true" : "false");
    env.status(on ? "Auto-approve requests enabled" : "Auto-approve requests disabled");
  }

  async function setAccepting(on: boolean) {
    const before = store.acceptingRequests.value;
    followAccepting(store, on);
    try {
      await core.toggleRequestsAccepting(on);
      env.status(on ? "Accepting requests online!" : "Requests are shut off.");
    } catch (e) {
      followAccepting(store, before);
      env.status(`Failed to ${on ? "enable" : "disable"} requests: ${errorText(e)}`);
    }
  }

  // Another console (or this one) changed the show's state: every console shows the same, and
  // one that showed otherwise says so as if its own switch had been turned.
  function onAcceptingChanged(payload: unknown): void {
    const on = acceptingOf(payload);
    if (on === null) return;
    const turned = on !== store.acceptingRequests.value;
    followAccepting(store, on);
    if (turned) env.status(on ? "Accepting requests online!" : "Requests are shut off.");
  }

  // Moves the card at `from` to `to`; equal or out-of-range places change nothing.
  function move(from: number, to: number) {
    const list = [...pending.value];
    if (from === to || from < 0 || to < 0 || from >= list.length || to >= list.length) return;
    const [e] = list.splice(from, 1);
    list.splice(to, 0, e);
    setPending(list);
  }

  return {
    pending,
    claims,
    departures,
    departureErrors,
    consent,
    // At console start: the saved list back, then every change is saved.
    // Requests that came in before the saved list was read are kept after it and saved with it.
    restore: async () => {
      const early = pending.value.length > 0;
      const failure = await restore();
      if (failure) env.status(`Couldn't read back the requests left in the inbox: ${failure}`);
      if (restored && early) await sync();
    },
    onRequest,
    onClaim,
    onDeparture,
    onInvitesSent,
    onInviteResponse,
    onCancelled,
    onSessionReset,
    approve: (key: string) => approve(key, true),
    autoApprove: (key: string) => approve(key, false),
    reject,
    approveClaim,
    denyClaim,
    removeDeparted,
    keepDeparted,
    setAutoApprove,
    setAccepting,
    move,
    chooseVersion: (key: string, filepath: string) => update(key, { selectedFilepath: filepath }),
    assign: (key: string, name: string) => update(key, { assignTo: name }),
    checkReservedName,
    // The events the inbox follows, for the console to subscribe.
    events: {
      "singer-request": onRequest,
      "claim-request": onClaim,
      "singer-departure-alert": onDeparture,
      "group-invites-sent": onInvitesSent,
      "group-invite-response": onInviteResponse,
      "singer-cancelled": (p: unknown) => void onCancelled(p),
      "session-reset": onSessionReset,
      [ACCEPTING_EVENT]: onAcceptingChanged,
    } as Record<string, (payload: unknown) => void>,
  };
}

export type Inbox = ReturnType<typeof createInbox>;
