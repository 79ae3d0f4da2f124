// "LAN network": which network the singer QR code advertises, and the hotspot.
import "./screens.css";
import { useEffect, useState } from "preact/hooks";
import { readPref } from "../../services/prefs/storage";
import { NETWORK_KEY, type NetworkInterface, chooseNetwork, listInterfaces, networkChoices } from "./cards";
import { HotspotPanel, type HotspotPanelProps } from "./HotspotPanel";

export function NetworkCard({
  hotspotCall,
  target,
}: {
  hotspotCall?: HotspotPanelProps["call"];
  target?: EventTarget;
}) {
  const [interfaces, setInterfaces] = useState<NetworkInterface[]>([]);
  const [chosen, setChosen] = useState(() => readPref(NETWORK_KEY) ?? "");
  const [error, setError] = useState("");
  const refresh = () =>
    listInterfaces().then(
      (list) => setInterfaces(list ?? []),
      (e) => setError(typeof e === "string" ? e : String(e)),
    );
  useEffect(() => void refresh(), []);
  const choose = async (ip: string) => {
    setError("");
    setChosen(ip);
    try {
      setInterfaces(await chooseNetwork(ip, target));
    } catch (e) {
      setError(String(e));
    }
  };
  return (
    <section class="settings-card" id="card-network" aria-label="LAN network">
      <h3>LAN network</h3>
      <p class="muted">
        Which network the singer QR code advertises. If this machine has more than one connection (Wi-Fi and Ethernet,
        or a VPN), auto-detect can pick the wrong one — select the network your singers' phones are actually on.
      </p>
      <div class="controls-row">
        <label>
          Singer network{" "}
          <select value={chosen} onChange={(e) => void choose((e.target as HTMLSelectElement).value)}>
            {networkChoices(interfaces, chosen).map((c) => (
              <option key={c.value} value={c.value}>
                {c.label}
              </option>
            ))}
          </select>
        </label>
        <button type="button" onClick={() => void refresh()}>
          Refresh networks
        </button>
      </div>
      <p class="muted">Switching restarts the local server; connected singers will briefly drop.</p>
      {error && (
        <p class="network-error" role="alert">
          {error}
        </p>
      )}
      <HotspotPanel preferredIp={chosen} onNetworkReady={(ip) => void choose(ip)} call={hotspotCall} />
    </section>
  );
}
