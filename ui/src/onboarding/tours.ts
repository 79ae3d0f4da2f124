// The guided tour of each tab: a title and a few cards.
export interface TourStep {
  title: string;
  body: string;
}

export interface Tour {
  title: string;
  steps: TourStep[];
}

export const TOURS: Record<string, Tour> = {
  rotation: {
    title: "The Rotation tab",
    steps: [
      {
        title: "This is the show floor",
        body: "The line of singers lives on the left, the player up top, and song search on the right. Everything you do mid-show happens here.",
      },
      {
        title: "Add a singer",
        body: "Type a name into “Add singer to the back of the line...” and press Enter. They join the back and are selected automatically.",
      },
      {
        title: "Give them a song",
        body: "The search box sits at the BOTTOM of the search panel — deliberate, it's faster once you're working. Search is read-only until a singer is selected; then hit Add. Right-click a result to preview it on your headphones, pick among alternate versions (the ×N badge), or queue it for anyone else.",
      },
      {
        title: "Press ▶",
        body: "With a singer selected who has a queued song, ▶ plays their song. When it ends, their seat goes to the back and the next singer is up. ⏹ ends a song early.",
      },
      {
        title: "You're the boss",
        body: "Drag seats to reorder — the engine obeys you literally. Right-click a singer for rename, merge, key change, pause, groups, song version, change song, message their phone, award a badge, ban, or quarantine a bad file. The NIMBRAL slider fades the original vocal in when a song has stems.",
      },
      {
        title: "Numbers move, or names move",
        body: "The toggle above the grid decides how the board behaves. Numbers move: every name holds a fixed rotation spot all night, and a new singer lands after the people singing this turn. Names move: the numbers stay fixed and names climb, so a new singer always enters last. Singer screens always keep numbers fixed.",
      },
      {
        title: "The header, at a glance",
        body: "💬 opens the DJ Inbox — singer messages, Ask-the-DJ-to-buy requests, and tips, each with who sent it and a Reply button. 🖥️ and 📺 launch the singer (lyrics) screen and the rotation display. The 🎧 dropdown switches DJ profiles on a shared rig. ● ONLINE / ● LIVE tell you the cloud relay and playback state.",
      },
    ],
  },
  inbox: {
    title: "The Inbox tab",
    steps: [
      {
        title: "Where singer phones reach you",
        body: "Switch on Accept Requests Online and the requests singers send from the singer app land here, one card each.",
      },
      {
        title: "Approve, reject, or reassign",
        body: "Each card shows who wants what. Approve or Reject — or pick a different singer under “Assign to”, and the right manufacturer version if you own several.",
      },
      {
        title: "Hands-off mode",
        body: "Auto-Approve lets clean requests through without you. Duplicates and gig-blocked songs are still refused, and account claims (🪪) plus reserved-DJ-name requests always wait for your decision.",
      },
      {
        title: "Two more kinds of card",
        body: "📍 departure alerts arrive when a checked-in singer's phone has been 200 m away for 45 minutes — Remove from line or Keep them. Messages, tips, and Ask-the-DJ-to-buy requests don't land here: they go to the 💬 DJ Inbox in the header, where you can reply.",
      },
    ],
  },
  library: {
    title: "The Library tab",
    steps: [
      {
        title: "Health and curation",
        body: "Library setup lives here: the Library folder card at the top picks your karaoke folder (Choose Folder…), rescans it (Rescan now) or relinks a moved drive. Below it the tab keeps the collection healthy: stats, plus Export Songbook CSV.",
      },
      {
        title: "Pick your winners",
        body: "Brand Priority Order decides which manufacturer wins when you own a song several times — drag your best to the top and Save Order. Override any single song from Duplicate Tracks.",
      },
      {
        title: "Fix what didn't parse",
        body: "Fix Unparsed Songs and Edit Song Details repair bad filenames. Leave “Rename file to match” checked so fixes survive any rescan.",
      },
      {
        title: "Work the cards as they appear",
        body: "Duplicate spellings, artist variants, missing files, redundant copies, corrupt zips — cards only show when there's something to fix, and nothing is ever deleted: removed files go to a Quarantine folder.",
      },
      {
        title: "Files, drives, and previews",
        body: "Right-click a version row or a search result for Rename file…, Quarantine this file… or to make it the default. Relink Folder re-points the catalog at a moved library without a rescan, the Watcher badge shows whether new files are picked up live, and 🎧 previews play on the headphone cue and open the CDG preview window.",
      },
    ],
  },
  nimbral: {
    title: "The Nimbral tab",
    steps: [
      {
        title: "Make karaoke from any song",
        body: "Nimbral turns a regular audio file into a full karaoke track — instrumental, word-synced CDG lyrics, and the original vocal as a guide stem singers can dial in.",
      },
      {
        title: "Connect your account",
        body: "Paste the API key from your Nimbral account page. Your plan and the tracks you have left show beside it; conversions are billed by Nimbral.",
      },
      {
        title: "Stage, review, generate",
        body: "Choose songs…, check the artist and title on each, hit Process. When a track is ready to review, confirm the Title Screen and fix any misheard Lyrics, then Generate.",
      },
      {
        title: "Add to library",
        body: "When it's done, click Add to library — the track lands in your library's Nimbral folder and imports automatically.",
      },
    ],
  },
  lullmix: {
    title: "The Lullmix tab",
    steps: [
      {
        title: "Between-singer music",
        body: "Two decks and a mixer. The Path / Browse… row under the Deck A playlist points at your break-music folder — keep it separate from your karaoke library. Pick how you browse it with the Search / Explorer tabs in the mixer strip: Search filters the whole folder (first 25 rows), Explorer walks it one folder at a time.",
      },
      {
        title: "Load and mix",
        body: "→A / →B load a track onto a deck now; ⤒ Next puts it at the front of the one shared Lullmix playlist and + End appends it. Select a batch with click, Ctrl-click or Shift-click to load, analyse or queue it from the right-click menu. BPM and key fill in live (⏳ while analysing), and every load is levelled to a -14 dBFS RMS target so tracks crossfade at equal loudness. Then work the EQ knobs with kills, the crossfader (AF auto-fades), KEY keylock, TAP beat grid and the cue pads.",
      },
      {
        title: "Karaoke always wins",
        body: "Starting a singer's song fades the decks out and pauses them. They come back after the singer — by hand, or through the end-of-song action that plays the break playlist.",
      },
      {
        title: "The Pro Control Hub",
        body: "Under Deck B, RESET DECK A / B snap rate and EQ flat. Below are three tabs: Soundboard (12 pads on the keys 1–0, - and =, your own samples loaded with Edit Pads), Drum Sequencer (16 steps, SYNC to a deck's BPM, live pads Q–I with record-arm, a bar-synced looper) and the Pro FX Rack (filter, echo, reverb, flanger per deck). Pads and drums play on the system default output, not the Lullmix device.",
      },
    ],
  },
  gigs: {
    title: "The Gigs tab",
    steps: [
      {
        title: "Every gig in one list",
        body: "Tonight's gigs sit at the top, then your weekly and monthly gigs, then upcoming one-nights. The gig this show runs under is highlighted as This show.",
      },
      {
        title: "Switch, add, delete",
        body: "Use for this show moves the show to another gig. + New gig sets up a one-night, weekly or monthly gig, and can add a new venue on the spot. Delete removes a gig for good, and it stays deleted.",
      },
    ],
  },
  analytics: {
    title: "The Analytics tab",
    steps: [
      {
        title: "Tonight's proof sheet",
        body: "Live cards track completed songs, singers, queued requests, average wait, peak hour, and applause — with top singers, top songs, and the full performance log below.",
      },
      {
        title: "Every night before it",
        body: "The History & Venue Reports section covers all your shows — pick All time or any single night, or scope a report to one gig, then Export CSV… or Export Printable Report… for the venue. Copy CSV, Copy JSON, and Print Report cover tonight.",
      },
      {
        title: "What your regulars sing",
        body: "Analytics has two singer views: Most sung (what they actually performed, with times sung) and Saved favorites (what singers starred in the phone app). Back on the Rotation tab, the Selected Singer panel has the same History | Favorites toggle — double-click any row to queue it tonight.",
      },
    ],
  },
  settings: {
    title: "The Settings tab",
    steps: [
      {
        title: "Set-and-forget",
        body: "Settings are grouped by how often you touch them on a show night: Show night, Rotation & playback, Singers, DJ / host, Audio & hardware, Appearance, then Library, data & help. Show Screens and the Pre-show Check sit at the top. The three audio devices (karaoke, Lullmix, headphone cue) share one card — the cue must never share a device with the other two.",
      },
      {
        title: "Rules of the night",
        body: "Fairness Rules, under Rotation & playback, hold the Repeat Song Rule, Song Cooldown, the Group Song Guest Rule and the On-Deck Unpausing Rule. The On-Deck Message and the tip handles are under Singers → Singer Phones, and DJ Profiles for rigs shared by several hosts have their own card under DJ / host.",
      },
      {
        title: "Your data",
        body: "Session & Data imports histories from OpenKJ, CompuHost, Karma and the rest — and exports back out. Back Up My Data… before big changes, or switch on Automatic local backups; Start Fresh Session clears the night; Check for Updates installs new versions on Windows, macOS, and Linux.",
      },
      {
        title: "Stuck?",
        body: "Guides & Help opens the User Guide, Help & Troubleshooting, the FAQ, these walkthroughs, the printable Singer Sheet, the Singer FAQ, the Kiosk Guide and the guide to your account pages in the Orvella cloud.",
      },
    ],
  },
};
