// The hotspot panel's logic: the status the core answers, each action's steps and what the
// start button needs.
import { type HotspotAction, type HotspotRequest, type HotspotStatus, linkCommands } from "../../services/core";

export type { HotspotAction, HotspotStatus };

export const STARTED_WITHOUT_ADDRESS =
  "Hotspot started. Refresh networks and select its adapter once this PC assigns an address.";
export const CHECKING = "Checking hotspot…";
export const UNAVAILABLE = "Hotspot status unavailable.";
export const MAX_SSID = 32;
export const MIN_PASSWORD = 8;
export const MAX_PASSWORD = 63;

export function canStart(ssid: string, password: string): boolean {
  return ssid.trim().length > 0 && password.length >= MIN_PASSWORD && password.length <= MAX_PASSWORD;
}

export interface PanelState {
  status: HotspotStatus | null;
  busy: boolean;
  alert: string;
  ssid: string;
  password: string;
  // The address of the network the show used before the hotspot, handed back on stop.
  sourceIp: string;
}

export function initialPanel(preferredIp: string): PanelState {
  return { status: null, busy: false, alert: "", ssid: "Orvella", password: "", sourceIp: preferredIp };
}

export interface HotspotDeps {
  preferredIp: () => string;
  onNetworkReady: (ip: string) => void;
  call?: (request: HotspotRequest) => Promise<HotspotStatus>;
}

// Runs one action, reporting each change of the panel's state through `set`.
export async function runHotspotAction(
  action: HotspotAction,
  get: () => PanelState,
  set: (patch: Partial<PanelState>) => void,
  deps: HotspotDeps,
): Promise<void> {
  const call = deps.call ?? linkCommands.hotspotControl;
  const before = get();
  set({ busy: true, alert: "" });
  let sourceIp = before.sourceIp;
  if (action === "start" || !before.status?.active) sourceIp = deps.preferredIp();
  set({ sourceIp });
  try {
    const status = await call({
      action,
      preferredIp: sourceIp || null,
      ssid: action === "start" ? before.ssid : null,
      password: action === "start" ? before.password : null,
    });
    if (status.source_ip) sourceIp = status.source_ip;
    set({ status, sourceIp });
    if (action === "start") {
      set({ password: "" });
      if (status.active && status.ip) deps.onNetworkReady(status.ip);
      else if (status.active) set({ alert: STARTED_WITHOUT_ADDRESS });
      else set({ alert: status.message });
    } else if (action === "stop" && !status.active) {
      deps.onNetworkReady(sourceIp);
    }
  } catch (e) {
    set({ alert: typeof e === "string" ? e : String(e) });
  } finally {
    set({ busy: false });
  }
}

export function statusLine(s: PanelState): string {
  if (s.busy) return CHECKING;
  return s.status?.message || UNAVAILABLE;
}
