// The messages queued in the shown conversation while a turn runs, each with steer, edit
// and delete.
import type { SkillToken } from '../../stores/composerDraft';
import { isObject } from '../../stores/values';
import { useT } from '../../texts/t';
import { asAttachments } from '../attachments/attachmentRecord';
import type { QueuedMessage } from './composerQueue';

export interface QueueListProps {
  messages: readonly QueuedMessage[];
  otherRunning: boolean;
  canSteer: boolean;
  onSteer(id: string): void;
  onEdit(id: string): void;
  onDelete(id: string): void;
}

function chipLabels(message: QueuedMessage): string[] {
  return [
    ...asAttachments(message.attachments).map((item) => item.name),
    ...message.selectedReferences.map((reference) => (isObject(reference) && typeof reference.label === 'string' ? reference.label : '')),
    ...message.selectedSkills.map((skill: SkillToken) => skill.displayName),
  ].filter((label) => label !== '');
}

export function QueueList({ messages, otherRunning, canSteer, onSteer, onEdit, onDelete }: QueueListProps) {
  const t = useT();
  if (messages.length === 0) return null;
  return (
    <section className="kiv-queue" aria-label={t('composer.queue.queued')}>
      <header className="kiv-queue-header">
        <span>
          {t('composer.queue.queued')} · {messages.length}
        </span>
        <span className="kiv-queue-hint">{t(otherRunning ? 'composer.otherConversationRunning' : 'composer.queue.hint')}</span>
      </header>
      <ul>
        {messages.map((message) => (
          <li key={message.id} className="kiv-queue-row" data-queued-id={message.id}>
            <span className="kiv-queue-text" title={message.draft}>
              {message.draft}
            </span>
            {chipLabels(message).map((label, index) => (
              <span key={index} className="kiv-queue-chip">
                {label}
              </span>
            ))}
            <span className="kiv-queue-actions">
              <button type="button" disabled={!canSteer} onClick={() => onSteer(message.id)}>
                {t('composer.queue.steer')}
              </button>
              <button type="button" onClick={() => onEdit(message.id)}>
                {t('composer.queue.edit')}
              </button>
              <button type="button" onClick={() => onDelete(message.id)}>
                {t('composer.queue.delete')}
              </button>
            </span>
          </li>
        ))}
      </ul>
    </section>
  );
}
