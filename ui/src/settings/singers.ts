// The "📱 Singer Phones" and "🚫 Banned Singers" cards' logic: the show configuration that
// phones show, edited whole, and the ban list refreshed every 5 s while the page is open.
import { signal } from "@preact/signals";
import { errorText, invoke } from "../bridge";

export interface ShowConfig {
  max_singers: number;
  on_deck_message: string;
  tip_venmo: string;
  tip_paypal: string;
  tip_cashapp: string;
  tip_custom_url: string;
  tip_custom_label: string;
  kj_name: string;
  [field: string]: unknown;
}

export interface Ban {
  name: string;
  account_id: string | null;
  device_id: string | null;
}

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
  let timer: ReturnType<typeof setTimeout> | null = null;

  async function load(): Promise<void> {
    try {
      config.value = { ...EMPTY_CONFIG, ...(await invoke<ShowConfig>("get_show_config")) };
    } catch (e) {
      console.error("get_show_config failed:", e);
    }
  }

  async function change(field: keyof ShowConfig, value: string | number): Promise<void> {
    const next = { ...config.value, [field]: value };
    config.value = next;
    try {
      await invoke("set_show_config", { config: next });
      saved.value = true;
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => (saved.value = false), SAVED_MS);
    } catch (e) {
      console.error("set_show_config failed:", e);
    }
  }

  const dispose = () => {
    if (timer !== null) clearTimeout(timer);
  };
  return { config, saved, load, change, dispose };
}

export function createBans() {
  const bans = signal<Ban[]>([]);
  const asking = signal<string | null>(null);
  let poll: ReturnType<typeof setInterval> | null = null;

  async function load(): Promise<void> {
    try {
      bans.value = await invoke<Ban[]>("list_banned_singers");
    } catch (e) {
      console.error("failed to load ban list:", e);
    }
  }

  function start(): void {
    void load();
    if (poll === null) poll = setInterval(() => void load(), BAN_POLL_MS);
  }

  async function unban(name: string): Promise<void> {
    asking.value = null;
    try {
      bans.value = await invoke<Ban[]>("unban_singer", { name });
    } catch (e) {
      globalThis.alert?.(errorText(e));
    }
  }

  function stop(): void {
    if (poll !== null) clearInterval(poll);
    poll = null;
  }

  return { bans, asking, load, start, stop, unban };
}
