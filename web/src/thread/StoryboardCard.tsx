// The storyboard card of a question: preview, title, timing, palette, stage and status.
// A staged storyboard's page is read from its folder once (again on retry) and rebuilt by
// the sanitiser before anything shows it. Opening the card opens the sealed viewer, which
// loads the first time a storyboard is opened.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { readStoryboard } from '../bridge/commands';
import { pagePart, usePagePart } from '../bridge/pagePart';
import type { JsonObject } from '../stores/values';
import { sanitizeStoryboardPage } from '../engine/storyboardPage';
import { StatusChip } from './StoryboardStatusChip';
import type { PageRead } from './StoryboardViewer';
import {
  DETAIL_NAMES,
  metaLine,
  previewSource,
  STAGE_NAMES,
  storyboardAnswerText,
  storyboardOf,
  storyboardText as zh,
  type Storyboard,
  type StoryboardStatus,
} from './storyboardView';
import './storyboard.css';

const storyboardViewer = pagePart('storyboard-viewer', () => import('./StoryboardViewer').then((module) => module.StoryboardViewer));

export interface StoryboardCardProps {
  storyboard: JsonObject;
  version?: number;
  status?: StoryboardStatus;
  answer?: string;
}

// Reads and sanitises the storyboard page of a staged storyboard; `retry` reads it again.
function useStoryboardPage(storyboard: Storyboard): { read: PageRead | undefined; retry: () => void } {
  const [attempt, setAttempt] = useState(0);
  const [read, setRead] = useState<PageRead | undefined>(storyboard.stage ? { state: 'loading' } : undefined);
  const imagePaths = useMemo(() => storyboard.keyShots.map((shot) => shot.imagePath), [storyboard.keyShots]);
  useEffect(() => {
    if (!storyboard.stage) return undefined;
    let current = true;
    setRead({ state: 'loading' });
    readStoryboard(storyboard.directory, imagePaths)
      .then((answer) => {
        const images = answer.images ?? {};
        if (current) setRead({ state: 'ready', html: sanitizeStoryboardPage(answer.html, images), images });
      })
      .catch(() => {
        if (current) setRead({ state: 'failed' });
      });
    return () => {
      current = false;
    };
  }, [storyboard.stage, storyboard.directory, imagePaths, attempt]);
  return { read, retry: useCallback(() => setAttempt((value) => value + 1), []) };
}

const INTERACTIVE = 'button, details, summary, form, a, input, textarea';

export function StoryboardCard({ storyboard: payload, version = 1, status = 'pending', answer }: StoryboardCardProps) {
  const storyboard = useMemo(() => storyboardOf(payload), [payload]);
  const { read, retry } = useStoryboardPage(storyboard);
  const [imageFailed, setImageFailed] = useState(false);
  const [open, setOpen] = useState(false);
  const StoryboardViewer = usePagePart(storyboardViewer, open, () => setOpen(false));
  const card = useRef<HTMLDivElement>(null);
  const images = read?.state === 'ready' ? read.images : undefined;
  const preview = previewSource(storyboard, images);
  useEffect(() => setImageFailed(false), [preview]);
  const previewFailed = read?.state === 'failed' || imageFailed;

  const openFrom = (event: MouseEvent<HTMLDivElement>) => {
    if ((event.target as Element).closest(INTERACTIVE)) return;
    setOpen(true);
  };
  const openByKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget || event.metaKey || event.ctrlKey) return;
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    setOpen(true);
  };

  const { comp } = storyboard;
  return (
    <>
      <div
        ref={card}
        className="kiv-storyboard-card"
        data-kiv-block="storyboard"
        data-kiv-status={status}
        role="button"
        tabIndex={0}
        aria-label={`${zh('thread.storyboard.open')}: ${storyboard.title}`}
        onClick={openFrom}
        onKeyDown={openByKey}
      >
        <div className="kiv-storyboard-preview">
          {preview && !imageFailed ? (
            <img src={preview} alt={zh('thread.storyboard.preview')} onError={() => setImageFailed(true)} />
          ) : (
            <span className="kiv-muted">{zh('thread.storyboard.unavailable')}</span>
          )}
        </div>
        <div className="kiv-storyboard-title">{storyboard.title}</div>
        {comp ? <div className="kiv-muted">{metaLine(comp, storyboard.beats.length)}</div> : null}
        {storyboard.stage === 'line-art' && storyboard.detailLevel ? (
          <div className="kiv-muted">详细程度：{DETAIL_NAMES[storyboard.detailLevel]}</div>
        ) : null}
        <div className="kiv-storyboard-footer">
          <span className="kiv-storyboard-dots">
            {storyboard.palette.slice(0, 6).map((colour, index) => (
              <span key={index} className="kiv-storyboard-dot" style={{ background: colour }} />
            ))}
          </span>
          <span>{storyboard.stage ? STAGE_NAMES[storyboard.stage] : zh('thread.storyboard.label')} ·</span>
          <StatusChip status={status} />
        </div>
        {storyboard.stage === 'styleframe' ? <KeyShots storyboard={storyboard} images={images} /> : null}
        {previewFailed ? (
          <div className="kiv-storyboard-error" role="alert">
            {zh('thread.storyboard.previewError')}{' '}
            <button type="button" onClick={() => {
              setImageFailed(false);
              retry();
            }}>
              {zh('thread.storyboard.retry')}
            </button>
          </div>
        ) : null}
        {answer !== undefined ? <div className="kiv-storyboard-answer">{storyboardAnswerText(answer)}</div> : null}
      </div>
      {open && StoryboardViewer ? (
        <StoryboardViewer
          storyboard={storyboard}
          version={version}
          status={status}
          page={read}
          preview={preview}
          previewFailed={previewFailed}
          onPreviewFailed={() => setImageFailed(true)}
          onClose={() => setOpen(false)}
          onExited={() => card.current?.focus()}
        />
      ) : null}
    </>
  );
}

// The key shots of a style-frame storyboard after the first, each with its reconstruction notes.
function KeyShots({ storyboard, images }: { storyboard: Storyboard; images: Readonly<Record<string, string>> | undefined }) {
  return (
    <div className="kiv-storyboard-shots">
      {storyboard.keyShots.map((shot, index) => {
        const source = index > 0 ? images?.[shot.imagePath] : undefined;
        return (
          <div key={index} className="kiv-storyboard-shot">
            {source ? <img src={source} alt={`关键镜头 ${index + 1}：${shot.description}`} /> : null}
            <div>{shot.description}</div>
            {shot.aeReconstruction?.length ? (
              <details>
                <summary>AE 还原说明</summary>
                <ul>
                  {shot.aeReconstruction.map((entry, entryIndex) => (
                    <li key={entryIndex}>
                      <strong>{entry.effect}</strong>：{entry.implementation}
                    </li>
                  ))}
                </ul>
              </details>
            ) : null}
          </div>
        );
      })}
    </div>
  );
}
