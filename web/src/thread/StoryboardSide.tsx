// The storyboard viewer's side column: beats on a timeline and as a list (hovering or
// focusing a beat lights it on the timeline), the palette to copy from, the elements by
// role, and the links to copy the path or show the folder.
import { useState } from 'react';
import { beatTimes, elementGroups, storyboardCopyPath, storyboardText as zh, type Storyboard } from './storyboardView';

interface SideProps {
  storyboard: Storyboard;
  failed: boolean;
  notice: string | undefined;
  actionError: string | undefined;
  copy: (text: string) => Promise<void>;
  reveal: () => Promise<void>;
}

export function StoryboardSide({ storyboard, failed, notice, actionError, copy, reveal }: SideProps) {
  const [hoveredBeat, setHoveredBeat] = useState<number>();
  const { comp } = storyboard;
  return (
    <aside className="kiv-storyboard-side">
      {failed ? <div role="alert">{zh('thread.storyboard.previewError')}</div> : null}
      <h3>{zh('thread.storyboard.beats')}</h3>
      {comp ? (
        <div className="kiv-storyboard-timeline" aria-label={zh('thread.storyboard.timeline')}>
          {storyboard.beats.map((beat, index) => (
            <span
              key={index}
              data-kiv-active={hoveredBeat === index ? 'true' : 'false'}
              style={{ left: `${(beat.start / comp.durationFrames) * 100}%`, width: `${((beat.end - beat.start) / comp.durationFrames) * 100}%` }}
            />
          ))}
        </div>
      ) : null}
      <ol className="kiv-storyboard-beats">
        {storyboard.beats.map((beat, index) => (
          <li
            key={index}
            tabIndex={0}
            onMouseEnter={() => setHoveredBeat(index)}
            onMouseLeave={() => setHoveredBeat(undefined)}
            onFocus={() => setHoveredBeat(index)}
            onBlur={() => setHoveredBeat(undefined)}
          >
            {comp ? <span className="kiv-muted">{beatTimes(beat, comp.fps)} {zh('thread.storyboard.seconds')}</span> : null}
            <span>{beat.action}</span>
          </li>
        ))}
      </ol>
      <h3>{zh('thread.storyboard.palette')}</h3>
      <div className="kiv-storyboard-swatches">
        {storyboard.palette.map((colour, index) => (
          <button key={index} type="button" aria-label={zh('thread.storyboard.copy', { color: colour })} onClick={() => void copy(colour)}>
            <span className="kiv-storyboard-dot" style={{ background: colour }} />
            {colour}
          </button>
        ))}
      </div>
      {storyboard.elements.length > 0 ? (
        <>
          <h3>{zh('thread.storyboard.elements')}</h3>
          {elementGroups(storyboard.elements).map((group) => (
            <div key={group.role}>
              <div className="kiv-muted">
                {zh(`thread.storyboard.role.${group.role}`)} · {group.names.length}
              </div>
              <div>{group.names.join('、')}</div>
            </div>
          ))}
        </>
      ) : null}
      <div className="kiv-storyboard-links">
        <button type="button" className="kiv-link" onClick={() => void copy(storyboardCopyPath(storyboard))}>
          复制路径
        </button>
        <button type="button" className="kiv-link" onClick={() => void reveal()}>
          {zh('thread.storyboard.reveal')}
        </button>
      </div>
      {notice ? <div role="status">{notice}</div> : null}
      {actionError ? <div role="alert">{actionError}</div> : null}
    </aside>
  );
}
