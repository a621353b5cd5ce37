// The SkillPanel: the enabled skills as a grid of cards; a click inserts a skill mention at
// the remembered caret.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useWorkspace, workspaceStore } from '../../contracts/workspaceStore';
import { useT } from '../../texts/t';
import { MaterialIcon } from '../../ui/MaterialIcon';
import { orderByQuery, type ComposerSkill } from './composerSkills';

const SEARCH_FOCUS_DELAY_MS = 30;

function SkillCard({ skill, onPick }: { skill: ComposerSkill; onPick(): void }) {
  const [failed, setFailed] = useState(false);
  return (
    <button type="button" className="kiv-skill-card" onClick={onPick} title={skill.description}>
      {skill.cover && !failed ? (
        <img className="kiv-skill-cover" src={skill.cover} alt="" onError={() => setFailed(true)} />
      ) : (
        <span className="kiv-skill-cover">
          <MaterialIcon name="extension" />
        </span>
      )}
      {skill.category ? <span className="kiv-skill-category">{skill.category}</span> : null}
      <span className="kiv-skill-name">{skill.displayName}</span>
    </button>
  );
}

export function SkillPanel() {
  const t = useT();
  const store = workspaceStore();
  const skills = useWorkspace((state) => state.composerSkills);
  const loaded = useWorkspace((state) => state.composerSkillsLoadedAt !== undefined);
  const [search, setSearch] = useState('');
  const input = useRef<HTMLInputElement>(null);
  const shown = useMemo(() => orderByQuery(skills, search), [skills, search]);

  useEffect(() => {
    const timer = setTimeout(() => input.current?.focus(), SEARCH_FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);

  const pick = (skill: ComposerSkill | undefined) => {
    if (skill) store.getState().insertSkill(skill);
  };
  let notice: string | null = null;
  if (!loaded && skills.length === 0) notice = t('composer.skill.loading');
  else if (shown.length === 0) notice = t(skills.length > 0 ? 'composer.skill.noMatch' : 'composer.skill.empty');

  return (
    <div className="kiv-skill-panel" role="dialog" aria-label={t('composer.skill.title')} data-kiv-skill-panel="">
      <div className="kiv-skill-panel-header">
        <div>
          <p className="kiv-skill-panel-title">{t('composer.skill.title')}</p>
          <p className="kiv-skill-panel-subtitle">{t('composer.skill.subtitle')}</p>
        </div>
        <button type="button" onClick={() => void store.getState().refreshComposerSkills()} title={t('composer.reference.refresh')} aria-label={t('composer.reference.refresh')}>
          <MaterialIcon name="refresh" />
        </button>
        <button
          type="button"
          onClick={() => {
            store.getState().setSkillPanelOpen(false);
            store.getState().setSettingsOpen(true, 'skills');
          }}
        >
          {t('composer.skill.manage')}
        </button>
      </div>
      <input
        ref={input}
        className="kiv-skill-search"
        value={search}
        placeholder={t('composer.skill.search')}
        aria-label={t('composer.skill.search')}
        onChange={(event) => setSearch(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && !event.nativeEvent.isComposing) {
            event.preventDefault();
            pick(shown[0]);
          }
        }}
      />
      {notice ? <p className="kiv-skill-notice">{notice}</p> : null}
      <div className="kiv-skill-grid">
        {shown.map((skill) => (
          <SkillCard key={skill.name} skill={skill} onPick={() => pick(skill)} />
        ))}
      </div>
    </div>
  );
}
