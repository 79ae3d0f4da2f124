import { MainWindow } from "./console/MainWindow";
import { type ViewId } from "./routing";
import { SecondaryWindow } from "../windows/SecondaryWindow";

export function App({ view }: { view: ViewId }) {
  return view === "main" ? <MainWindow /> : <SecondaryWindow view={view} />;
}
