// The full-window storyboard viewer. A staged storyboard's page shows in a frame sealed off
// from everything: its markup comes in `srcdoc` (already sanitised), every sandbox
// restriction is on, no referrer is sent and the frame takes no keyboard focus; it loads
// nothing from any address. Beside it: beats on a timeline, the palette, the elements.
import { useId, useState, type KeyboardEvent } from 'react';
import { Modal } from './Modal';
import { StatusChip } from './StoryboardStatusChip';
import { StoryboardSide } from './StoryboardSide';
import { MAX_ZOOM, MIN_ZOOM, storyboardText as zh, ZOOM_STEP, type Storyboard, type StoryboardStatus } from './storyboardView';
import { useStageZoom, useViewportSize } from './useStageZoom';
import { useStoryboardActions } from './useStoryboardActions';

export interface StoryboardPage {
  html: string;
  images: Readonly<Record<string, string>>;
}

export type PageRead = { state: 'loading' } | { state: 'failed' } | ({ state: 'ready' } & StoryboardPage);

interface ViewerProps {
  storyboard: Storyboard;
  version: number;
  status: StoryboardStatus;
  page: PageRead | undefined;
  preview: string | undefined;
  previewFailed: boolean;
  onPreviewFailed: () => void;
  onClose: () => void;
  onExited: () => void;
}

const PAGE_SIZE = { width: 1200, height: 900 };
const FOCUSABLE = 'button:not([disabled]), [href], [tabindex]:not([tabindex="-1"])';

export function StoryboardViewer(props: ViewerProps) {
  const { storyboard, version, status, page, preview, previewFailed } = props;
  const headingId = useId();
  const [open, setOpen] = useState(true);
  const [viewport, setViewport] = useState<HTMLDivElement | null>(null);
  const viewportSize = useViewportSize(viewport);
  const [natural, setNatural] = useState<{ width: number; height: number }>();
  const { notice, actionError, copy, reveal, openInBrowser } = useStoryboardActions(storyboard);

  const staged = !!storyboard.stage;
  const content = staged ? PAGE_SIZE : natural;
  const { zoom, fit, setZoom, backToFit, onPointerDown, onPointerMove, endDrag } = useStageZoom(viewport, viewportSize, content);
  const close = () => setOpen(false);

  const scaled = content ? { width: content.width * zoom, height: content.height * zoom } : undefined;
  return (
    <Modal open={open} labelledBy={headingId} onClose={close} onExited={props.onExited}>
      <div className="kiv-storyboard-viewer" onKeyDown={cycleFocus} data-kiv-viewer="storyboard">
        <header className="kiv-storyboard-viewer-header">
          <h2 id={headingId}>{storyboard.title}</h2>
          <span className="kiv-muted">v{version}</span>
          <StatusChip status={status} />
          <button type="button" className="kiv-storyboard-close" aria-label={zh('thread.media.close')} onClick={close}>
            ×
          </button>
        </header>
        <div className="kiv-storyboard-viewer-body">
          <div className="kiv-storyboard-stage-column">
            <div className="kiv-storyboard-zoom" role="group" aria-label={zh('thread.storyboard.zoom')}>
              <button type="button" onClick={backToFit}>{zh('thread.storyboard.fit')}</button>
              <button type="button" onClick={() => setZoom(1)}>100%</button>
              <button type="button" aria-label={zh('thread.media.zoomOut')} disabled={zoom <= MIN_ZOOM} onClick={() => setZoom(zoom / ZOOM_STEP)}>−</button>
              <span>{Math.round(zoom * 100)}%</span>
              <button type="button" aria-label={zh('thread.media.zoomIn')} disabled={zoom >= MAX_ZOOM} onClick={() => setZoom(zoom * ZOOM_STEP)}>+</button>
            </div>
            <div
              ref={setViewport}
              className="kiv-storyboard-stage"
              data-kiv-grab={zoom > fit ? 'true' : 'false'}
              onPointerDown={onPointerDown}
              onPointerMove={onPointerMove}
              onPointerUp={endDrag}
              onPointerCancel={endDrag}
            >
              {staged ? (
                <StagedPage page={page} size={scaled} zoom={zoom} />
              ) : preview && !previewFailed ? (
                <div style={scaled}>
                  <img
                    src={preview}
                    alt={zh('thread.storyboard.preview')}
                    draggable={false}
                    style={scaled ?? { visibility: 'hidden' }}
                    onLoad={(event) => setNatural({ width: event.currentTarget.naturalWidth || 1, height: event.currentTarget.naturalHeight || 1 })}
                    onError={props.onPreviewFailed}
                  />
                </div>
              ) : (
                <span className="kiv-muted">{zh('thread.storyboard.unavailable')}</span>
              )}
            </div>
          </div>
          <StoryboardSide
            storyboard={storyboard}
            failed={previewFailed || page?.state === 'failed'}
            notice={notice}
            actionError={actionError}
            copy={copy}
            reveal={reveal}
          />
        </div>
        {staged ? (
          <footer className="kiv-storyboard-viewer-footer">
            <button type="button" onClick={() => void openInBrowser()}>
              {zh('thread.storyboard.openBrowser')}
            </button>
          </footer>
        ) : null}
      </div>
    </Modal>
  );
}

// Tab and Shift-Tab go round the viewer's own controls.
function cycleFocus(event: KeyboardEvent<HTMLDivElement>) {
  if (event.key !== 'Tab') return;
  const items = Array.from(event.currentTarget.querySelectorAll<HTMLElement>(FOCUSABLE));
  if (items.length === 0) return;
  const index = items.indexOf(document.activeElement as HTMLElement);
  const next = event.shiftKey ? (index <= 0 ? items.length - 1 : index - 1) : index === items.length - 1 ? 0 : index + 1;
  event.preventDefault();
  items[next].focus();
}

function StagedPage({ page, size, zoom }: { page: PageRead | undefined; size: { width: number; height: number } | undefined; zoom: number }) {
  if (!page || page.state === 'loading') return <span className="kiv-muted">{zh('thread.storyboard.loading')}</span>;
  if (page.state === 'failed') return <span className="kiv-muted">{zh('thread.storyboard.unavailable')}</span>;
  return (
    <div style={size}>
      <iframe
        className="kiv-storyboard-frame"
        title="分镜板"
        srcDoc={page.html}
        sandbox=""
        referrerPolicy="no-referrer"
        tabIndex={-1}
        width={PAGE_SIZE.width}
        height={PAGE_SIZE.height}
        // The page is static; the stage under it takes the wheel, pinch and drag.
        style={{ transform: `scale(${zoom})`, transformOrigin: '0 0', pointerEvents: 'none' }}
      />
    </div>
  );
}
