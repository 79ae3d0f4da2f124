// The "Edit & downloads" panel under a finished track: its downloads, the look controls and
// the word timing editor, both of which render the track again.
import { useEffect, useMemo, useRef } from "preact/hooks";
import "../theme/studio.css";
import { LookControls } from "./LookControls";
import { offeredDownloads } from "./names";
import { createStudio, type StudioEnv, type StudioProps } from "./studio";
import { TimingEditor } from "./TimingEditor";
import type { EditorEnv } from "./editor";

export type TrackStudioProps = StudioProps & { env?: StudioEnv; editorEnv?: EditorEnv };

export function TrackStudio(props: TrackStudioProps) {
  // The panel reads the newest callbacks, whatever render made it.
  const latest = useRef(props);
  latest.current = props;
  const s = useMemo(
    () =>
      createStudio(
        {
          jobId: props.jobId,
          seq: props.seq,
          artist: props.artist,
          title: props.title,
          onRendered: () => latest.current.onRendered?.(),
          onClose: () => latest.current.onClose(),
        },
        props.env,
      ),
    [props.jobId],
  );
  useEffect(() => {
    void s.load();
    return s.dispose;
  }, [s]);

  const job = s.job.value;
  return (
    <div class="track-studio" data-job={props.jobId}>
      <div class="studio-bar">
        <div class="studio-title">
          <strong>{job ? s.heading() : "Edit & downloads"}</strong>
          {job && <span class="studio-sub">{s.details()}</span>}
        </div>
        <div class="studio-messages">
          {s.status.value && (
            <span class="studio-status" role="status">
              {s.status.value}
            </span>
          )}
          {s.error.value && (
            <span class="studio-error" role="alert">
              {s.error.value}
            </span>
          )}
        </div>
        <button type="button" onClick={s.close}>
          Close
        </button>
      </div>
      {!job ? (
        !s.error.value && <p class="timing-note">Loading track…</p>
      ) : (
        <>
          <div class="studio-downloads">
            {offeredDownloads(job).map((d) => (
              <button type="button" key={d.what} onClick={() => void s.download(d)}>
                {d.button}
              </button>
            ))}
          </div>
          <LookControls
            look={s.look}
            logoBase64={s.logo}
            bgArtBase64={s.bgArt}
            rendering={s.rendering.value}
            onApply={() => s.applyLook()}
          />
          <TimingEditor job={job} env={props.editorEnv} onSaveAndRender={(words) => s.render(false, words)} />
        </>
      )}
    </div>
  );
}
