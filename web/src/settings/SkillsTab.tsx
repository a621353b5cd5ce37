// The Skills tab: the installed skills with their switches, folders, updates and trash, and
// the Zindle catalogue of the configured channel with categories, search and installs.
import { useMemo, useState } from 'react';
import { useCountT, useT } from '../texts/t';
import { StatusLine } from './blocks';
import { CatalogGrid, InstalledGrid } from './SkillGrids';
import { SkillDetailsDialog } from './SkillDetails';
import { SkillsToolbar } from './SkillsToolbar';
import { SkillsTrash } from './SkillsTrash';
import { deleteLocalSkill, deleteTrashedSkill, emptySkillTrash } from './skillCommands';
import { filterCatalog, filterInstalled, withBuiltinNames } from './skillRules';
import { IDLE_STATUS, type SettingsStatus } from './settingsCalls';
import type { TabContext } from './tabContext';
import { useSkillActions } from './useSkillActions';
import { useSkillLists, type SkillsView } from './useSkillLists';
import './skills.css';

export function SkillsTab({ context }: { context: TabContext }) {
  const t = useT();
  const tc = useCountT();
  const [status, setStatus] = useState<SettingsStatus>({ tone: 'idle', message: t('settings.skills.idle') });
  const [search, setSearch] = useState('');
  const [view, setView] = useState<SkillsView>('installed');
  const [onlyEnabled, setOnlyEnabled] = useState(false);
  const [trashOpen, setTrashOpen] = useState(false);
  const { zindle, installed, trash, catalog, category, setCategory, loadedOnce, loadInstalled } = useSkillLists(context, view, setView, setStatus);
  const shownInstalled = useMemo(() => installed.map((skill) => withBuiltinNames(skill, t)), [installed, t]);
  const catalogEntry = (id: string) => catalog.skills.find((skill) => skill.id === id);
  const actions = useSkillActions({ context, zindleEnabled: zindle.enabled, shownInstalled, loadedOnce, catalogEntry, loadInstalled, setStatus });
  const { act } = actions;

  const installedView = filterInstalled(shownInstalled, { search, onlyEnabled, toolCountText: (count) => tc('settings.toolCount', count) });
  const catalogView = filterCatalog(catalog.skills, { search, onlyEnabled, category, installed });
  const gridActions = { busyId: actions.busyId, onlyEnabled, searching: search.trim() !== '', install: actions.install, toggle: actions.toggle, openFolder: actions.openFolder };

  return (
    <div className="kiv-skills-tab">
      <SkillsToolbar
        view={view}
        onView={setView}
        zindleEnabled={zindle.enabled}
        onHubDisabled={() => setStatus({ tone: 'error', message: t('settings.skills.hubDisabled') })}
        installedCount={installed.length}
        catalogCount={catalog.skills.length}
        search={search}
        onSearch={setSearch}
        onlyEnabled={onlyEnabled}
        onOnlyEnabled={setOnlyEnabled}
        onOpenFolder={() => void actions.openFolder()}
      />

      {view === 'zindle' && (
        <CatalogGrid
          {...gridActions}
          catalog={catalog}
          shown={catalogView}
          shownInstalled={shownInstalled}
          category={category}
          onCategory={setCategory}
          openDetails={actions.openCatalogDetails}
        />
      )}

      {view === 'installed' && (
        <InstalledGrid
          {...gridActions}
          shown={installedView}
          loadedOnce={loadedOnce}
          catalogEntry={catalogEntry}
          remove={(skill) => act(skill.id, undefined, 'settings.skills.deleteFailed', () => deleteLocalSkill(skill.id), 'settings.skills.deleteRequiresDesktop')}
          openDetails={actions.openInstalledDetails}
        />
      )}

      <StatusLine status={status.tone === 'idle' ? IDLE_STATUS : status} retry={() => void loadInstalled()} />

      {trash.length > 0 && (
        <SkillsTrash
          trash={trash}
          open={trashOpen}
          onOpen={setTrashOpen}
          onDelete={(item) => act(item.id, undefined, 'settings.skills.permanentDeleteFailed', () => deleteTrashedSkill(item.id), 'settings.skills.deleteRequiresDesktop')}
          onEmpty={() => act('', undefined, 'settings.skills.emptyTrashFailed', emptySkillTrash, 'settings.skills.deleteRequiresDesktop')}
        />
      )}

      {actions.details && <SkillDetailsDialog details={actions.details} onClose={actions.closeDetails} />}
    </div>
  );
}
