// The setup wizard's card and a tab's tour card.
import { Modal } from "../show/common/Modal";
import type { Onboarding } from "./onboarding";
import { TOURS } from "./tours";

function WizardScreen({ o }: { o: Onboarding }) {
  switch (o.step.value) {
    case "welcome":
      return (
        <>
          <div class="kicker">Welcome</div>
          <h2>🎤 Welcome to Orvella</h2>
          <p>
            This gets your rig show-ready — your song library, your speakers and the lyrics screen — in about two
            minutes.
          </p>
          <div class="modal-actions">
            <button type="button" onClick={() => o.finishWizard()}>
              Skip setup — I know my way around
            </button>
            <button type="button" class="primary" onClick={() => o.goTo("library")}>
              Set up my show
            </button>
          </div>
        </>
      );
    case "library": {
      const line = o.libraryLine();
      return (
        <>
          <div class="kicker">Step 1 — Your songs</div>
          <h2>Point Orvella at your karaoke folder</h2>
          <p>
            Zipped MP3+G, loose MP3+CDG pairs, and MP4/MKV/AVI video all work. Files you add to the folder later are
            imported automatically.
          </p>
          <button type="button" class="primary" disabled={o.scanning.value} onClick={() => void o.chooseFolder()}>
            {o.scanning.value ? "Scanning…" : "Choose Library Folder"}
          </button>
          <p class="wizard-status" role="status">
            {line}
          </p>
          <div class="modal-actions">
            <button type="button" onClick={() => o.goTo("audio")}>
              Skip
            </button>
            <button type="button" class="primary" disabled={o.scanning.value} onClick={() => o.goTo("audio")}>
              Next
            </button>
          </div>
        </>
      );
    }
    case "audio": {
      const list = o.devices.value;
      return (
        <>
          <div class="kicker">Step 2 — Your sound</div>
          <h2>Pick your karaoke output</h2>
          <p>The device your speakers are on. Lullmix and headphone cue get their own devices later, in Settings.</p>
          <select
            aria-label="Karaoke output"
            value={o.device.value}
            onChange={(e) => void o.chooseDevice((e.currentTarget as HTMLSelectElement).value)}
          >
            <option value="">{list.length > 0 ? `System Default (${list[0]})` : "System Default"}</option>
            {list.map((d) => (
              <option key={d} value={d}>
                {d}
              </option>
            ))}
          </select>
          {o.deviceError.value ? (
            <p class="card-error" role="alert">
              {o.deviceError.value}
            </p>
          ) : null}
          <div class="modal-actions">
            <button type="button" onClick={() => o.goTo("library")}>
              Back
            </button>
            <button type="button" class="primary" onClick={() => o.goTo("lyrics")}>
              Next
            </button>
          </div>
        </>
      );
    }
    case "lyrics":
      return (
        <>
          <div class="kicker">Step 3 — Your screen</div>
          <h2>Put lyrics on the TV</h2>
          <p>Launch the lyrics screen, drag it onto the TV or projector, and press F11 for fullscreen.</p>
          <p>The QR your singers scan lives on this screen.</p>
          <button type="button" class="primary" onClick={() => void o.launchLyrics()}>
            {o.lyricsVisible.value ? "✓ Lyrics screen is up" : "Launch Lyrics Screen"}
          </button>
          {o.lyricsError.value ? (
            <p class="card-error" role="alert">
              {o.lyricsError.value}
            </p>
          ) : null}
          <div class="modal-actions">
            <button type="button" onClick={() => o.goTo("audio")}>
              Back
            </button>
            <button type="button" class="primary" onClick={() => o.goTo("done")}>
              Next
            </button>
          </div>
        </>
      );
    case "done":
      return (
        <>
          <div class="kicker">Ready</div>
          <h2>🎉 You're show-ready</h2>
          <p>
            Turn on <strong>Accept Requests Online</strong> in the Inbox tab when you want singer phones in. Each tab
            gives you a short tour the first time you open it.
          </p>
          <div class="modal-actions">
            <button type="button" class="primary" onClick={() => o.finishWizard()}>
              Start the show
            </button>
          </div>
        </>
      );
  }
}

export function SetupWizard({ o }: { o: Onboarding }) {
  if (!o.wizardOpen.value) return null;
  // The wizard is finished by its own buttons only.
  return (
    <Modal label="Orvella setup" onClose={() => undefined}>
      <div class="wizard" data-step={o.step.value}>
        <WizardScreen o={o} />
      </div>
    </Modal>
  );
}

export function TourCard({ o }: { o: Onboarding }) {
  const t = o.tour.value;
  if (!t || o.wizardOpen.value) return null;
  const def = TOURS[t.tab];
  const s = def.steps[t.index];
  const last = t.index === def.steps.length - 1;
  return (
    <Modal label={def.title} onClose={() => o.skipTour()}>
      <div class="tour-card" data-tour={t.tab}>
        <div class="modal-head">
          <div class="kicker">{def.title}</div>
          <button type="button" class="mini" aria-label="Skip tour" onClick={() => o.skipTour()}>
            ✕
          </button>
        </div>
        <h2>{s.title}</h2>
        <p>{s.body}</p>
        <div class="tour-dots">
          {def.steps.map((_, i) => (
            <span
              key={i}
              class={`tour-dot${i === t.index ? " current" : ""}`}
              aria-label={`Step ${i + 1} of ${def.steps.length}`}
              aria-current={i === t.index ? "step" : undefined}
            />
          ))}
        </div>
        <div class="modal-actions">
          {t.index > 0 ? (
            <button type="button" onClick={() => o.tourBack()}>
              Back
            </button>
          ) : (
            <button type="button" onClick={() => o.skipTour()}>
              Skip
            </button>
          )}
          <button type="button" class="primary" onClick={() => o.tourNext()}>
            {last ? "Done" : "Next"}
          </button>
        </div>
      </div>
    </Modal>
  );
}
