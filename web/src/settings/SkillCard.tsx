// One skill's card in the Skills tab's grids: preview (an animated preview fades in over
// the cover while the card is hovered), category, version, title, switch, description,
// date line and the card's actions.
import type { ReactNode } from 'react';
import { useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';
import { InlineConfirm, Switch } from './blocks';

export interface SkillCardProps {
  id: string;
  title: string;
  description: string;
  cover?: string;
  animatedPreview?: string;
  category?: string;
  badge?: string;
  dateLine?: string;
  // The switch: absent when the skill is not installed.
  enabled?: boolean;
  busy: boolean;
  action?: ReactNode;
  onToggle?: () => void;
  onDelete?: () => Promise<void>;
  onDetails: () => void;
  onFolder?: () => void;
}

export function SkillCard(props: SkillCardProps) {
  const t = useT();
  const name = props.title;
  return (
    <article className="kiv-skill-card" data-skill={props.id}>
      <div className="kiv-skill-preview">
        {props.cover ? <img src={props.cover} alt={t('settings.skills.previewAlt', { name })} loading="lazy" /> : <MaterialIcon name="extension" />}
        {props.animatedPreview && <img className="kiv-skill-preview-animated" src={props.animatedPreview} alt="" loading="lazy" />}
        {props.category && <span className="kiv-skill-category">{props.category}</span>}
        {props.badge && <span className="kiv-skill-badge">{props.badge}</span>}
        {props.onDelete && (
          <span className="kiv-skill-delete">
            <InlineConfirm
              label={t('settings.skills.deleteAria', { name })}
              prompt={t('settings.skills.confirmTrash', { name })}
              danger
              disabled={props.busy}
              trigger={
                <>
                  <MaterialIcon name="delete" />
                  <span className="kiv-hidden-text">{t('settings.skills.deleteAria', { name })}</span>
                </>
              }
              onConfirm={props.onDelete}
            />
          </span>
        )}
      </div>
      <div className="kiv-skill-head">
        <h4 className="kiv-skill-title">{name}</h4>
        {props.enabled !== undefined &&
          (props.onToggle ? (
            <Switch
              label={t(props.enabled ? 'settings.skills.disableAria' : 'settings.skills.enableAria', { name })}
              checked={props.enabled}
              disabled={props.busy}
              onChange={props.onToggle}
            />
          ) : (
            <span className="kiv-skill-state" data-on={props.enabled}>
              {props.enabled ? 'on' : 'off'}
            </span>
          ))}
      </div>
      <p className="kiv-skill-description">{props.description}</p>
      <div className="kiv-skill-foot">
        <span className="kiv-skill-date">{props.dateLine}</span>
        {props.action}
        <button type="button" className="kiv-icon-button" aria-label={t('settings.skills.detailsAria', { name })} title={t('settings.skills.details')} onClick={props.onDetails}>
          <MaterialIcon name="info" />
        </button>
        {props.onFolder && (
          <button type="button" className="kiv-icon-button" aria-label={t('settings.skills.showInFolderAria', { name })} title={t('settings.skills.showInFolder')} onClick={props.onFolder}>
            <MaterialIcon name="folder_open" />
          </button>
        )}
      </div>
    </article>
  );
}
