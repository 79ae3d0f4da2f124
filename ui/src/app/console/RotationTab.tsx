// The Rotation tab's frame: the player on top; below it the rotation panel and the right
// column (search over the selected singer's panel), each pair with a splitter between.
import { useConsole } from "./context";
import { PANE_BOUNDS } from "./panes";
import { RotationPanel } from "./RotationPanel";
import { Splitter } from "./Splitter";

function Pane({ name, title, children }: { name: string; title: string; children?: preact.ComponentChildren }) {
  return (
    <section class={`pane pane-${name}`} aria-label={title}>
      <h2 class="pane-title">{title}</h2>
      {children}
    </section>
  );
}

export function RotationTab() {
  const c = useConsole();
  const { playerH, rotW, searchPct } = c.store.panes.value;
  const b = PANE_BOUNDS;
  return (
    <div class="rotation-tab" style={{ gridTemplateRows: `${playerH}px 5px minmax(0, 1fr)` }}>
      <Pane name="player" title="Player">
        <p class="empty-note">Nothing playing</p>
      </Pane>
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
        <RotationPanel />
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
          <Pane name="search" title="Song search">
            <p class="empty-note">Search the catalog to queue a song</p>
          </Pane>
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
          <Pane name="singer" title="Selected singer">
            <p class="empty-note">Select a singer in the line</p>
          </Pane>
        </div>
      </div>
    </div>
  );
}
