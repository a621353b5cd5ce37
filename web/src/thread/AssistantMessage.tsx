// Assistant messages: intermediate (muted), the final answer with its footer, and the
// streaming answer that reveals its text smoothly.
import type { ReactNode } from 'react';
import { useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';
import { CopyButton } from './CopyButton';
import { MarkdownView } from './MarkdownView';
import { useStreamingReveal } from './useStreamingReveal';

export interface AnswerFooterProps {
  copyText: string;
  completed: boolean;
  duration?: string;
  creditsLabel?: string;
  tokensTooltip?: string;
  // Hours and minutes of the finish (else the message) time.
  finishTime?: string;
}

function AnswerFooter({ copyText, completed, duration, creditsLabel, tokensTooltip, finishTime }: AnswerFooterProps) {
  const t = useT();
  return (
    <div className="kiv-answer-footer">
      <CopyButton text={copyText} label={t('thread.message.copyAnswer')} compact />
      {completed ? (
        <span className="kiv-answer-completed" role="img" title={t('thread.message.completed')} aria-label={t('thread.message.completed')}>
          <MaterialIcon name="check_circle" />
        </span>
      ) : null}
      {duration ? (
        <span className="kiv-answer-duration">
          <MaterialIcon name="timer" />
          {duration}
        </span>
      ) : null}
      {creditsLabel ? (
        <span className="kiv-answer-credits" title={tokensTooltip}>
          <MaterialIcon name="toll" />
          {creditsLabel}
        </span>
      ) : null}
      {finishTime ? <span className="kiv-answer-time"> · {finishTime}</span> : null}
    </div>
  );
}

export interface AssistantAnswerProps {
  text: string;
  streaming: boolean;
  intermediate?: boolean;
  footer?: AnswerFooterProps;
  deliveredFiles?: ReactNode;
}

// Every assistant message goes through this one view, so an answer that streamed keeps its
// reveal going when it becomes the finished answer; the footer follows once all of it shows.
export function AssistantAnswer({ text, streaming, intermediate = false, footer, deliveredFiles }: AssistantAnswerProps) {
  const revealed = useStreamingReveal(text, streaming);
  const className = intermediate ? 'kiv-assistant-message kiv-assistant-intermediate' : 'kiv-assistant-message kiv-assistant-final';
  const settled = !revealed.streaming && !intermediate;
  return (
    <div className={revealed.streaming ? `${className} kiv-assistant-streaming` : className} data-kiv-visible={revealed.visible}>
      <MarkdownView text={revealed.text} streaming={revealed.streaming} />
      {settled ? deliveredFiles : null}
      {settled && footer ? <AnswerFooter {...footer} /> : null}
    </div>
  );
}
