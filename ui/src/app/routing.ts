// Every window loads the same page; the window's label chooses the view. Any label other than
// the four secondary windows' shows the main console.
export type ViewId = "main" | "lyrics" | "rotation" | "preview" | "shortcuts";

export function viewForLabel(label: string | null | undefined): ViewId {
  switch (label) {
    case "lyrics":
    case "rotation":
    case "preview":
    case "shortcuts":
      return label;
    default:
      return "main";
  }
}

// The main console's background work runs only outside the secondary windows.
export function runsConsoleWork(label: string | null | undefined): boolean {
  return viewForLabel(label) === "main";
}

// The windows whose F11 key the page takes for full screen (the main window's F11 comes through
// its keyboard shortcuts; the shortcuts window has none).
export function takesFullscreenKey(view: ViewId): boolean {
  return view === "lyrics" || view === "rotation" || view === "preview";
}
