// The page of every window: read the window's label, mount its view into #app.
import { render } from "preact";
import { currentLabel } from "./bridge";
import { App } from "./app/App";
import { viewForLabel } from "./app/routing";
import { applyTheme, followTheme } from "./theme/theme";
import "./theme/tokens.css";
import "./theme/app.css";
import "./theme/show.css";

// The themes' web fonts, applied once the page is up so a slow font service never holds it back.
const fonts = document.getElementById("theme-fonts");
if (fonts instanceof HTMLLinkElement) {
  const sheet = document.createElement("link");
  sheet.rel = "stylesheet";
  sheet.href = fonts.href;
  document.head.appendChild(sheet);
}
applyTheme();
followTheme();
const view = viewForLabel(currentLabel());
document.documentElement.dataset.window = view;
const mount = document.getElementById("app");
if (mount) render(<App view={view} />, mount);
