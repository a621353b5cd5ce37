// The one-line event cards of a turn: memory changes, skills, the locked After Effects
// context and the request understanding.
import { overlayStore } from '../stores/overlayStore';
import { useT } from '../texts/t';
import { MaterialIcon } from '../workspace/MaterialIcon';

export type MemoryAction = 'append' | 'replace' | 'delete';
export type MemoryScope = 'account' | 'project';

export function MemoryLine({ action, scope, text }: { action: MemoryAction; scope: MemoryScope; text: string }) {
  const t = useT();
  const key = `thread.memory.${action}${scope === 'account' ? 'Account' : 'Project'}`;
  return (
    <div className="kiv-event-line kiv-memory-line">
      <MaterialIcon name="bookmark" />
      <span>{t(key, { text })}</span>
    </div>
  );
}

export interface SkillEvent {
  type?: string;
  name?: string;
  displayName?: string;
  skillId?: string;
  reason?: string;
  summary?: string;
}

export function SkillLine({ event }: { event: SkillEvent }) {
  const t = useT();
  const name = event.displayName || event.name || '';
  switch (event.type) {
    case 'skill.learning_failed':
      return <div className="kiv-event-line kiv-skill-line" role="status">{t('thread.skill.learningFailed')}</div>;
    case 'skill.learned':
      return (
        <div className="kiv-event-line kiv-skill-line">
          <button type="button" className="kiv-link-button" onClick={() => overlayStore.getState().openSkill(event.skillId || event.name || name)}>
            {t('thread.skill.learned', { name })}
          </button>
          {event.summary ? <div className="kiv-skill-summary">{event.summary}</div> : null}
        </div>
      );
    case 'skill.loaded':
      return (
        <div className="kiv-event-line kiv-skill-line">
          {t('thread.skill.loaded', { name })} <span className="kiv-muted">{t('thread.skill.loadedDetail')}</span>
        </div>
      );
    default:
      return (
        <div className="kiv-event-line kiv-skill-line">
          {t('thread.skill.selected', { name })} <span className="kiv-muted">{event.reason || event.name}</span>
        </div>
      );
  }
}

export function ContextCard({ projectName, compName, selection }: { projectName?: string; compName?: string; selection?: string }) {
  const t = useT();
  return (
    <div className="kiv-event-card kiv-context-card">
      <div className="kiv-event-card-title">{t('thread.context.title')}</div>
      <dl>
        <dt>{t('thread.context.project')}</dt>
        <dd>{projectName || t('thread.context.unknown')}</dd>
        <dt>{t('thread.context.comp')}</dt>
        <dd>{compName || t('thread.context.noComp')}</dd>
        <dt>{t('thread.context.selection')}</dt>
        <dd>{selection || t('thread.context.noSelection')}</dd>
      </dl>
    </div>
  );
}

export function UnderstandingCard({ title, status, items }: { title?: string; status?: string; items: { label: string; value: string }[] }) {
  const t = useT();
  return (
    <div className="kiv-event-card kiv-understanding-card">
      <div className="kiv-event-card-title">
        {title}
        <span className="kiv-badge">{status === 'ready' ? t('thread.understanding.ready') : t('thread.understanding.checking')}</span>
      </div>
      <dl>
        {items.map((item, index) => (
          <div key={index}>
            <dt>{item.label}</dt>
            <dd>{item.value}</dd>
          </div>
        ))}
      </dl>
    </div>
  );
}
