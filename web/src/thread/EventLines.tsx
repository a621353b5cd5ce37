// The one-line event cards of a turn: memory changes, skills, the locked After Effects
// context and the request understanding.
import type { ConversationEvent } from '../engine/conversationEvents';
import { overlayStore } from '../stores/overlayStore';
import { useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';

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

// A skill event: learned and learning failed carry the engine's shapes; selected and loaded
// events carry the skill's name (and the reason it was selected).
export function SkillLine({ event }: { event: ConversationEvent }) {
  const t = useT();
  const fields: Record<string, unknown> = event;
  const skill = (typeof fields.skill === 'object' && fields.skill !== null ? fields.skill : fields) as Record<string, unknown>;
  const text = (value: unknown) => (typeof value === 'string' ? value : '');
  const name = text(skill.displayName) || text(skill.name);
  switch (event.type) {
    case 'skill.learning-failed':
      return (
        <div className="kiv-event-line kiv-skill-line" role="status">
          {t('thread.skill.learningFailed')}
        </div>
      );
    case 'skill.learned':
      return (
        <div className="kiv-event-line kiv-skill-line">
          <button type="button" className="kiv-link-button" onClick={() => overlayStore.getState().openSkill(text(skill.skillId) || text(skill.name) || name)}>
            {t('thread.skill.learned', { name })}
          </button>
          {text(skill.summary) ? <div className="kiv-skill-summary">{text(skill.summary)}</div> : null}
        </div>
      );
  }
  if ((event.type as string) === 'skill.loaded') {
    return (
      <div className="kiv-event-line kiv-skill-line">
        {t('thread.skill.loaded', { name })} <span className="kiv-muted">{t('thread.skill.loadedDetail')}</span>
      </div>
    );
  }
  return (
    <div className="kiv-event-line kiv-skill-line">
      {t('thread.skill.selected', { name })} <span className="kiv-muted">{text(fields.reason) || text(skill.name)}</span>
    </div>
  );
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
