// The active conversation as turns, following new content in the scroll area it sits in,
// behind a boundary that replaces a thread it cannot draw with a notice and a reload button.
import { Component, memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ErrorInfo, type ReactNode } from 'react';
import { reportRendererError } from '../bridge/errorReport';
import type { Collaborator, ConversationEvent } from '../engine/conversationEvents';
import type { ConversationSession } from '../stores/conversation';
import { translate } from '../texts/translate';
import { currentLocale } from '../texts/languageStore';
import { useT } from '../texts/t';
import { OpenCollaboratorRecord } from './CollaboratorPills';
import { CollaboratorRecord } from './CollaboratorRecord';
import { recordCollaborator } from './collaboratorRules';
import { buildThreadTurns } from './threadTurns';
import { sameTurnProps, TurnView, type TurnViewProps } from './TurnView';
import { useFollowScroll } from './useFollowScroll';
import { installCollaboratorPlaces } from './revealSubagent';
import { useThreadHandlers, type ThreadHandlers } from './threadHandlers';
import { useThreadClock } from './useThreadClock';
import { turnHoldsCollaborator } from './turnWindow';
import { useTurnWindow } from './useTurnWindow';

interface BoundaryState {
  failed: boolean;
}

export class ThreadErrorBoundary extends Component<{ children: ReactNode; resetKey: string }, BoundaryState> {
  state: BoundaryState = { failed: false };

  static getDerivedStateFromError(): BoundaryState {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    reportRendererError('thread', error, info.componentStack ?? undefined);
  }

  componentDidUpdate(previous: { resetKey: string }): void {
    if (previous.resetKey !== this.props.resetKey && this.state.failed) this.setState({ failed: false });
  }

  render() {
    if (!this.state.failed) return this.props.children;
    const locale = currentLocale();
    return (
      <div className="kiv-thread-error" role="alert">
        <p>{translate(locale, 'thread.renderError')}</p>
        <button type="button" className="kiv-button" onClick={() => this.setState({ failed: false })}>
          {translate(locale, 'thread.reload')}
        </button>
      </div>
    );
  }
}

interface TurnSlotProps {
  index: number;
  turnKey: string;
  height: number;
  text: string;
  observer: ResizeObserver | undefined;
  // The drawn turn's props; undefined while the turn is not drawn.
  content: TurnViewProps | undefined;
}

// Slots redraw only when their own props or their drawn turn's props change, so a window
// move touches the few slots entering or leaving it, not every drawn turn.
const sameSlotProps = (before: TurnSlotProps, after: TurnSlotProps) =>
  before.index === after.index &&
  before.turnKey === after.turnKey &&
  before.height === after.height &&
  before.text === after.text &&
  before.observer === after.observer &&
  (before.content && after.content ? sameTurnProps(before.content, after.content) : before.content === after.content);

// A turn's place in the thread: the turn itself when drawn, else a block of its height that
// holds its text hidden until the browser's find reaches it.
const TurnSlot = memo(function TurnSlot({ index, turnKey, height, text, observer, content }: TurnSlotProps) {
  const slot = useRef<HTMLDivElement>(null);
  const drawn = !!content;
  useLayoutEffect(() => {
    const element = slot.current;
    if (!element) return undefined;
    if (!drawn) {
      element.setAttribute('hidden', 'until-found');
      return undefined;
    }
    element.removeAttribute('hidden');
    observer?.observe(element);
    return () => observer?.unobserve(element);
  }, [drawn, observer]);
  return (
    <div
      ref={slot}
      className={drawn ? 'kiv-turn-slot' : 'kiv-turn-slot kiv-turn-stub'}
      data-kiv-slot={index}
      data-kiv-turn-key={turnKey}
      style={drawn ? undefined : { height }}
    >
      {content ? <TurnView {...content} /> : text}
    </div>
  );
}, sameSlotProps);

export interface ThreadViewProps extends ThreadHandlers {
  events: readonly ConversationEvent[];
  sessionId: string;
  backgroundAgents?: readonly Collaborator[];
}

