// The settings page's frame: its groups and cards in order with their anchors, and where each
// pre-show fix button takes the host.
import { errorText } from "../bridge";

export interface CardSpec {
  title: string;
  anchor?: string;
}

export interface GroupSpec {
  title: string;
  cards: CardSpec[];
}

export const PAGE_TITLE = "Host Preferences & Settings";

export const GROUPS: readonly GroupSpec[] = [
  {
    title: "Show night",
    cards: [
      { title: "🖥️ Show Screens", anchor: "card-lyrics" },
      { title: "✅ Pre-show Check" },
      { title: "LAN network", anchor: "card-network" },
      { title: "📱 Remote Control" },
    ],
  },
  {
    title: "Rotation & playback",
    cards: [{ title: "🤖 Automation & Playback" }, { title: "⚖️ Fairness Rules", anchor: "card-fairness" }],
  },
  {
    title: "Singers",
    cards: [
      { title: "📱 Singer Phones", anchor: "card-singer-app" },
      { title: "🚫 Blocked Songs" },
      { title: "🚫 Banned Singers" },
      { title: "🔎 Browse Before You Go" },
    ],
  },
  {
    title: "DJ / host",
    cards: [
      { title: "🎧 DJ Profiles", anchor: "card-dj-profiles" },
      { title: "⌨️ Keyboard Shortcuts", anchor: "card-keyboard-shortcuts" },
    ],
  },
  {
    title: "Audio & hardware",
    cards: [{ title: "🔊 Audio Devices", anchor: "card-audio" }, { title: "🎛️ MIDI Controllers & DJ Hardware" }],
  },
  { title: "Appearance", cards: [{ title: "🎨 Appearance" }] },
  {
    title: "Library, data & help",
    cards: [
      { title: "🎵 Track Identification" },
      { title: "💾 Session & Data", anchor: "card-session" },
      { title: "📖 Guides & Help" },
    ],
  },
];

// The deck output row inside the audio card.
export const DJ_AUDIO_ANCHOR = "card-dj-audio";

export const ACTION_ANCHORS: Readonly<Record<string, string>> = {
  "audio-device": "card-audio",
  "dj-device": DJ_AUDIO_ANCHOR,
  network: "card-network",
  "dj-profile": "card-dj-profiles",
  tips: "card-singer-app",
  screens: "card-lyrics",
  update: "card-session",
};

export const LIBRARY_TAB_HINT =
  "Open the Library tab — Browse and scan your karaoke folder, or review Missing Files there.";
export const REQUESTS_HINT = "The Accepting Requests toggle is in the Inbox tab header.";

export interface ActionEnv {
  scrollTo(anchor: string): void;
  openGigs(): void;
  pickFolder(): Promise<string | null>;
  relink(newRoot: string): Promise<{ matched?: number; sampled?: number }>;
  status(text: string): void;
}

export function relinkedText(folder: string, answer: { matched?: number; sampled?: number }): string {
  const sampled = answer.sampled ?? 0;
  if (!sampled) return `Library relinked to ${folder}.`;
  return `Library relinked to ${folder} — ${answer.matched ?? 0} of ${sampled} sampled files found there.`;
}

// Performs a pre-show fix button's action on the page.
export async function runPreshowAction(action: string, env: ActionEnv): Promise<void> {
  const anchor = ACTION_ANCHORS[action];
  if (anchor) return env.scrollTo(anchor);
  if (action === "gig") return env.openGigs();
  if (action === "scan-library" || action === "library-missing") {
    env.status(LIBRARY_TAB_HINT);
    return env.scrollTo("card-session");
  }
  if (action === "requests") return env.status(REQUESTS_HINT);
  if (action === "relink-library") {
    let folder: string | null;
    try {
      folder = await env.pickFolder();
    } catch (e) {
      return env.status(`Relink failed: ${errorText(e)}`);
    }
    if (!folder) return;
    env.status("Verifying that folder against your catalog…");
    try {
      env.status(relinkedText(folder, await env.relink(folder)));
    } catch (e) {
      env.status(`Relink failed: ${errorText(e)}`);
    }
  }
}

export function scrollToAnchor(anchor: string, doc: Document = document): void {
  doc.getElementById(anchor)?.scrollIntoView({ behavior: "smooth", block: "start" });
}
