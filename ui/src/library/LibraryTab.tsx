// The main window's library tab: the library page, whose scans make the rest of the console
// read the catalog again.
import { useConsole } from "../services/console/context";
import { LibraryPageView } from "./LibraryPage";

export function LibraryTab() {
  const c = useConsole();
  return (
    <LibraryPageView
      onBack={() => c.selectTab("rotation")}
      onLibraryChanged={() => {
        void c.show.search.open();
        void c.refresher.refreshConsole();
      }}
    />
  );
}
