// The "📱 Singer Phones" and "🚫 Banned Singers" cards' logic: the show configuration that
// phones show, edited whole, and the ban list refreshed every 5 s while the page is open.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import { type Ban, type ShowConfig, core } from "../services/core";

export type { Ban, ShowConfig };

export const BAN_POLL_MS = 5000;
export const SAVED_MS = 1500;

export const EMPTY_CONFIG: ShowConfig = {
  max_singers: 4,
  on_deck_message: "",
  tip_venmo: "",
  tip_paypal: "",
  tip_cashapp: "",
  tip_custom_url: "",
  tip_custom_label: "",
  kj_name: "",
};

export function banKind(b: Ban): string {
  return b.account_id ? "account" : b.device_id ? "device" : "name only";
}

export const singersLabel = (n: number) => `${n} ${n === 1 ? "singer (solo only)" : "singers"}`;

export function createSingerPhones() {
  const config = signal<ShowConfig>({ ...EMPTY_CONFIG });
  const saved = signal(false);
  // The card's warning: the last load or save that failed, cleared by the next that works.
  const error = signal("");
  let timer: ReturnType<typeof setTimeout> | null = null;

  async function load(): Promise<void> {
    try {
      config.value = { ...EMPTY_CONFIG, ...(await core.getShowConfig()) };
      error.value = "";
    } catch (e) {
      console.error("get_show_config failed:", e);
      error.value = `Couldn't read what the phones show: ${errorText(e)}`;
    }
  }

  async function change(field: keyof ShowConfig, value: string | number): Promise<void> {
    const next = { ...config.value, [field]: value };
    config.value = next;
    try {
      await core.setShowConfig(next);
      error.value = "";
      saved.value = true;
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => (saved.value = false), SAVED_MS);
    } catch (e) {
      console.error("set_show_config failed:", e);
      error.value = `Couldn't save the change for the phones: ${errorText(e)}`;
    }
  }

  const dispose = () => {
    if (timer !== null) clearTimeout(timer);
  };
  return { config, saved, error, load, change, dispose };
}

export function createBans() {
  const bans = signal<Ban[]>([]);
  const asking = signal<string | null>(null);
  // The last read that failed: the list shown may be out of date. Cleared by the next read.
  const error = signal("");
  let poll: ReturnType<typeof setInterval> | null = null;

  async function load(): Promise<void> {
    try {
      bans.value = await core.listBannedSingers();
      error.value = "";
    } catch (e) {
      console.error("failed to load ban list:", e);
      error.value = `Couldn't read the ban list — it may be out of date: ${errorText(e)}`;
    }
  }

  function start(): void {
    void load();
    if (poll === null) poll = setInterval(() => void load(), BAN_POLL_MS);
  }

  async function unban(name: string): Promise<void> {
    asking.value = null;
    try {
      bans.value = await core.unbanSinger(name);
    } catch (e) {
      globalThis.alert?.(errorText(e));
    }
  }

  function stop(): void {
    if (poll !== null) clearInterval(poll);
    poll = null;
  }

  return { bans, asking, error, load, start, stop, unban };
}
