// Turns this PC into a Wi-Fi access point for singers' phones, and back. The hotspot starts
// only when the host asks; a started hotspot's address becomes the singer network.
import { useEffect, useRef, useState } from "preact/hooks";
import {
  type HotspotAction,
  type HotspotStatus,
  MAX_PASSWORD,
  MAX_SSID,
  type PanelState,
  canStart,
  initialPanel,
  runHotspotAction,
  statusLine,
} from "./hotspot";

export interface HotspotPanelProps {
  preferredIp: string;
  onNetworkReady: (ip: string) => void;
  call?: (args: Record<string, unknown>) => Promise<HotspotStatus>;
}

export function HotspotPanel({ preferredIp, onNetworkReady, call }: HotspotPanelProps) {
  const [state, setState] = useState<PanelState>(() => initialPanel(preferredIp));
  const current = useRef(state);
  const props = useRef({ preferredIp, onNetworkReady, call });
  props.current = { preferredIp, onNetworkReady, call };
  const live = useRef(true);
  const set = (patch: Partial<PanelState>) => {
    if (!live.current) return;
    current.current = { ...current.current, ...patch };
    setState(current.current);
  };
  const run = (action: HotspotAction) =>
    runHotspotAction(action, () => current.current, set, {
      preferredIp: () => props.current.preferredIp,
      onNetworkReady: (ip) => props.current.onNetworkReady(ip),
      call: props.current.call,
    });
  useEffect(() => {
    live.current = true;
    void run("status");
    return () => {
      live.current = false;
    };
  }, []);

  const s = state.status;
  return (
    <section class="hotspot-panel" aria-label="Computer Wi-Fi access point">
      <h4>Create a Wi-Fi access point</h4>
      <p class="muted">
        Singers can connect directly to this computer. This PC chooses the available Wi-Fi card and may share the
        selected network's internet connection.
      </p>
      <p class="hotspot-status" role="status">
        {statusLine(state)}
      </p>
      {s?.active && (
        <div class="controls-row">
          <span>
            <strong>Network: {s.ssid}</strong>
            {s.ip && ` · ${s.ip}`}
          </span>
          <button type="button" disabled={state.busy} onClick={() => void run("stop")}>
            Stop access point
          </button>
        </div>
      )}
      {s?.supported && !s.active && (
        <div class="hotspot-form">
          <label>
            Wi-Fi name
            <input
              type="text"
              maxLength={MAX_SSID}
              value={state.ssid}
              onInput={(e) => set({ ssid: (e.target as HTMLInputElement).value })}
            />
          </label>
          <label>
            Wi-Fi password
            <input
              type="password"
              maxLength={MAX_PASSWORD}
              autoComplete="new-password"
              value={state.password}
              onInput={(e) => set({ password: (e.target as HTMLInputElement).value })}
            />
          </label>
          <p class="muted">
            Use 8–63 characters for the password. The hotspot starts only when you click Start; it does not start
            automatically with a show.
          </p>
          <button
            type="button"
            class="primary"
            disabled={state.busy || !canStart(state.ssid, state.password)}
            onClick={() => void run("start")}
          >
            Start access point
          </button>
        </div>
      )}
      <div>
        <button type="button" disabled={state.busy} onClick={() => void run("status")}>
          Refresh hotspot status
        </button>
      </div>
      {state.alert && (
        <p class="hotspot-alert" role="alert">
          {state.alert}
        </p>
      )}
    </section>
  );
}
