// The edit-and-downloads panel of a finished stem track (downloads, look and word timing).
export interface TrackStudioProps {
  jobId: string;
  artist: string;
  title: string;
  onRendered: () => void;
  onClose: () => void;
}

export function TrackStudio(props: TrackStudioProps) {
  return (
    <div class="track-studio" data-job={props.jobId}>
      <button type="button" onClick={props.onClose}>Close</button>
    </div>
  );
}
