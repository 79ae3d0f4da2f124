// The intro screens' little pictures, drawn in the page at 300 × 216: they only illustrate the
// choice; the service renders the real screen.
import type { ComponentChildren, JSX } from "preact";
import type { TitleScreen } from "./look";

const Frame = (props: { id: string; children: ComponentChildren }) => (
  <svg class="studio-thumb" viewBox="0 0 300 216" preserveAspectRatio="xMidYMid slice" role="img" aria-hidden="true" data-thumb={props.id}>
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

function StageNeon() {
  return (
    <Frame id="bg1">
      <rect width="300" height="216" fill="#07040f" />
      <rect y="150" width="300" height="66" fill="#120a1f" />
      <g fill="none" stroke-linecap="round">
        <path d="M40 40 h80 v50" stroke="#ff3d9a" stroke-width="5" opacity="0.9" />
        <path d="M40 40 h80 v50" stroke="#ff3d9a" stroke-width="14" opacity="0.18" />
        <circle cx="210" cy="70" r="34" stroke="#27e1ff" stroke-width="5" opacity="0.9" />
        <circle cx="210" cy="70" r="34" stroke="#27e1ff" stroke-width="14" opacity="0.18" />
        <path d="M60 128 l30 -24 l30 24 l30 -24 l30 24 l30 -24 l30 24" stroke="#b6ff3b" stroke-width="4" opacity="0.85" />
      </g>
      <path d="M192 62 l10 24 l-22 -12 h28 l-22 12 z" fill="#27e1ff" opacity="0.7" />
      <ellipse cx="150" cy="190" rx="120" ry="14" fill="#ff3d9a" opacity="0.12" />
    </Frame>
  );
}

function Spotlight() {
  return (
    <Frame id="bg2">
      <defs>
        <linearGradient id="sp-beam" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stop-color="#fff6d8" stop-opacity="0.75" />
          <stop offset="1" stop-color="#fff6d8" stop-opacity="0.05" />
        </linearGradient>
        <radialGradient id="sp-haze" cx="0.5" cy="0.8" r="0.7">
          <stop offset="0" stop-color="#3a2f4f" />
          <stop offset="1" stop-color="#050409" />
        </radialGradient>
      </defs>
      <rect width="300" height="216" fill="url(#sp-haze)" />
      <polygon points="60,0 78,0 150,190 90,190" fill="url(#sp-beam)" />
      <polygon points="222,0 240,0 210,190 150,190" fill="url(#sp-beam)" />
      <polygon points="143,0 157,0 185,190 115,190" fill="url(#sp-beam)" opacity="0.8" />
      <ellipse cx="150" cy="192" rx="80" ry="12" fill="#fff6d8" opacity="0.35" />
      <rect y="196" width="300" height="20" fill="#0d0a12" />
      <path d="M0 204 q20 -16 40 0 q20 -16 40 0 q20 -16 40 0 q20 -16 40 0 q20 -16 40 0 q20 -16 40 0 q20 -16 40 0 q20 -16 40 0" fill="#000" />
    </Frame>
  );
}

function Sunset() {
  return (
    <Frame id="bg3">
      <defs>
        <linearGradient id="ss-sky" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stop-color="#1b1464" />
          <stop offset="0.45" stop-color="#b3208f" />
          <stop offset="0.8" stop-color="#ff7b39" />
          <stop offset="1" stop-color="#ffd27a" />
        </linearGradient>
        <linearGradient id="ss-sea" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stop-color="#ff9a4d" />
          <stop offset="1" stop-color="#2a0c4e" />
        </linearGradient>
      </defs>
      <rect width="300" height="216" fill="url(#ss-sky)" />
      <circle cx="150" cy="146" r="44" fill="#ffe3a3" opacity="0.95" />
      <path d="M0 146 L40 118 L70 134 L110 104 L150 140 L190 110 L230 132 L262 112 L300 140 V146 Z" fill="#3c0f4f" opacity="0.85" />
      <rect y="146" width="300" height="70" fill="url(#ss-sea)" />
      {[156, 168, 182, 198].map((y, i) => (
        <rect x={120 - i * 12} y={y} width={60 + i * 24} height="2" fill="#ffe3a3" opacity={0.6 - i * 0.12} />
      ))}
    </Frame>
  );
}

function Disco() {
  const lasers = [
    ["#ff2e63", 0],
    ["#08d9d6", 300],
    ["#f9f871", 40],
    ["#a66cff", 260],
    ["#3bff6f", 150],
  ] as const;
  const tiles: JSX.Element[] = [];
  for (let row = 0; row < 6; row++) {
    for (let col = 0; col < 6; col++) {
      const x = 122 + col * 9.5;
      const y = 28 + row * 9.5;
      if ((x + 4.5 - 150) ** 2 + (y + 4.5 - 56) ** 2 > 27 ** 2) continue;
      tiles.push(<rect x={x} y={y} width="8" height="8" fill={(row + col) % 3 === 0 ? "#ffffff" : (row + col) % 3 === 1 ? "#b8c2d6" : "#6f7a92"} />);
    }
  }
  return (
    <Frame id="bg4">
      <rect width="300" height="216" fill="#0a0514" />
      <g stroke-width="3" opacity="0.85">
        {lasers.map(([color, x]) => (
          <line x1="150" y1="56" x2={x} y2="216" stroke={color} />
        ))}
      </g>
      <circle cx="150" cy="56" r="30" fill="#2c3142" />
      {tiles}
      <line x1="150" y1="0" x2="150" y2="26" stroke="#8a93a8" stroke-width="2" />
      {[30, 70, 230, 270, 110, 190].map((x, i) => (
        <circle cx={x} cy={40 + ((i * 37) % 120)} r="3" fill={lasers[i % lasers.length][0]} opacity="0.8" />
      ))}
      <rect y="196" width="300" height="20" fill="#160b26" />
    </Frame>
  );
}

const DRAWN: Partial<Record<TitleScreen, () => JSX.Element>> = { synthwave: Synthwave, bg1: StageNeon, bg2: Spotlight, bg3: Sunset, bg4: Disco };

export function Thumbnail(props: { id: TitleScreen; customImage?: string | null }) {
  if (props.id === "custom") {
    if (props.customImage) return <img class="studio-thumb" src={imageDataUrl(props.customImage)} alt="" />;
    return (
      <div class="studio-thumb studio-thumb-folder" aria-hidden="true">
        📁
      </div>
    );
  }
  const Drawn = DRAWN[props.id];
  return Drawn ? <Drawn /> : null;
}

// The look keeps the image's base64 only; its first bytes tell PNG from JPEG.
export function imageDataUrl(base64: string): string {
  const type = base64.startsWith("iVBOR") ? "image/png" : base64.startsWith("PHN2") || base64.startsWith("PD94") ? "image/svg+xml" : "image/jpeg";
  return `data:${type};base64,${base64}`;
}
