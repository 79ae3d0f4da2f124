// The skin gallery and studio dialog: the preset market, the token studio with live contrast
// grades, a sandbox of the console's components and the host's own skins.
import { useEffect, useMemo, useRef } from "preact/hooks";
import { Modal, inputValue } from "../show/common/Modal";
import { RainCanvas } from "./decorations/Decorations";
import { type Gallery, TAG_FILTERS, browserGalleryEnv, createGallery, isRainSkin } from "./gallery";
import { PRESET_SKINS } from "./presets";
import { contrastGrade, contrastRatio, safeTokens, type Skin, type SkinTokens } from "./skins";
import { customSkins, themeStore } from "./theme";

type ColourKey = Exclude<keyof SkinTokens, "fontDisplay" | "fontMono" | "headerBg" | "borderRadius">;

const CARDS: { title: string; entries: [string, ColourKey][] }[] = [
  {
    title: "🖼️ Background Colors",
    entries: [
      ["Base Background", "bgBase"],
      ["Surface / Card", "bgSurface"],
      ["Raised / Modals", "bgRaised"],
      ["Input / Fields", "bgInput"],
    ],
  },
  {
    title: "⚡ Accent & Highlights",
    entries: [
      ["Primary Accent", "accent"],
      ["Accent Hover", "accentHover"],
      ["Accent Button Text", "accentFg"],
    ],
  },
  {
    title: "🚦 Status & Singer States",
    entries: [
      ["Active / Singing", "active"],
      ["Active Badge Text", "activeFg"],
      ["Playing / On Deck", "playing"],
      ["Warning / Blocker", "warn"],
      ["Warning Text", "warnFg"],
      ["Danger / Remove", "danger"],
    ],
  },
  {
    title: "🔤 Text Hierarchy & Borders",
    entries: [
      ["Primary Text (tx-1)", "tx1"],
      ["Secondary Text (tx-2)", "tx2"],
      ["Border Default", "bdDefault"],
    ],
  },
];

// Inline styles from the studio's tokens: each value goes into one property, never into a rule.
function stageStyle(tokens: SkinTokens): Record<string, string> {
  const t = safeTokens(tokens);
  return {
    "--s-base": t.bgBase,
    "--s-surface": t.bgSurface,
    "--s-raised": t.bgRaised,
    "--s-control": t.bgControl,
    "--s-input": t.bgInput,
    "--s-bd": t.bdDefault,
    "--s-tx1": t.tx1,
    "--s-tx2": t.tx2,
    "--s-tx3": t.tx3,
    "--s-tx4": t.tx4,
    "--s-accent": t.accent,
    "--s-accent-hover": t.accentHover,
    "--s-accent-fg": t.accentFg,
    "--s-active": t.active,
    "--s-active-fg": t.activeFg,
    "--s-playing": t.playing,
    "--s-warn": t.warn,
    "--s-warn-fg": t.warnFg,
    "--s-danger": t.danger,
    "--s-radius": t.borderRadius === "sharp" ? "2px" : t.borderRadius === "pill" ? "14px" : "8px",
  };
}

function Swatches({ skin, keys }: { skin: Skin; keys: [string, ColourKey][] }) {
  return (
    <div class="swatches">
      {keys.map(([label, k]) => (
        <span key={k} class="swatch" title={`${label}: ${skin.tokens[k]}`} style={{ background: skin.tokens[k] }} />
      ))}
    </div>
  );
}

