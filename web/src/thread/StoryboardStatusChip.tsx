// The status chip a storyboard shows on its card and in its viewer.
import { storyboardText as zh, type StoryboardStatus } from './storyboardView';

export function StatusChip({ status }: { status: StoryboardStatus }) {
  return (
    <span className="kiv-chip kiv-storyboard-status" data-kiv-status={status}>
      {zh(`thread.storyboard.${status}`)}
    </span>
  );
}
