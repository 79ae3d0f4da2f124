// The Rotation tab's frame: the player on top; below it the rotation panel and the right
// column (search over the selected singer's panel), each pair with a splitter between.
import { useConsole } from "../../services/console/context";
import { PANE_BOUNDS } from "./panes";
import { Splitter } from "./Splitter";
import { DialogViews } from "../../show/dialogs/DialogViews";
import { PlayerPanel } from "../../show/player/PlayerPanel";
import { RotationView } from "../../show/rotation/RotationView";
import { SearchPanel } from "../../show/search/SearchPanel";
import { SingerDialogViews } from "../../show/singer/SingerDialogViews";
import { SingerPanelView } from "../../show/singer/SingerPanelView";
import { ResumeBanner, TurnDialogs } from "../../show/turns/TurnViews";

export function RotationTab() {
  const c = useConsole();
  const { playerH, rotW, searchPct } = c.store.panes.value;
  const b = PANE_BOUNDS;
  return (
    <div class="rotation-tab" style={{ gridTemplateRows: `auto ${playerH}px 5px minmax(0, 1fr)` }}>
      <div class="banner-slot">
        <ResumeBanner />
      </div>
      <PlayerPanel />
      <Splitter
        orientation="horizontal"
        title="Drag to resize the player"
        value={playerH}
        min={b.playerH.min}
        max={b.playerH.max}
        sizeAt={(_x, y, box) => y - box.top}
        onChange={(v, done) => c.setPane("playerH", v, done)}
      />
      <div class="rotation-columns" style={{ gridTemplateColumns: `${rotW}px 5px minmax(0, 1fr)` }}>
        <RotationView />
        <Splitter
          orientation="vertical"
          title="Drag to resize the rotation panel"
          value={rotW}
          min={b.rotW.min}
          max={b.rotW.max}
          sizeAt={(x, _y, box) => x - box.left}
          onChange={(v, done) => c.setPane("rotW", v, done)}
        />
        <div class="right-column" style={{ gridTemplateRows: `${searchPct}% 5px minmax(0, 1fr)` }}>
          <SearchPanel />
          <Splitter
            orientation="horizontal"
            title="Drag to resize search vs. singer details"
            value={searchPct}
            min={b.searchPct.min}
            max={b.searchPct.max}
            step={2}
            sizeAt={(_x, y, box) => ((y - box.top) / Math.max(1, box.height)) * 100}
            onChange={(v, done) => c.setPane("searchPct", v, done)}
          />
          <SingerPanelView />
        </div>
      </div>
      <DialogViews />
      <SingerDialogViews />
      <TurnDialogs />
    </div>
  );
}