function Market({ g }: { g: Gallery }) {
  return (
    <div class="gallery-market">
      <input
        type="search"
        aria-label="Search skins"
        placeholder="Search skins by name, vibe, author..."
        value={g.search.value}
        onInput={(e) => (g.search.value = inputValue(e))}
      />
      <div class="chips">
        {TAG_FILTERS.map((t) => (
          <button
            key={t}
            type="button"
            class={`chip${g.tagFilter.value === t ? " active" : ""}`}
            aria-pressed={g.tagFilter.value === t}
            onClick={() => (g.tagFilter.value = t)}
          >
            {t.toUpperCase()}
          </button>
        ))}
      </div>
      <div class="skin-cards">
        {g.presets().map((s) => (
          <article key={s.id} class="skin-card" data-skin={s.id}>
            <header>
              <span class="skin-emoji">{s.emoji || "🎨"}</span>
              <strong>{s.name}</strong>
              <span class="muted">v{s.version}</span>
              <span>⭐ {s.rating}</span>
              <span>📥 {s.downloads}</span>
            </header>
            <p>{s.description}</p>
            <Swatches
              skin={s}
              keys={[
                ["Background", "bgBase"],
                ["Surface", "bgSurface"],
                ["Accent", "accent"],
                ["Active", "active"],
                ["Playing", "playing"],
                ["Warning", "warn"],
                ["Text", "tx1"],
              ]}
            />
            <div class="tags">{(s.tags ?? []).map((t) => `#${t}`).join(" ")}</div>
            <div class="card-actions">
              <button
                type="button"
                class="primary"
                title="Apply this skin to the host app immediately"
                onClick={() => g.apply(s)}
              >
                🚀 Apply
              </button>
              <button type="button" title="Open in studio to tweak and customize" onClick={() => g.edit(s)}>
                🛠️ Fork & Edit
              </button>
              <button type="button" title="Add to My Skins list" onClick={() => g.installPreset(s)}>
                💾 Save
              </button>
              <button type="button" title="Export JSON" onClick={() => g.exportCard(s)}>
                📤 JSON
              </button>
            </div>
          </article>
        ))}
      </div>
    </div>
  );
}

function Measure({ label, fg, bg }: { label: string; fg: string; bg: string }) {
  const ratio = contrastRatio(fg, bg);
  const grade = contrastGrade(ratio);
  return (
    <div class="contrast-measure" data-grade={grade}>
      <strong>{label}</strong>
      <span class="muted">
        {fg} on {bg}
      </span>
      <span>{ratio}:1</span>
      <span class={`grade grade-${grade.toLowerCase()}`}>{grade}</span>
    </div>
  );
}

