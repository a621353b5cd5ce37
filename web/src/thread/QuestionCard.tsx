// A request for user input: lettered options, a free-text answer, stepping through several
// question items, and keyboard control while the card is answerable.
import { useCallback, useRef, useState } from 'react';
import type { UserInputRequest } from '../engine/conversationEvents';
import { useT } from '../texts/t';
import { commandKeyCap } from '../ui/KeyCaps';
import { ImageCard } from './ImageCard';
import { useMacKeys } from './macKeys';
import { optionButtons, useQuestionKeys } from './useQuestionKeys';
import { finalAnswer, optionLetter, optionsOf, opensFreeText, questionHeading, SKIPPED_ANSWER } from './questionRules';

export interface QuestionCardProps {
  request: UserInputRequest;
  sessionId: string;
  onAnswer?: (requestId: string, answer: string) => Promise<void> | void;
  onSuggestion?: (label: string) => void;
  onAnswered?: (answer: string) => void;
}

export function QuestionCard({ request, sessionId, onAnswer, onSuggestion, onAnswered }: QuestionCardProps) {
  const t = useT();
  const mac = useMacKeys();
  const items = request.questionItems ?? [];
  const [index, setIndex] = useState(0);
  const [answers, setAnswers] = useState<string[]>([]);
  const item = items[index];
  const options = optionsOf(request, item);
  const [text, setText] = useState('');
  const [freeText, setFreeText] = useState(options.length === 0);
  const [freeTextOption, setFreeTextOption] = useState<number | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(false);
  const card = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLTextAreaElement>(null);
  const answerable = !!onAnswer;
  const heading = questionHeading(request.title, item, options) ?? t('thread.userInput.defaultTitle');

  const submit = useCallback(
    async (answer: string) => {
      if (busy || !onAnswer) return;
      const collected = [...answers.slice(0, index), answer];
      if (items.length > 1 && index < items.length - 1) {
        const next = items[index + 1];
        setAnswers(collected);
        setIndex(index + 1);
        setText('');
        setFreeTextOption(null);
        setFreeText(!next.options?.length);
        return;
      }
      setBusy(true);
      setError(false);
      try {
        const sent = finalAnswer(items, collected);
        await onAnswer(request.id, sent);
        onAnswered?.(sent);
      } catch {
        setError(true);
      } finally {
        setBusy(false);
      }
    },
    [answers, busy, index, items, onAnswer, onAnswered, request.id],
  );

  const focusBox = () => requestAnimationFrame(() => box.current?.focus());
  const enterFreeText = (option: number | null) => {
    if (!freeText || freeTextOption !== option) setText('');
    setFreeText(true);
    setFreeTextOption(option);
    focusBox();
  };
  const choose = (position: number) => {
    const label = options[position].label;
    if (answerable && opensFreeText(label)) return enterFreeText(position);
    setFreeText(false);
    if (answerable) void submit(label);
    else onSuggestion?.(label);
  };
  useQuestionKeys({
    card,
    active: answerable && !busy,
    text,
    submit,
    optionCount: options.length,
    choose,
    enterFreeText,
    leaveFreeText: freeText && options.length > 0 ? () => {
      setFreeText(false);
      setText('');
      optionButtons(card.current)[0]?.focus();
    } : null,
  });

  const disabled = busy || (!onAnswer && !onSuggestion);
  return (
    <div ref={card} className="kiv-question-card" data-kiv-block="user_input" data-kiv-pending={answerable ? 'true' : 'false'} aria-busy={busy}>
      <div className="kiv-question-head">
        <span className="kiv-question-title">{heading}</span>
        {items.length > 1 ? <span className="kiv-muted">{`${index + 1}/${items.length}`}</span> : null}
      </div>
      {request.images?.length ? (
        <div className="kiv-question-images">
          {request.images.map((path) => (
            <ImageCard key={path} path={path} alt={heading} size={256} sessionId={sessionId} />
          ))}
        </div>
      ) : null}
      <div className="kiv-question-options">
        {options.map((option, position) => (
          <button
            key={`${index}-${position}`}
            type="button"
            className="kiv-question-option"
            data-kiv-option={optionLetter(position)}
            aria-pressed={freeText && freeTextOption === position}
            disabled={disabled}
            onClick={() => choose(position)}
          >
            <span className="kiv-keycap">{optionLetter(position)}</span>
            <span>
              {option.label}
              {option.description ? <span className="kiv-muted kiv-question-description">{option.description}</span> : null}
            </span>
          </button>
        ))}
        {freeText ? (
          <label className="kiv-question-free">
            <span className="kiv-keycap">{optionLetter(options.length)}</span>
            <span className="kiv-visually-hidden">{t('thread.userInput.answerLabel')}</span>
            <textarea
              ref={box}
              value={text}
              rows={1}
              autoFocus={options.length === 0 && answerable}
              placeholder={t('thread.userInput.placeholder')}
              aria-label={t('thread.userInput.answerLabel')}
              disabled={busy || !onAnswer}
              onChange={(event) => setText(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Enter' && !event.shiftKey && !event.metaKey && !event.ctrlKey && !event.nativeEvent.isComposing) {
                  event.preventDefault();
                  if (text.trim()) void submit(text.trim());
                }
              }}
            />
          </label>
        ) : (
          <button type="button" className="kiv-question-option" data-kiv-option={optionLetter(options.length)} disabled={disabled} onClick={() => enterFreeText(null)}>
            <span className="kiv-keycap">{optionLetter(options.length)}</span>
            <span>{t('thread.userInput.other')}</span>
          </button>
        )}
      </div>
      {error ? <div className="kiv-error-text" role="alert">{t('thread.storyboard.answerError')}</div> : null}
      <div className="kiv-question-actions">
        <button type="button" className="kiv-button" disabled={busy || !onAnswer} onClick={() => void submit(SKIPPED_ANSWER)}>
          {t('thread.userInput.skip')}
        </button>
        <button type="button" className="kiv-button kiv-button-primary" disabled={busy || !onAnswer || !text.trim()} onClick={() => void submit(text.trim())}>
          {t('thread.userInput.submit')} <span className="kiv-keycap">{commandKeyCap(mac)}</span>
          <span className="kiv-keycap">↵</span>
        </button>
      </div>
    </div>
  );
}
