// Assistant messages: an intermediate message (muted Markdown), the final answer with its
// footer, and the streaming answer that reveals its text smoothly.
import type { ReactNode } from 'react';
import { useT } from '../texts/t';
import { MaterialIcon } from '../workspace/MaterialIcon';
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
        <span className="kiv-answer-completed" title={t('thread.message.completed')} aria-label={t('thread.message.completed')}>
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

export function IntermediateMessage({ text }: { text: string }) {
  return (
    <div className="kiv-assistant-message kiv-assistant-intermediate">
      <MarkdownView text={text} />
    </div>
  );
}

export function FinalAnswer({ text, footer, deliveredFiles }: { text: string; footer: AnswerFooterProps; deliveredFiles?: ReactNode }) {
  return (
    <div className="kiv-assistant-message kiv-assistant-final">
      <MarkdownView text={text} />
      {deliveredFiles}
      <AnswerFooter {...footer} />
    </div>
  );
}

// A message that streams when first shown reveals itself; the finished answer keeps the
// same view until the whole text shows.
export function StreamingAnswer({ text, streaming }: { text: string; streaming: boolean }) {
  const revealed = useStreamingReveal(text, streaming);
  return (
    <div className="kiv-assistant-message kiv-assistant-final kiv-assistant-streaming" data-kiv-visible={revealed.visible}>
      <MarkdownView text={revealed.text} streaming={revealed.streaming} />
    </div>
  );
}
