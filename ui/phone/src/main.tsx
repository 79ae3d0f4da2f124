// The singers' phone app: served by the show's local server at "/", it joins the show over the
// server's "/singer" socket and follows the page's network and sleep events.
import { effect } from "@preact/signals";
import { render } from "preact";
import { App } from "./App";
import { loadIdentity } from "./identity";
import { createLink } from "./link";
import { type Phone, createPhone } from "./store";
import { createTheme } from "./theme";
import "./phone.css";

const storage = window.localStorage;
const address = new URL(window.location.href);
const identity = loadIdentity(storage, address.searchParams.get("account"));
const socketUrl = `${address.protocol === "https:" ? "wss:" : "ws:"}//${address.host}/singer`;

let phone: Phone | null = null;
const link = createLink(
  {
    url: socketUrl,
    open: (url) => new WebSocket(url),
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (h) => window.clearTimeout(h as number),
    now: () => Date.now(),
    random: Math.random,
  },
  {
    opened: () => phone?.opened(),
    message: (text) => phone?.receive(text),
    lost: () => phone?.lost(),
  },
);
phone = createPhone({
  link,
  storage,
  identity,
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (h) => window.clearTimeout(h as number),
  buzz: (pattern) => {
    if (typeof navigator.vibrate === "function") navigator.vibrate(pattern);
  },
});

const dark = window.matchMedia("(prefers-color-scheme: dark)");
const theme = createTheme(storage, () => dark.matches);
dark.addEventListener("change", () => (theme.system.value = dark.matches));
effect(() => {
  theme.showTheme.value = phone?.rotation.value?.theme ?? "";
});

window.addEventListener("online", () => link.networkBack());
window.addEventListener("offline", () => link.networkLost());
document.addEventListener("visibilitychange", () =>
  document.visibilityState === "visible" ? link.pageShown() : link.pageHidden(),
);

const mount = document.getElementById("app");
if (mount) {
  render(<App phone={phone} link={link} theme={theme} />, mount);
  performance.mark("phone-usable");
}
phone.boot();