function ThreadTurns({ events, sessionId, backgroundAgents, scrollElement, ...handlers }: ThreadViewProps & { scrollElement: HTMLElement | null }) {
  const t = useT();
  const turns = useMemo(() => buildThreadTurns(events), [events]);
  const [thread, setThread] = useState<HTMLDivElement | null>(null);
  const turnWindow = useTurnWindow(turns, scrollElement, thread, sessionId);
  const { draw } = turnWindow;
  // A collaborator's place is drawn before it is looked for: the newest turn holding it.
  useEffect(
    () =>
      installCollaboratorPlaces((agentId, markers) => {
        for (const marker of markers) {
          for (let index = turns.length - 1; index >= 0; index -= 1) {
            if (turnHoldsCollaborator(turns[index], agentId, marker)) return draw(index);
          }
        }
      }),
    [turns, draw],
  );
  const latest = turns[turns.length - 1];
  const backgroundRunning = (backgroundAgents ?? []).some((agent) => agent.status === 'running');
  const now = useThreadClock((!!latest && !latest.state.runTerminal) || backgroundRunning);
  const streamingLength = latest?.state.streamingAssistantMessage?.text.length ?? 0;
  const contentKey = `${events.length}:${streamingLength}:${!!latest?.failure}:${!!latest?.result}`;
  const { showNewMessages, resume } = useFollowScroll(scrollElement, contentKey, sessionId);
  // The open record's collaborator id, for the session it was opened in.
  const [record, setRecord] = useState<{ sessionId: string; id: string }>();
  const openRecord = useCallback((id: string) => setRecord({ sessionId, id }), [sessionId]);
  const recordAgent = record?.sessionId === sessionId ? recordCollaborator(record.id, backgroundAgents ?? [], turns) : undefined;
  const stoppedBackground =
    latest?.failure?.kind === 'cancelled'
      ? (backgroundAgents ?? latest.state.subagents).filter((agent) => agent.status === 'running').length
      : 0;
  return (
    <div className="kiv-thread" ref={setThread}>
      <OpenCollaboratorRecord.Provider value={openRecord}>
        {turns.map((turn, index) => {
          const drawn = turnWindow.drawn(index);
          return (
            <TurnSlot
              key={turn.key}
              index={index}
              turnKey={turn.key}
              height={drawn ? 0 : turnWindow.slotHeight(index)}
              text={drawn ? '' : turnWindow.slotText(index)}
              observer={turnWindow.observer}
              content={drawn ? { turn, sessionId, now, stoppedBackground: turn === latest ? stoppedBackground : 0, ...handlers } : undefined}
            />
          );
        })}
      </OpenCollaboratorRecord.Provider>
      {recordAgent ? <CollaboratorRecord agent={recordAgent} now={now} open onClose={() => setRecord(undefined)} /> : null}
      {showNewMessages ? (
        <button type="button" className="kiv-new-messages" onClick={resume}>
          {t('thread.newMessages')}
        </button>
      ) : null}
    </div>
  );
}

// The nearest ancestor that scrolls vertically: the workspace's scroll area.
export function scrollParentOf(element: HTMLElement | null): HTMLElement | null {
  for (let node = element?.parentElement ?? null; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return node;
  }
  return null;
}

// The thread follows the scroll area it sits in.
export function ThreadView(props: ThreadViewProps) {
  const [anchor, setAnchor] = useState<HTMLDivElement | null>(null);
  const scrollElement = useMemo(() => scrollParentOf(anchor), [anchor]);
  return (
    <div className="kiv-thread-root" ref={setAnchor}>
      <ThreadErrorBoundary resetKey={props.sessionId}>
        <ThreadTurns {...props} scrollElement={scrollElement} />
      </ThreadErrorBoundary>
    </div>
  );
}

// The conversation view the workspace shows for its active conversation, with the handlers
// the workspace installed (controls without a handler stay disabled).
export function ConversationView({ conversation }: { conversation: ConversationSession }) {
  const handlers = useThreadHandlers();
  return (
    <ThreadView
      {...handlers}
      events={conversation.events as ConversationEvent[]}
      sessionId={conversation.id}
      backgroundAgents={conversation.backgroundAgents}
    />
  );
}
