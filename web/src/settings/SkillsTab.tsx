// The Skills tab: the installed skills with their switches, folders, updates and trash, and
// the Zindle catalogue of the configured channel with categories, search and installs.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useAuth } from '../stores/auth';
import { APP_VERSION } from '../stores/buildSettings';
import { overlayStore, useOverlay } from '../stores/overlayStore';
import { t as currentText, useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';
import { EmptyState, InlineConfirm, StatusLine, useAlive } from './blocks';
import { Segmented } from '../ui/Segmented';
import { SkillCard } from './SkillCard';
import { SkillDetailsDialog, type SkillDetailsState } from './SkillDetails';
import { hoverPreview, loadSkillDetails, localCatalogEntry, previewImages, previewImageUrls, skillDate } from './skillDetailsRules';
import {
  deleteLocalSkill,
  deleteTrashedSkill,
  emptySkillTrash,
  installZindleSkill,
  listLocalSkills,
  listTrashedSkills,
  openSkillFolder,
  setSkillEnabled,
  syncZindle,
  zindleCatalog,
  zindleVersions,
} from './skillCommands';
import {
  catalogCover,
  catalogDate,
  catalogOf,
  filterCatalog,
  filterInstalled,
  installChoice,
  installedSkills,
  keptCategory,
  skillName,
  trashedSkills,
  updateAvailable,
  versionBadge,
  versionsOf,
  withBuiltinNames,
  zindleReport,
  zindleSwitches,
  type CatalogCategory,
  type CatalogSkill,
  type InstalledSkill,
  type TrashedSkill,
} from './skillRules';
import { failedStatus, IDLE_STATUS, withSettingsSessionRetry, type SettingsStatus } from './settingsCalls';
import type { TabContext } from './tabContext';
import './skills.css';

type SkillsView = 'installed' | 'zindle';

// Zindle offered no version an install may take; shown as its own sentence.
class NoInstallableVersion extends Error {}

const text = (value: unknown) => (typeof value === 'string' && value.trim() !== '' ? value : undefined);

export function SkillsTab({ context }: { context: TabContext }) {
  const t = useT();
  const alive = useAlive();
  const { settings } = context;
  const accessToken = useAuth((state) => state.session?.accessToken);
  const zindle = zindleSwitches(context.remoteConfig);
  const [status, setStatus] = useState<SettingsStatus>({ tone: 'idle', message: t('settings.skills.idle') });
  const [installed, setInstalled] = useState<InstalledSkill[]>([]);
  const [trash, setTrash] = useState<TrashedSkill[]>([]);
  const [catalog, setCatalog] = useState<{ skills: CatalogSkill[]; categories: CatalogCategory[] }>({ skills: [], categories: [] });
  const [category, setCategory] = useState('all');
  const [search, setSearch] = useState('');
  const [view, setView] = useState<SkillsView>('installed');
  const [onlyEnabled, setOnlyEnabled] = useState(false);
  const [trashOpen, setTrashOpen] = useState(false);
  const [busyId, setBusyId] = useState<string>();
  const [loadedOnce, setLoadedOnce] = useState(false);
  const [details, setDetails] = useState<SkillDetailsState>();
  const detailsSequence = useRef(0);
  const skillToOpen = useOverlay((state) => state.skillToOpen);

  const shownInstalled = useMemo(() => installed.map((skill) => withBuiltinNames(skill, t)), [installed, t]);
  const catalogEntry = (id: string) => catalog.skills.find((skill) => skill.id === id);

  const loadInstalled = useCallback(
    async (silent = false) => {
      if (!silent) setStatus({ tone: 'checking', message: currentText('settings.skills.loadingLocal') });
      try {
        const local = await listLocalSkills();
        if (local === undefined) throw new Error(currentText('settings.skills.localRequiresDesktop'));
        const trashed = await listTrashedSkills();
        if (!alive()) return;
        setInstalled(installedSkills(local));
        setTrash(trashedSkills(trashed));
        setLoadedOnce(true);
        if (!silent) setStatus({ tone: 'idle', message: currentText('settings.skills.idle') });
      } catch (error) {
        if (silent || !alive()) return;
        setInstalled([]);
        setStatus(failedStatus('settings.skills.localFailed', error, () => void loadInstalled()));
      }
    },
    [alive],
  );

  const loadCatalog = useCallback(
    async (silent: boolean) => {
      if (!zindle.enabled) {
        setCatalog({ skills: [], categories: [] });
        if (!silent) setStatus({ tone: 'error', message: currentText('settings.skills.hubDisabled'), detail: context.remoteConfigStatus.message });
        return;
      }
      if (!silent) setStatus({ tone: 'checking', message: currentText('settings.skills.hubLoading') });
      try {
        const reply = await withSettingsSessionRetry(settings, currentText('settings.skills.hubLoginRequired'), (config) => zindleCatalog(config, zindle.channel));
        if (reply === undefined) throw new Error(currentText('settings.skills.hubRequiresDesktop'));
        if (!alive()) return;
        const next = catalogOf(reply);
        setCatalog(next);
        setCategory((chosen) => keptCategory(chosen, next.skills));
        if (!silent) setStatus({ tone: 'idle', message: currentText('settings.skills.idle') });
      } catch (error) {
        if (!alive()) return;
        setCatalog({ skills: [], categories: [] });
        setCategory('all');
        if (!silent) setStatus(failedStatus('settings.skills.hubFailed', error));
      }
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [zindle.enabled, zindle.channel, settings.backendBaseUrl, settings.installationId, alive],
  );

  useEffect(() => {
    void loadInstalled();
    const onFocus = () => void loadInstalled(true);
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [loadInstalled]);

  // The remote configuration decides whether Zindle is on; nothing asks Zindle before it is known.
  const configKnown = context.remoteConfigStatus.tone !== 'checking';
  useEffect(() => {
    if (configKnown && zindle.enabled) void loadCatalog(view !== 'zindle');
    // The catalogue loads silently on entry and visibly on entering its view.
  }, [loadCatalog, view, zindle.enabled, configKnown]);

  useEffect(() => {
    if (view === 'zindle' && !zindle.enabled) {
      setView('installed');
      setStatus({ tone: 'error', message: currentText('settings.skills.hubDisabled'), detail: context.remoteConfigStatus.message });
    }
  }, [view, zindle.enabled, context.remoteConfigStatus.message]);

  // Reports the installed Zindle skills whenever one of them changes.
  const report = JSON.stringify(zindleReport(installed, APP_VERSION));
  useEffect(() => {
    if (!loadedOnce || !configKnown || !zindle.enabled || !accessToken) return;
    withSettingsSessionRetry(settings, t('settings.skills.syncLoginRequired'), (config) => syncZindle(config, JSON.parse(report))).catch(() => undefined);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loadedOnce, configKnown, zindle.enabled, report, settings.backendBaseUrl, settings.installationId]);

  // Runs one action on a skill with the busy mark, then reloads the installed list.
  const act = async (id: string, busyMessage: string | undefined, failedKey: string, call: () => Promise<unknown>, needsHostKey: string) => {
    setBusyId(id);
    if (busyMessage) setStatus({ tone: 'checking', message: busyMessage });
    try {
      if ((await call()) === undefined) throw new Error(t(needsHostKey));
      await loadInstalled(true);
      if (alive()) setStatus({ tone: 'idle', message: t('settings.skills.idle') });
    } catch (error) {
      if (alive()) setStatus(error instanceof NoInstallableVersion ? { tone: 'error', message: error.message } : failedStatus(failedKey, error));
    } finally {
      if (alive()) setBusyId(undefined);
    }
  };

  const install = (entry: CatalogSkill) => {
    if (!zindle.enabled) {
      setStatus({ tone: 'error', message: t('settings.skills.installDisabled') });
      return;
    }
    const name = text(entry.title) ?? entry.id;
    void act(
      entry.id,
      t('settings.skills.installingNamed', { name }),
      'settings.skills.installFailed',
      () =>
        withSettingsSessionRetry(settings, t('settings.skills.installLoginRequired'), async (config) => {
          const choice = installChoice(versionsOf(await zindleVersions(config, entry.id)), entry);
          if (choice === undefined) throw new NoInstallableVersion(t('settings.skills.noInstallableVersion'));
          return installZindleSkill(config, { skillId: entry.id, ...choice });
        }),
      'settings.skills.installRequiresDesktop',
    );
  };

  const toggle = (skill: InstalledSkill) =>
    void act(
      skill.id,
      t(skill.enabled ? 'settings.skills.disabling' : 'settings.skills.enabling', { name: skillName(skill) }),
      'settings.skills.toggleFailed',
      () =>
        withSettingsSessionRetry(settings, t('settings.skills.toggleLoginRequired'), (config) =>
          setSkillEnabled(config, { skillId: skill.id, enabled: !skill.enabled, version: text(skill.version) ?? APP_VERSION, source: skill.source }),
        ),
      'settings.skills.toggleRequiresDesktop',
    );

  const openFolder = async (id?: string) => {
    try {
      await openSkillFolder(id);
    } catch (error) {
      setStatus(failedStatus('settings.skills.folderFailed', error));
    }
  };

  const openDetails = (state: SkillDetailsState, id: string, preferred: string | undefined) => {
    detailsSequence.current += 1;
    const mine = detailsSequence.current;
    setDetails(state);
    if (!state.loading) return;
    withSettingsSessionRetry(settings, t('settings.skills.detailsLoginRequired'), (config) => loadSkillDetails(config, id, preferred))
      .then((loaded) => {
        if (loaded === undefined) throw new Error(t('settings.skills.detailsRequiresDesktop'));
        if (mine === detailsSequence.current) setDetails((current) => current && { ...current, ...loaded, skill: loaded.detail ?? current.skill, loading: false });
      })
      .catch((error: unknown) => {
        if (mine === detailsSequence.current) setDetails((current) => current && { ...current, loading: false, error });
      });
  };

  const openCatalogDetails = (entry: CatalogSkill) => {
    if (!zindle.enabled) {
      setStatus({ tone: 'error', message: t('settings.skills.detailsDisabled') });
      return;
    }
    openDetails({ skill: entry, local: shownInstalled.find((skill) => skill.id === entry.id), versions: [], loading: true }, entry.id, text(entry.latestVersion));
  };

  const openInstalledDetails = (skill: InstalledSkill) => {
    if (skill.source !== 'zindle' || !zindle.enabled) {
      openDetails({ skill: localCatalogEntry(skill), local: skill, versions: [], loading: false }, skill.id, undefined);
      return;
    }
    openDetails({ skill: catalogEntry(skill.id) ?? localCatalogEntry(skill), local: skill, versions: [], loading: true }, skill.id, text(skill.version));
  };

  // A skill the composer asked to show: its details once the list has loaded.
  useEffect(() => {
    if (!skillToOpen || !loadedOnce) return;
    const skill = shownInstalled.find((item) => item.name === skillToOpen);
    if (skill) openDetails({ skill: localCatalogEntry(skill), local: skill, versions: [], loading: false }, skill.id, undefined);
    else setStatus({ tone: 'error', message: t('settings.skills.empty.noLocal') });
    overlayStore.getState().openSkill(null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [skillToOpen, loadedOnce]);

  const dateText = (value: string | undefined) => (value === undefined ? undefined : t('settings.date.updated', { date: skillDate(value) }));
  const installedView = filterInstalled(shownInstalled, { search, onlyEnabled, toolCountText: (count) => t('settings.toolCount', { count }) });
  const catalogView = filterCatalog(catalog.skills, { search, onlyEnabled, category, installed });
  const searching = search.trim() !== '';

  return (
    <div className="kiv-skills-tab">
      <div className="kiv-skills-toolbar">
        <div role="group" aria-label={t('settings.skills.source')} className="kiv-segmented">
          <button type="button" className={view === 'installed' ? 'kiv-segment kiv-segment-active' : 'kiv-segment'} aria-pressed={view === 'installed'} onClick={() => setView('installed')}>
            {t('settings.skills.view.installedCount', { count: installed.length })}
          </button>
          <button
            type="button"
            className={view === 'zindle' ? 'kiv-segment kiv-segment-active' : 'kiv-segment'}
            aria-pressed={view === 'zindle'}
            aria-disabled={!zindle.enabled}
            onClick={() => (zindle.enabled ? setView('zindle') : setStatus({ tone: 'error', message: t('settings.skills.hubDisabled') }))}
          >
            {t('settings.skills.view.hub')}
          </button>
        </div>
        <input
          type="search"
          className="kiv-skills-search"
          value={search}
          aria-label={view === 'zindle' ? t('settings.skills.search.hub', { count: catalog.skills.length }) : t('settings.skills.search.installed')}
          placeholder={view === 'zindle' ? t('settings.skills.search.hub', { count: catalog.skills.length }) : t('settings.skills.search.installed')}
          onChange={(event) => setSearch(event.target.value)}
        />
        <label className="kiv-skills-only-enabled">
          <input type="checkbox" checked={onlyEnabled} onChange={() => setOnlyEnabled(!onlyEnabled)} />
          {t('settings.skills.onlyEnabled')}
        </label>
        <button type="button" className="kiv-icon-button" aria-label={t('settings.skills.openFolder')} title={t('settings.skills.openFolder')} onClick={() => void openFolder()}>
          <MaterialIcon name="folder_open" />
        </button>
      </div>

      {view === 'zindle' && (
        <>
          <Segmented
            label={t('settings.skills.view.hub')}
            value={category}
            onChange={setCategory}
            options={[
              { value: 'all', label: `${t('settings.skills.categoryAll')} (${catalog.skills.length})` },
              ...catalog.categories.map((item) => ({
                value: item.id,
                label: `${text(item.title) ?? item.id}${typeof item.count === 'number' ? ` (${item.count})` : ''}`,
              })),
            ]}
          />
          <div className="kiv-skills-grid" data-view="zindle">
            {catalogView.map((entry) => {
              const local = shownInstalled.find((skill) => skill.id === entry.id);
              const title = local ? skillName(local) : text(entry.slug) ?? entry.id;
              const cover = catalogCover(entry) ?? previewImageUrls(entry)[0];
              return (
                <SkillCard
                  key={entry.id}
                  id={entry.id}
                  title={title}
                  description={text(entry.description) ?? t('settings.skills.officialFallback')}
                  cover={cover}
                  animatedPreview={hoverPreview(previewImages(entry), cover)}
                  category={text(entry.category)}
                  badge={versionBadge(entry.latestVersion)}
                  dateLine={dateText(catalogDate(entry))}
                  enabled={local?.enabled}
                  busy={busyId === entry.id}
                  onToggle={local ? () => toggle(local) : undefined}
                  onDetails={() => openCatalogDetails(entry)}
                  onFolder={local ? () => void openFolder(local.id) : undefined}
                  action={
                    local ? undefined : (
                      <button type="button" className="kiv-primary" disabled={busyId !== undefined} onClick={() => install(entry)}>
                        {t(busyId === entry.id ? 'settings.skills.installing' : 'settings.skills.install')}
                      </button>
                    )
                  }
                />
              );
            })}
          </div>
          {catalogView.length === 0 && (
            <EmptyState
              icon="cloud_off"
              title={t(onlyEnabled ? 'settings.skills.empty.noEnabled' : 'settings.skills.empty.hubTitle')}
              detail={t(searching ? 'settings.skills.empty.hubNoMatch' : onlyEnabled ? 'settings.skills.empty.enableHint' : 'settings.skills.empty.hubSignIn')}
            />
          )}
        </>
      )}

      {view === 'installed' && (
        <>
          <div className="kiv-skills-grid" data-view="installed">
            {installedView.map((skill) => {
              const entry = catalogEntry(skill.id);
              const update = updateAvailable(skill, entry);
              const cover = text(skill.previewCover) ?? (skill.source === 'zindle' ? catalogCover(entry) : undefined);
              return (
                <SkillCard
                  key={skill.id}
                  id={skill.id}
                  title={skillName(skill)}
                  description={text(skill.summary) ?? text(skill.description) ?? ''}
                  cover={cover}
                  animatedPreview={hoverPreview(previewImages(entry, skill), cover)}
                  category={text(skill.category)}
                  badge={versionBadge(skill.version)}
                  dateLine={dateText(catalogDate(entry) ?? text(skill.updatedAt)) ?? (text(skill.version) ? t('settings.skills.versionLabel', { version: skill.version }) : undefined)}
                  enabled={skill.enabled}
                  busy={busyId === skill.id}
                  onToggle={() => toggle(skill)}
                  onDelete={
                    skill.source === 'zindle' || skill.source === 'local'
                      ? () => act(skill.id, undefined, 'settings.skills.deleteFailed', () => deleteLocalSkill(skill.id), 'settings.skills.deleteRequiresDesktop')
                      : undefined
                  }
                  onDetails={() => openInstalledDetails(skill)}
                  onFolder={() => void openFolder(skill.id)}
                  action={
                    update && entry ? (
                      <button type="button" className="kiv-primary" disabled={busyId !== undefined} onClick={() => install(entry)}>
                        {t(busyId === skill.id ? 'settings.skills.updating' : 'settings.skills.update')}
                      </button>
                    ) : undefined
                  }
                />
              );
            })}
          </div>
          {loadedOnce && installedView.length === 0 && (
            <EmptyState
              icon="extension_off"
              title={t(onlyEnabled ? 'settings.skills.empty.noEnabled' : 'settings.skills.empty.noLocal')}
              detail={t(searching ? 'settings.skills.empty.localNoMatch' : onlyEnabled ? 'settings.skills.empty.enableHint' : 'settings.skills.empty.noFake')}
            />
          )}
        </>
      )}

      <StatusLine status={status.tone === 'idle' ? IDLE_STATUS : status} retry={() => void loadInstalled()} />

      {trash.length > 0 && (
        <div className="kiv-skills-trash">
          <span>
            {t('settings.skills.trash.count', { count: trash.length })} ·
          </span>
          <button type="button" className="kiv-link-button" onClick={() => setTrashOpen(!trashOpen)}>
            {t(trashOpen ? 'settings.skills.trash.hide' : 'settings.skills.trash.view')}
          </button>
          {trashOpen && (
            <div className="kiv-skills-trash-list">
              {trash.map((item) => {
                const name = text(item.displayName) ?? item.id;
                return (
                  <div key={item.id} className="kiv-skills-trash-row">
                    <span>{name}</span>
                    <span className="kiv-skill-date">{item.deletedAt ? t('settings.skills.trash.deletedAt', { date: skillDate(item.deletedAt) }) : ''}</span>
                    <InlineConfirm
                      label={t('settings.skills.trash.deleteAria', { name })}
                      prompt={t('settings.skills.confirmPermanentDelete', { name })}
                      danger
                      onConfirm={() => act(item.id, undefined, 'settings.skills.permanentDeleteFailed', () => deleteTrashedSkill(item.id), 'settings.skills.deleteRequiresDesktop')}
                    />
                  </div>
                );
              })}
              <InlineConfirm
                label={t('settings.skills.emptyTrash')}
                prompt={t('settings.skills.confirmEmptyTrash')}
                danger
                onConfirm={() => act('', undefined, 'settings.skills.emptyTrashFailed', emptySkillTrash, 'settings.skills.deleteRequiresDesktop')}
              />
            </div>
          )}
        </div>
      )}

      {details && <SkillDetailsDialog details={details} onClose={() => { detailsSequence.current += 1; setDetails(undefined); }} />}
    </div>
  );
}
