import { MainWindow } from "./console/MainWindow";
import { type ViewId } from "./routing";
import { SecondaryWindow } from "./SecondaryWindow";

export function App({ view }: { view: ViewId }) {
  return view === "main" ? <MainWindow /> : <SecondaryWindow view={view} />;
}
