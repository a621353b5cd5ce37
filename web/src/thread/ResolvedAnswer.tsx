// An answered request in its compact form: one line with the answer, opening to the
// heading, the images, the options (the chosen one marked) and a typed answer.
import { useState } from 'react';
import type { UserInputRequest } from '../engine/conversationEvents';
import { useT } from '../texts/t';
import { ImageCard } from './ImageCard';
import { APPROVE_ANSWER, optionLetter, questionHeading, resolvedHeading } from './questionRules';

export function ResolvedAnswer({ request, answer, sessionId }: { request: UserInputRequest; answer: string; sessionId: string }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const heading = resolvedHeading(request);
  const options = request.questions;
  const summary =
    answer === APPROVE_ANSWER
      ? `${questionHeading(heading, undefined, options.map((label) => ({ label }))) ?? t('thread.userInput.defaultTitle')} · ${t('plan.approve')}`
      : `${t('thread.userInput.answerLabel')} · ${answer}`;
  return (
    <div className="kiv-resolved-answer" data-kiv-block="user_input" data-kiv-pending="false">
      <button type="button" className="kiv-resolved-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span>{summary}</span>
      </button>
      {open ? (
        <div className="kiv-resolved-body">
          <div className="kiv-question-title">{heading}</div>
          {request.images?.map((path) => <ImageCard key={path} path={path} alt={heading} size={256} sessionId={sessionId} />)}
          {options.map((option, index) => (
            <div key={index} className="kiv-question-option" data-kiv-chosen={option === answer ? 'true' : undefined}>
              <span className="kiv-keycap">{optionLetter(index)}</span> {option}
            </div>
          ))}
          {!options.includes(answer) ? <div>{answer}</div> : null}
        </div>
      ) : null}
    </div>
  );
}
