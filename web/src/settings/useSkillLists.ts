// The Skills tab's lists: the installed skills and the trash from the host, the Zindle
// catalogue of the configured channel, their loading on entry, focus and view changes, and
// the report of installed Zindle skills to the backend.
import { useCallback, useEffect, useState, type Dispatch, type SetStateAction } from 'react';
import { useAuth } from '../stores/auth';
import { APP_VERSION } from '../stores/buildSettings';
import { t as currentText, useT } from '../texts/t';
import { useAlive } from './blocks';
import { listLocalSkills, listTrashedSkills, syncZindle, zindleCatalog } from './skillCommands';
import {
  catalogOf,
  installedSkills,
  keptCategory,
  trashedSkills,
  zindleReport,
  zindleSwitches,
  type CatalogCategory,
  type CatalogSkill,
  type InstalledSkill,
  type TrashedSkill,
} from './skillRules';
import { failedStatus, withSettingsSessionRetry, type SettingsStatus } from './settingsCalls';
import type { TabContext } from './tabContext';

export type SkillsView = 'installed' | 'zindle';

export function useSkillLists(
  context: TabContext,
  view: SkillsView,
  setView: (view: SkillsView) => void,
  setStatus: Dispatch<SetStateAction<SettingsStatus>>,
) {
  const t = useT();
  const alive = useAlive();
  const { settings } = context;
  const accessToken = useAuth((state) => state.session?.accessToken);
  const zindle = zindleSwitches(context.remoteConfig);
  const [installed, setInstalled] = useState<InstalledSkill[]>([]);
  const [trash, setTrash] = useState<TrashedSkill[]>([]);
  const [catalog, setCatalog] = useState<{ skills: CatalogSkill[]; categories: CatalogCategory[] }>({ skills: [], categories: [] });
  const [category, setCategory] = useState('all');
  const [loadedOnce, setLoadedOnce] = useState(false);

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
    // eslint-disable-next-line react-hooks/exhaustive-deps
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
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [view, zindle.enabled, context.remoteConfigStatus.message]);

  // Reports the installed Zindle skills whenever one of them changes.
  const report = JSON.stringify(zindleReport(installed, APP_VERSION));
  useEffect(() => {
    if (!loadedOnce || !configKnown || !zindle.enabled || !accessToken) return;
    withSettingsSessionRetry(settings, t('settings.skills.syncLoginRequired'), (config) => syncZindle(config, JSON.parse(report))).catch(() => undefined);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loadedOnce, configKnown, zindle.enabled, report, settings.backendBaseUrl, settings.installationId]);

  return { zindle, installed, trash, catalog, category, setCategory, loadedOnce, loadInstalled };
}