function Studio({ g }: { g: Gallery }) {
  const f = g.studio.value;
  const t = f.tokens;
  const field = (
    label: string,
    key: "name" | "author" | "emoji" | "version" | "description" | "tags",
    placeholder?: string,
    max?: number,
  ) => (
    <label class="field-col">
      <span>{label}</span>
      <input
        type="text"
        value={f[key]}
        placeholder={placeholder}
        maxLength={max}
        onInput={(e) => g.setField(key, inputValue(e))}
      />
    </label>
  );
  return (
    <div class="gallery-studio">
      <div class="studio-main">
        <div class="studio-head">
          <div>
            <h3>Skin Metadata & Settings</h3>
            <p class="muted">Adjust tokens below. Contrast scores calculate in real-time.</p>
          </div>
          <div class="card-actions">
            <button
              type="button"
              title="Toggle real-time live preview across the entire host app window"
              aria-pressed={g.livePreview.value}
              onClick={() => g.toggleLivePreview()}
            >
              {g.livePreview.value ? "👁️ Live Preview ON" : "👁️ Preview on App"}
            </button>
            <button type="button" onClick={() => g.exportStudio()}>
              📤 Export .json
            </button>
            <button type="button" class="primary" onClick={() => g.save(true)}>
              💾 Save & Apply
            </button>
          </div>
        </div>
        <div class="studio-fields">
          {field("Skin Name", "name", "e.g. Electric Sapphire")}
          {field("Author", "author")}
          {field("Emoji Icon", "emoji", undefined, 4)}
          {field("Version", "version")}
          {field("Description", "description", "Describe the mood, environment, or inspiration")}
          {field("Tags (comma separated)", "tags", "neon, synth, darkroom, high-contrast")}
        </div>
        <div class="token-cards">
          {CARDS.map((card) => (
            <section key={card.title} class="token-card" aria-label={card.title}>
              <h4>{card.title}</h4>
              {card.entries.map(([label, key]) => (
                <label key={key} class="token-row">
                  <span>{label}</span>
                  <input
                    type="color"
                    aria-label={`${label} colour`}
                    value={/^#[0-9a-f]{6}$/i.test(t[key]) ? t[key] : "#000000"}
                    onInput={(e) => g.setToken(key, inputValue(e))}
                  />
                  <input
                    type="text"
                    aria-label={label}
                    value={t[key]}
                    onInput={(e) => g.setToken(key, inputValue(e))}
                  />
                </label>
              ))}
              {card.title.startsWith("🔤") ? (
                <label class="token-row">
                  <span>Border Radius</span>
                  <select
                    value={t.borderRadius}
                    onChange={(e) =>
                      g.setToken(
                        "borderRadius",
                        (e.currentTarget as HTMLSelectElement).value as SkinTokens["borderRadius"],
                      )
                    }
                  >
                    <option value="sharp">Sharp (2px - Flight Deck/Arcade)</option>
                    <option value="rounded">Modern Rounded (8px)</option>
                    <option value="pill">Smooth Pill (14px)</option>
                  </select>
                </label>
              ) : null}
            </section>
          ))}
        </div>
      </div>
      <aside class="studio-side">
        <h4>👁️ WCAG Contrast Health</h4>
        <p class="muted">Ensures singer names and buttons are legible in dark karaoke environments.</p>
        <Measure label="Primary Text on Base" fg={t.tx1} bg={t.bgBase} />
        <Measure label="Accent Button Fill" fg={t.accentFg} bg={t.accent} />
        <Measure label="Active / Singing Pill" fg={t.activeFg} bg={t.active} />
        <Measure label="Warning / Blocker Pill" fg={t.warnFg} bg={t.warn} />
        <div class="mini-preview stage" style={stageStyle(t)}>
          <span class="stage-pill active">NOW SINGING</span>
          <span class="stage-time">02:14 / 04:30</span>
          <div class="stage-singer">Marisol &amp; the Late Shift</div>
          <div class="stage-song">Harbour Lights — The Wren Sisters</div>
          <div class="card-actions">
            <button type="button" class="stage-accent">
              Next Track
            </button>
            <button type="button" class="stage-control">
              Pause
            </button>
          </div>
        </div>
      </aside>
    </div>
  );
}

function Sandbox({ g }: { g: Gallery }) {
  const f = g.studio.value;
  const rain = isRainSkin(f.name, f.id);
  return (
    <div class="gallery-sandbox">
      <h3>Component Sandbox Simulation</h3>
      <p class="muted">Test how Orvella host components appear with the active token palette.</p>
      <div class="stage sandbox-stage" style={stageStyle(f.tokens)}>
        {rain ? <RainCanvas standalone /> : null}
        <div class="stage-player">
          <span class="stage-art">🎵</span>
          <div>
            <div class="stage-singer">Midnight Ferry</div>
            <div class="stage-song">The Wren Sisters</div>
          </div>
          <button type="button" class="stage-control">
            ⏮️
          </button>
          <button type="button" class="stage-accent">
            ▶️ PLAY
          </button>
          <button type="button" class="stage-control">
            ⏭️
          </button>
          <span class="stage-time">03:42 / 05:55</span>
          <div class="stage-progress">
            <span style={{ width: "62%" }} />
          </div>
          <span class="stage-pill active">DECK 1 ACTIVE</span>
        </div>
        <div class="stage-queue">
          <h4>Active Singer Queue (2)</h4>
          <input type="text" readOnly value="Search singer..." aria-label="Sandbox singer search" />
          <div class="stage-slot singing">
            <span>#1</span> <strong>Dana K.</strong> <span class="stage-pill active">NOW SINGING</span>
          </div>
          <div class="stage-slot on-deck">
            <span>#2</span> <strong>Ravi</strong> <span class="stage-pill playing">ON DECK</span>
          </div>
          <h4>⏳ Waiting Queue (1 song waiting)</h4>
          <p class="stage-hint">Visible when singers or group members are blocked</p>
          <div class="stage-slot waiting">
            <span>⏳</span> <strong>Dana K. + Theo</strong>{" "}
            <span class="stage-pill warn">🔒 Blocked by: Dana K. (currently singing at #1)</span>{" "}
            <span class="stage-pill danger">WAITING (BLOCKED)</span>
          </div>
        </div>
        {rain ? (
          <button
            type="button"
            class="stage-accent"
            onClick={() => window.dispatchEvent(new Event("orvella:trigger-purple-rain"))}
          >
            ☔ Shower Now
          </button>
        ) : null}
      </div>
    </div>
  );
}

function MySkins({ g, onImport }: { g: Gallery; onImport: () => void }) {
  const skins = customSkins.value;
  const theme = themeStore.value;
  return (
    <div class="gallery-mine">
      <div class="card-actions">
        <button type="button" class="primary" onClick={() => g.createNew()}>
          ✨ Create New Skin from Scratch
        </button>
        <button type="button" onClick={onImport}>
          📥 Import from JSON
        </button>
      </div>
      {skins.length === 0 ? (
        <div class="empty-block">
          <div class="line-empty-mark">🎨</div>
          <strong>No Custom Skins Saved Yet</strong>
          <p>Browse the Community Market to install presets or create your own custom theme in the Studio!</p>
          <button type="button" onClick={() => (g.tab.value = "market")}>
            Browse Community Market
          </button>
        </div>
      ) : (
        <div class="skin-cards">
          {skins.map((s) => (
            <article key={s.id} class="skin-card" data-skin={s.id}>
              <header>
                <span class="skin-emoji">{s.emoji || "🎨"}</span>
                <strong>{s.name}</strong>
                <span class="muted">v{s.version ?? "1.0.0"}</span>
                {theme === `custom:${s.id}` ? <span class="stage-pill active">ACTIVE THEME</span> : null}
              </header>
              <p>{s.description || "Custom Orvella skin"}</p>
              <Swatches
                skin={s}
                keys={[
                  ["Background", "bgBase"],
                  ["Surface", "bgSurface"],
                  ["Accent", "accent"],
                  ["Active", "active"],
                  ["Warning", "warn"],
                ]}
              />
              <div class="card-actions">
                <button type="button" class="primary" onClick={() => g.apply(s)}>
                  🚀 Apply
                </button>
                <button type="button" onClick={() => g.edit(s)}>
                  🛠️ Edit
                </button>
                <button type="button" onClick={() => g.exportCard(s)}>
                  📤 Export
                </button>
                <button type="button" aria-label={`Delete ${s.name}`} onClick={() => g.remove(s)}>
                  🗑️
                </button>
              </div>
            </article>
          ))}
        </div>
      )}
    </div>
  );
}

export function SkinGallery({ onClose, gallery }: { onClose: () => void; gallery?: Gallery }) {
  const g = useMemo(() => gallery ?? createGallery(browserGalleryEnv()), []);
  const file = useRef<HTMLInputElement>(null);
  useEffect(() => () => g.close(), [g]);
  const close = () => {
    g.close();
    onClose();
  };
  const onFile = async (e: Event) => {
    const input = e.currentTarget as HTMLInputElement;
    const chosen = input.files?.[0];
    if (chosen) g.importText(await chosen.text());
    input.value = "";
  };
  const tabs: [typeof g.tab.value, string][] = [
    ["market", `🛍️ Community Market (${PRESET_SKINS.length})`],
    ["studio", "🎨 Skin Studio & Token Editor"],
    ["sandbox", "🧪 Component Sandbox Preview"],
    ["my-skins", `📁 My Installed Skins (${customSkins.value.length})`],
  ];
  return (
    <Modal label="Orvella Skin Creator & Marketplace" onClose={close} wide>
      <div class="skin-gallery">
        <div class="modal-head">
          <span aria-hidden="true">✨</span>
          <h2>Orvella Skin Creator & Marketplace</h2>
          <span class="stage-pill">Studio 2.0</span>
          <button type="button" onClick={() => file.current?.click()}>
            📥 Import Skin JSON
          </button>
          <input
            ref={file}
            type="file"
            accept=".json"
            hidden
            aria-label="Skin JSON file"
            onChange={(e) => void onFile(e)}
          />
          <button type="button" title="Close Modal" aria-label="Close Modal" onClick={close}>
            ✕
          </button>
        </div>
        <div class="gallery-tabs" role="tablist">
          {tabs.map(([id, label]) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={g.tab.value === id}
              class={`tab${g.tab.value === id ? " active" : ""}`}
              onClick={() => (g.tab.value = id)}
            >
              {label}
            </button>
          ))}
        </div>
        {g.tab.value === "market" ? (
          <Market g={g} />
        ) : g.tab.value === "studio" ? (
          <Studio g={g} />
        ) : g.tab.value === "sandbox" ? (
          <Sandbox g={g} />
        ) : (
          <MySkins g={g} onImport={() => file.current?.click()} />
        )}
        {g.toast.value ? (
          <div class="toast" role="status">
            {g.toast.value}
          </div>
        ) : null}
      </div>
    </Modal>
  );
}
