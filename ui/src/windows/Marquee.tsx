// The rotation display's marquee banner (2524 by 622): bulbs around a dark panel, the title with
// a microphone, "Live" and "Current queue" with a record, and "Scan QR / sign up next" with an
// arrow pointing at the cream square that the QR code is laid over.
export const MARQUEE_ALT = "Duv Ozidevo Zoredu — live current queue — scan QR to sign up";
const W = 2524;
const H = 622;
// The reserved square, in percent of the artwork.
export const QR_SQUARE = { left: 83.52, top: 31.83, width: 9.15, height: 37.14 };

function bulbs(): { x: number; y: number }[] {
  const out: { x: number; y: number }[] = [];
  for (let x = 44; x <= W - 44; x += 62) out.push({ x, y: 40 }, { x, y: H - 40 });
  for (let y = 102; y <= H - 102; y += 62) out.push({ x: 40, y }, { x: W - 40, y });
  return out;
}

export function Marquee() {
  const sq = {
    x: (QR_SQUARE.left / 100) * W,
    y: (QR_SQUARE.top / 100) * H,
    w: (QR_SQUARE.width / 100) * W,
    h: (QR_SQUARE.height / 100) * H,
  };
  return (
    <svg
      class="marquee-art"
      viewBox={`0 0 ${W} ${H}`}
      role="img"
      aria-label={MARQUEE_ALT}
      preserveAspectRatio="xMidYMid meet"
    >
      <rect x="0" y="0" width={W} height={H} rx="46" fill="#6b1d10" />
      <rect x="76" y="76" width={W - 152} height={H - 152} rx="28" fill="#1b0f0a" stroke="#d9a441" stroke-width="6" />
      {bulbs().map((b, i) => (
        <circle
          key={i}
          cx={b.x}
          cy={b.y}
          r="15"
          fill={i % 3 === 0 ? "#fff4c2" : "#ffd25e"}
          stroke="#8a5a12"
          stroke-width="3"
        />
      ))}
      {/* microphone */}
      <g transform="translate(170 311)" fill="none" stroke="#f4e0bb" stroke-width="12" stroke-linecap="round">
        <rect x="-38" y="-130" width="76" height="130" rx="38" fill="#d9a441" stroke="#f4e0bb" />
        <path d="M-62 -40 v20 a62 62 0 0 0 124 0 v-20" />
        <line x1="0" y1="42" x2="0" y2="110" />
        <line x1="-44" y1="112" x2="44" y2="112" />
      </g>
      <text
        x="280"
        y="290"
        fill="#ffd25e"
        font-size="96"
        font-weight="800"
        font-family="Georgia, 'Times New Roman', serif"
      >
        Duv Ozidevo
      </text>
      <text
        x="280"
        y="410"
        fill="#ffd25e"
        font-size="96"
        font-weight="800"
        font-family="Georgia, 'Times New Roman', serif"
      >
        Zoredu
      </text>
      {/* record */}
      <g transform="translate(1130 311)">
        <circle r="128" fill="#0b0705" stroke="#3b2a20" stroke-width="6" />
        <circle r="102" fill="none" stroke="#2a1d16" stroke-width="4" />
        <circle r="74" fill="none" stroke="#2a1d16" stroke-width="4" />
        <circle r="52" fill="#e94560" />
        <circle r="9" fill="#1b0f0a" />
      </g>
      <text
        x="1290"
        y="300"
        fill="#ff5a6e"
        font-size="130"
        font-weight="900"
        font-family="Arial Black, Arial, sans-serif"
        letter-spacing="6"
      >
        LIVE
      </text>
      <text x="1294" y="388" fill="#f4e0bb" font-size="54" font-weight="700" font-family="Arial, sans-serif">
        Current queue
      </text>
      <text
        x={sq.x - 40}
        y="282"
        text-anchor="end"
        fill="#ffd25e"
        font-size="62"
        font-weight="800"
        font-family="Arial, sans-serif"
      >
        Scan QR
      </text>
      <text x={sq.x - 40} y="350" text-anchor="end" fill="#f4e0bb" font-size="46" font-family="Arial, sans-serif">
        sign up next
      </text>
      <path
        d={`M ${sq.x - 250} 410 H ${sq.x - 40} m -34 -30 l 34 30 l -34 30`}
        fill="none"
        stroke="#ffd25e"
        stroke-width="12"
        stroke-linecap="round"
        stroke-linejoin="round"
      />
      <rect x={sq.x - 10} y={sq.y - 10} width={sq.w + 20} height={sq.h + 20} rx="14" fill="#d9a441" />
      <rect x={sq.x} y={sq.y} width={sq.w} height={sq.h} fill="#f4e0bb" />
    </svg>
  );
}
