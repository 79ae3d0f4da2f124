// The page of every window: read the window's label, mount its view into #app.
import { render } from "preact";
import { currentLabel } from "./bridge";
import { App } from "./app/App";
import { viewForLabel } from "./app/routing";
import { applyTheme, followTheme } from "./theme/theme";
import "./theme/fonts";
import "./theme/tokens.css";
import "./theme/app.css";
import "./theme/show.css";
import "./theme/controls.css";
import "./theme/themes.css";
import "./theme/extras.css";
import "./theme/dj.css";
import "./theme/djhub.css";
import "./theme/link.css";
import "./theme/settings.css";
import "./theme/analytics.css";

applyTheme();
followTheme();
const view = viewForLabel(currentLabel());
document.documentElement.dataset.window = view;
const mount = document.getElementById("app");
if (mount) render(<App view={view} />, mount);
