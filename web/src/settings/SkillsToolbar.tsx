// The Skills tab's toolbar: the installed/Zindle switch, the search field, the
// only-enabled filter and the button that opens the skills folder.
import { useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';
import type { SkillsView } from './useSkillLists';

interface SkillsToolbarProps {
  view: SkillsView;
  onView: (view: SkillsView) => void;
  zindleEnabled: boolean;
  onHubDisabled: () => void;
  installedCount: number;
  catalogCount: number;
  search: string;
  onSearch: (search: string) => void;
  onlyEnabled: boolean;
  onOnlyEnabled: (onlyEnabled: boolean) => void;
  onOpenFolder: () => void;
}

export function SkillsToolbar(props: SkillsToolbarProps) {
  const t = useT();
  const { view, zindleEnabled, search, onlyEnabled } = props;
  const searchLabel = view === 'zindle' ? t('settings.skills.search.hub', { count: props.catalogCount }) : t('settings.skills.search.installed');
  return (
    <div className="kiv-skills-toolbar">
      <div role="group" aria-label={t('settings.skills.source')} className="kiv-segmented">
        <button type="button" className={view === 'installed' ? 'kiv-segment kiv-segment-active' : 'kiv-segment'} aria-pressed={view === 'installed'} onClick={() => props.onView('installed')}>
          {t('settings.skills.view.installedCount', { count: props.installedCount })}
        </button>
        <button
          type="button"
          className={view === 'zindle' ? 'kiv-segment kiv-segment-active' : 'kiv-segment'}
          aria-pressed={view === 'zindle'}
          aria-disabled={!zindleEnabled}
          onClick={() => (zindleEnabled ? props.onView('zindle') : props.onHubDisabled())}
        >
          {t('settings.skills.view.hub')}
        </button>
      </div>
      <input type="search" className="kiv-skills-search" value={search} aria-label={searchLabel} placeholder={searchLabel} onChange={(event) => props.onSearch(event.target.value)} />
      <label className="kiv-skills-only-enabled">
        <input type="checkbox" checked={onlyEnabled} onChange={() => props.onOnlyEnabled(!onlyEnabled)} />
        {t('settings.skills.onlyEnabled')}
      </label>
      <button type="button" className="kiv-icon-button" aria-label={t('settings.skills.openFolder')} title={t('settings.skills.openFolder')} onClick={props.onOpenFolder}>
        <MaterialIcon name="folder_open" />
      </button>
    </div>
  );
}
