// The Skills tab's trash: its count, and when opened each deleted skill with its permanent
// delete, and emptying the whole trash.
import { useT } from '../texts/t';
import { InlineConfirm } from './blocks';
import { skillDate } from './skillDetailsRules';
import { filledText as text, type TrashedSkill } from './skillRules';

interface SkillsTrashProps {
  trash: TrashedSkill[];
  open: boolean;
  onOpen: (open: boolean) => void;
  onDelete: (item: TrashedSkill) => Promise<unknown>;
  onEmpty: () => Promise<unknown>;
}

export function SkillsTrash({ trash, open, onOpen, onDelete, onEmpty }: SkillsTrashProps) {
  const t = useT();
  return (
    <div className="kiv-skills-trash">
      <span>
        {t('settings.skills.trash.count', { count: trash.length })} ·
      </span>
      <button type="button" className="kiv-link-button" onClick={() => onOpen(!open)}>
        {t(open ? 'settings.skills.trash.hide' : 'settings.skills.trash.view')}
      </button>
      {open && (
        <div className="kiv-skills-trash-list">
          {trash.map((item) => {
            const name = text(item.displayName) ?? item.id;
            return (
              <div key={item.id} className="kiv-skills-trash-row">
                <span>{name}</span>
                <span className="kiv-skill-date">{item.deletedAt ? t('settings.skills.trash.deletedAt', { date: skillDate(item.deletedAt) }) : ''}</span>
                <InlineConfirm label={t('settings.skills.trash.deleteAria', { name })} prompt={t('settings.skills.confirmPermanentDelete', { name })} danger onConfirm={() => onDelete(item)} />
              </div>
            );
          })}
          <InlineConfirm label={t('settings.skills.emptyTrash')} prompt={t('settings.skills.confirmEmptyTrash')} danger onConfirm={onEmpty} />
        </div>
      )}
    </div>
  );
}
