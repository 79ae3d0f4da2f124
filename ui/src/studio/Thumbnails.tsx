// The intro screens' little pictures at 300 × 216: the synthwave one drawn in the page, the
// others JPEG pictures that the build paints into the web assets (scripts/gen-backgrounds.mjs).
// They only illustrate the choice; the service renders the real screen.
import type { ComponentChildren } from "preact";
import { type TitleScreen, TEMPLATES } from "./look";

const Frame = (props: { id: string; children: ComponentChildren }) => (
  <svg
    class="studio-thumb"
    viewBox="0 0 300 216"
    preserveAspectRatio="xMidYMid slice"
    role="img"
    aria-hidden="true"
    data-thumb={props.id}
  >
    {props.children}
  </svg>
);

function Synthwave() {
  const verticals = Array.from({ length: 13 }, (_, i) => -90 + i * 40);
  return (
    <Frame id="synthwave">
      <defs>
        <linearGradient id="sw-sky" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stop-color="#12002b" />
          <stop offset="1" stop-color="#3b0a5c" />
        </linearGradient>
        <linearGradient id="sw-sun" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stop-color="#ffd166" />
          <stop offset="1" stop-color="#ef476f" />
        </linearGradient>
      </defs>
      <rect width="300" height="216" fill="url(#sw-sky)" />
      <circle cx="150" cy="112" r="58" fill="url(#sw-sun)" />
      {[88, 100, 110, 118].map((y, i) => (
        <rect x="80" y={y} width="140" height={2 + i} fill="#3b0a5c" />
      ))}
      <rect y="124" width="300" height="92" fill="#0b0019" />
      <g stroke="#ff2bd6" stroke-width="1.4" opacity="0.85">
        {[124, 130, 138, 149, 164, 184, 210].map((y) => (
          <line x1="0" y1={y} x2="300" y2={y} />
        ))}
        {verticals.map((x) => (
          <line x1={150 + (x - 150) * 0.12} y1="124" x2={x + (x - 150) * 1.4} y2="216" />
        ))}
      </g>
      <rect x="92" y="26" width="116" height="26" rx="5" fill="#0b0019" stroke="#c0c8d8" stroke-width="2" />
      <rect x="104" y="35" width="92" height="8" rx="3" fill="#c0c8d8" />
    </Frame>
  );
}

export function Thumbnail(props: { id: TitleScreen; customImage?: string | null }) {
  if (props.id === "custom") {
    if (props.customImage) return <img class="studio-thumb" src={imageDataUrl(props.customImage)} alt="" />;
    return (
      <div class="studio-thumb studio-thumb-folder" aria-hidden="true">
        📁
      </div>
    );
  }
  if (props.id === "synthwave") return <Synthwave />;
  const picture = TEMPLATES.find((t) => t.id === props.id)?.thumbnail;
  return picture ? <img class="studio-thumb" src={picture} alt="" data-thumb={props.id} /> : null;
}

// The look keeps the image's base64 only; its first bytes tell PNG from JPEG.
export function imageDataUrl(base64: string): string {
  const type = base64.startsWith("iVBOR")
    ? "image/png"
    : base64.startsWith("PHN2") || base64.startsWith("PD94")
      ? "image/svg+xml"
      : "image/jpeg";
  return `data:${type};base64,${base64}`;
}
