// The look controls: intro title screen, colours, font with its preview, and the logo and
// background art that travel with a render.
import type { Signal } from "@preact/signals";
import { useEffect, useRef, useState } from "preact/hooks";
import {
  COLOR_FIELDS,
  FONTS,
  type Look,
  TEMPLATES,
  type TitleScreen,
  previewShadow,
  readFileBase64,
  withTitleScreen,
} from "./look";
import { Thumbnail } from "./Thumbnails";

export interface LookControlsProps {
  look: Signal<Look>;
  logoBase64: Signal<string | null>;
  bgArtBase64: Signal<string | null>;
  onApply: (withVideo: boolean) => void;
  rendering: boolean;
}

// A button that opens a file chooser and hands over the file's base64 and name.
function FilePick(props: { label: string; accept: string; onPick: (base64: string, name: string) => void }) {
  const input = useRef<HTMLInputElement>(null);
  const [failed, setFailed] = useState("");
  return (
    <>
      <button type="button" onClick={() => input.current?.click()}>
        {props.label}
      </button>
      <input
        ref={input}
        type="file"
        accept={props.accept}
        hidden
        onChange={async (e) => {
          const el = e.currentTarget;
          const file = el.files?.[0];
          el.value = "";
          if (!file) return;
          try {
            props.onPick(await readFileBase64(file), file.name);
            setFailed("");
          } catch (err) {
            setFailed(String(err));
          }
        }}
      />
      {failed && (
        <span class="studio-error" role="alert">
          {failed}
        </span>
      )}
    </>
  );
}

function Chosen(props: { name: string | null; fallback: string; onRemove: () => void }) {
  return (
    <span class="look-chosen">
      <span>✓ {props.name || props.fallback}</span>
      <button type="button" onClick={props.onRemove}>
        Remove
      </button>
    </span>
  );
}

export function LookControls(props: LookControlsProps) {
  const { look, logoBase64, bgArtBase64 } = props;
  const [introName, setIntroName] = useState<string | null>(null);
  const [logoName, setLogoName] = useState<string | null>(null);
  const [artName, setArtName] = useState<string | null>(null);
  useEffect(() => {
    look.value = withTitleScreen(look.value);
  }, []);
  const l = look.value;
  const set = (patch: Partial<Look>) => (look.value = { ...look.value, ...patch });
  const choose = (id: TitleScreen) => set({ title_screen: id });

  return (
    <section class="look-controls">
      <header class="look-head">
        <div>
          <h3>Look, Branding &amp; Intro Screen</h3>
          <p class="look-note">
            Configure intro title screen, 4-line rolling CDG colors, typography, and white-label artwork.
          </p>
        </div>
        <button type="button" class="look-apply" disabled={props.rendering} onClick={() => props.onApply(true)}>
          {props.rendering ? "Rendering..." : "🎬 Render CDG & Video"}
        </button>
      </header>

      <div class="look-block">
        <h4>🎬 Intro Title Screen (10-Second Lead Silence)</h4>
        <span class="look-tag">
          10.0s silence added to track start • Lyrics &amp; 4-line rolling CDG begin at 10.0s
        </span>
        <div class="look-templates">
          {TEMPLATES.map((t) => {
            const selected = l.title_screen === t.id;
            return (
              <div
                key={t.id}
                class={`look-template${selected ? " selected" : ""}`}
                role="button"
                tabIndex={0}
                aria-pressed={selected}
                data-template={t.id}
                onClick={() => choose(t.id)}
                onKeyDown={(e) => {
                  if (e.key === "Enter" || e.key === " ") {
                    e.preventDefault();
                    choose(t.id);
                  }
                }}
              >
                <Thumbnail id={t.id} customImage={l.custom_title_image_base64} />
                <strong>{t.name}</strong>
                <span class="look-template-note">{t.description}</span>
                {selected && <span class="look-selected">✓ Selected</span>}
              </div>
            );
          })}
        </div>
        {l.title_screen === "custom" && (
          <div class="look-row">
            <span>Upload Custom Intro Background Image (16:9 JPG/PNG)</span>
            {l.custom_title_image_base64 ? (
              <Chosen
                name={introName}
                fallback="Custom intro image active"
                onRemove={() => {
                  const next = { ...look.value };
                  delete next.custom_title_image_base64;
                  look.value = next;
                  setIntroName(null);
                }}
              />
            ) : (
              <FilePick
                label="Choose Intro Image"
                accept="image/png,image/jpeg"
                onPick={(b64, name) => {
                  set({ custom_title_image_base64: b64 });
                  setIntroName(name);
                }}
              />
            )}
          </div>
        )}
      </div>

      <div class="look-columns">
        <div class="look-block">
          <h4>Colors</h4>
          {COLOR_FIELDS.map(({ field, label }) => (
            <label class="look-color" key={field}>
              <span>{label}</span>
              <input type="color" value={l[field]} onInput={(e) => set({ [field]: e.currentTarget.value })} />
              <code>{l[field]}</code>
            </label>
          ))}
        </div>

        <div class="look-block">
          <h4>Typography &amp; Font</h4>
          <select
            value={l.font_name ?? FONTS[0].value}
            onChange={(e) => set({ font_name: e.currentTarget.value })}
            aria-label="Font"
          >
            {FONTS.map((f) => (
              <option key={f.value} value={f.value}>
                {f.label}
              </option>
            ))}
          </select>
          <div
            class="look-preview"
            style={{ background: l.bg_color, fontFamily: l.font_name ? `"${l.font_name}", sans-serif` : undefined }}
          >
            {logoBase64.value && <span class="look-logo-badge">LOGO</span>}
            <span style={{ color: l.sung_color, textShadow: previewShadow(l) }}>Singing this word</span>{" "}
            <span style={{ color: l.unsung_color, textShadow: previewShadow(l) }}>and upcoming lyrics</span>
          </div>
        </div>

        <div class="look-block">
          <h4>White-Label Video Branding</h4>
          <div class="look-row">
            <span>Custom Logo / Watermark (PNG/JPG)</span>
            {logoBase64.value ? (
              <Chosen
                name={logoName}
                fallback="Logo selected"
                onRemove={() => ((logoBase64.value = null), setLogoName(null))}
              />
            ) : (
              <FilePick
                label="Choose Logo"
                accept="image/png,image/jpeg,image/svg+xml"
                onPick={(b64, name) => ((logoBase64.value = b64), setLogoName(name))}
              />
            )}
          </div>
          <div class="look-row">
            <span>Custom Background Art (16:9 1080p Image)</span>
            {bgArtBase64.value ? (
              <Chosen
                name={artName}
                fallback="Background art selected"
                onRemove={() => ((bgArtBase64.value = null), setArtName(null))}
              />
            ) : (
              <FilePick
                label="Choose Background Art"
                accept="image/png,image/jpeg"
                onPick={(b64, name) => ((bgArtBase64.value = b64), setArtName(name))}
              />
            )}
          </div>
        </div>
      </div>
    </section>
  );
}
