// "📱 Remote Control": the pairing QR code of the phone remote page, revoking it, and the
// number of connected singer devices.
import "./screens.css";
import { useEffect, useRef, useState } from "preact/hooks";
import { linkCommands } from "../../services/core";
import { qrImage } from "../../windows/display";
import { ArmedButton, type PairingInfo, devicesLine } from "./cards";

export function RemoteControlCard() {
  const [info, setInfo] = useState<PairingInfo | null>(null);
  const [qr, setQr] = useState<string | null>(null);
  const [error, setError] = useState("");
  const [devices, setDevices] = useState<number | null>(null);
  const [armed, setArmed] = useState(false);
  const live = useRef(true);
  const button = useRef<ArmedButton | null>(null);
  if (!button.current) button.current = new ArmedButton((a) => live.current && setArmed(a));

  const show = async (next: PairingInfo) => {
    setInfo(next);
    setError("");
    const img = await qrImage(next.url, { width: 260, margin: 1 });
    if (live.current) setQr(img);
  };
  const load = async () => {
    try {
      const next = await linkCommands.getRemotePairingInfo();
      if (!live.current) return;
      await show(next);
      linkCommands.getConnectedSingers().then(
        (n) => live.current && setDevices(typeof n === "number" ? n : null),
        () => live.current && setDevices(null),
      );
    } catch (e) {
      if (!live.current) return;
      setInfo(null);
      setQr(null);
      setError(typeof e === "string" ? e : String(e));
    }
  };
  useEffect(() => {
    live.current = true;
    void load();
    return () => {
      live.current = false;
      button.current?.disarm();
    };
  }, []);
  const revoke = async () => {
    if (!button.current!.click()) return;
    try {
      const next = await linkCommands.regenerateRemoteToken();
      if (live.current) await show(next);
    } catch (e) {
      if (live.current) setError(typeof e === "string" ? e : String(e));
    }
  };
  const line = devices === null ? null : devicesLine(devices);
  return (
    <section class="settings-card" aria-label="Remote Control">
      <h3>📱 Remote Control</h3>
      <p class="muted">
        Run the night from your phone: scan the pairing QR to open a remote with the rotation, reorder arrows, and Play
        / Stop / Next. Works over venue wifi — the phone must be on the same network as this PC. Keep this QR off the
        public screens; anyone who scans it can control playback.
      </p>
      {info ? (
        <div class="remote-pairing">
          {qr && <img class="remote-qr" src={qr} alt="Remote pairing QR code" width={260} height={260} />}
          <p>Scan with the phone's camera</p>
          <p class="muted">Or open http://{info.addr}/remote and paste the token from the link.</p>
          <div>
            <button type="button" class={armed ? "danger" : ""} onClick={() => void revoke()}>
              {armed ? "Click again to confirm — disconnects all remotes" : "🔒 Revoke & Re-pair"}
            </button>
          </div>
          <p class="muted">
            Revoking generates a fresh code and kicks every paired phone. Use it if the QR was seen by someone it
            shouldn't have been.
          </p>
          {error && (
            <p class="remote-error" role="alert">
              {error}
            </p>
          )}
          {line && (
            <p>
              <strong>{line.count}</strong>
              {line.rest}
            </p>
          )}
        </div>
      ) : (
        <div class="remote-pairing">
          <p>Start the local server (Rotation tab) to enable remote pairing.{error ? ` (${error})` : ""}</p>
          <div>
            <button type="button" onClick={() => void load()}>
              ↻ Check Again
            </button>
          </div>
        </div>
      )}
    </section>
  );
}
