// The full-window storyboard viewer. A staged storyboard's page shows in a frame sealed off
// from everything: its markup comes in `srcdoc` (already sanitised), every sandbox
// restriction is on, no referrer is sent and the frame takes no keyboard focus; it loads
// nothing from any address. Beside it: beats on a timeline, the palette, the elements.
import { useEffect, useId, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { openStoryboard } from '../bridge/commands';
import { revealInFolder } from '../bridge/openExternal';
import { writeClipboardText } from './clipboard';
import { Modal } from './Modal';
import { StatusChip } from './StoryboardStatusChip';
import {
  beatTimes,
  clampZoom,
  elementGroups,
  fitZoom,
  MAX_ZOOM,
  MIN_ZOOM,
  storyboardCopyPath,
  storyboardText as zh,
  ZOOM_STEP,
  type Storyboard,
  type StoryboardStatus,
} from './storyboardView';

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
const NOTICE_MS = 1800;
const FOCUSABLE = 'button:not([disabled]), [href], [tabindex]:not([tabindex="-1"])';

// A short notice that clears itself, one at a time.
function useNotice(): [string | undefined, (text: string) => void] {
  const [notice, setNotice] = useState<string>();
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  return [
    notice,
    (text) => {
      clearTimeout(timer.current);
      setNotice(text);
      timer.current = setTimeout(() => setNotice(undefined), NOTICE_MS);
    },
  ];
}

// The stage's visible size, measured as it changes.
function useViewportSize(element: HTMLElement | null): { width: number; height: number } {
  const [size, setSize] = useState({ width: 1, height: 1 });
  useEffect(() => {
    if (!element) return undefined;
    const measure = () => setSize({ width: Math.max(1, element.clientWidth), height: Math.max(1, element.clientHeight) });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [element]);
  return size;
}

export function StoryboardViewer(props: ViewerProps) {
  const { storyboard, version, status, page, preview, previewFailed } = props;
  const headingId = useId();
  const [open, setOpen] = useState(true);
  const [viewport, setViewport] = useState<HTMLDivElement | null>(null);
  const viewportSize = useViewportSize(viewport);
  const [natural, setNatural] = useState<{ width: number; height: number }>();
  const [userZoom, setUserZoom] = useState<number>();
  const [notice, showNotice] = useNotice();
  const [actionError, setActionError] = useState<string>();
  const [hoveredBeat, setHoveredBeat] = useState<number>();
  const drag = useRef<{ x: number; y: number; left: number; top: number }>(undefined);
  const pinchStart = useRef(1);

  const staged = !!storyboard.stage;
  const content = staged ? PAGE_SIZE : natural;
  const fit = content ? fitZoom(viewportSize, content) : 1;
  const zoom = clampZoom(userZoom ?? fit);
  const close = () => setOpen(false);

  const setZoom = (next: number) => setUserZoom(clampZoom(next));
  const backToFit = () => {
    setUserZoom(undefined);
    viewport?.scrollTo(0, 0);
  };

  const zoomRef = useRef(zoom);
  zoomRef.current = zoom;
  // Pinch gestures where the engine reports them as gesture events; the scale is relative
  // to the zoom at the gesture's start.
  useEffect(() => {
    if (!viewport) return undefined;
    const start = (event: Event) => {
      event.preventDefault();
      pinchStart.current = zoomRef.current;
    };
    const change = (event: Event) => {
      event.preventDefault();
      setUserZoom(clampZoom(pinchStart.current * ((event as Event & { scale?: number }).scale ?? 1)));
    };
    // Control or Command with the wheel zooms; the listener is not passive so that the
    // page itself does not zoom as well.
    const wheel = (event: WheelEvent) => {
      if (!event.ctrlKey && !event.metaKey) return;
      event.preventDefault();
      setUserZoom(clampZoom(zoomRef.current * Math.exp(-0.01 * event.deltaY)));
    };
    viewport.addEventListener('gesturestart', start);
    viewport.addEventListener('gesturechange', change);
    viewport.addEventListener('wheel', wheel, { passive: false });
    return () => {
      viewport.removeEventListener('gesturestart', start);
      viewport.removeEventListener('gesturechange', change);
      viewport.removeEventListener('wheel', wheel);
    };
  }, [viewport]);

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || zoom <= fit || !viewport) return;
    drag.current = { x: event.clientX, y: event.clientY, left: viewport.scrollLeft, top: viewport.scrollTop };
    event.currentTarget.setPointerCapture?.(event.pointerId);
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    if (!drag.current || !viewport) return;
    viewport.scrollTo(drag.current.left - (event.clientX - drag.current.x), drag.current.top - (event.clientY - drag.current.y));
  };
  const endDrag = () => {
    drag.current = undefined;
  };

  // Tab and Shift-Tab go round the viewer's own controls.
  const cycleFocus = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'Tab') return;
    const items = Array.from(event.currentTarget.querySelectorAll<HTMLElement>(FOCUSABLE));
    if (items.length === 0) return;
    const index = items.indexOf(document.activeElement as HTMLElement);
    const next = event.shiftKey ? (index <= 0 ? items.length - 1 : index - 1) : index === items.length - 1 ? 0 : index + 1;
    event.preventDefault();
    items[next].focus();
  };

  const copy = async (text: string) => {
    try {
      await writeClipboardText(text);
      showNotice(zh('thread.storyboard.copied'));
    } catch {
      showNotice(zh('thread.storyboard.copyFailed'));
    }
  };
  const reveal = async () => {
    setActionError(undefined);
    try {
      if (!(await revealInFolder(storyboard.directory))) throw new Error('no host');
    } catch {
      setActionError(zh('thread.storyboard.revealFailed'));
    }
  };
  const openInBrowser = async () => {
    setActionError(undefined);
    try {
      await openStoryboard(storyboard.directory);
    } catch {
      setActionError(zh('thread.storyboard.openFailed'));
    }
  };

  const scaled = content ? { width: content.width * zoom, height: content.height * zoom } : undefined;
  const { comp } = storyboard;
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
          <aside className="kiv-storyboard-side">
            {previewFailed || page?.state === 'failed' ? <div role="alert">{zh('thread.storyboard.previewError')}</div> : null}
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
