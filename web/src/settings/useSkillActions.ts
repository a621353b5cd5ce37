// What the Skills tab does to one skill: install or update from Zindle, switch on or off,
// delete, open its folder, and open its details (also when the composer asks for one).
import { useEffect, useRef, useState, type Dispatch, type SetStateAction } from 'react';
import { APP_VERSION } from '../stores/buildSettings';
import { overlayStore, useOverlay } from '../stores/overlayStore';
import { useT } from '../texts/t';
import { useAlive } from './blocks';
import type { SkillDetailsState } from './SkillDetails';
import { loadSkillDetails, localCatalogEntry } from './skillDetailsRules';
import { installZindleSkill, openSkillFolder, setSkillEnabled, zindleVersions } from './skillCommands';
import { filledText as text, installChoice, skillName, versionsOf, type CatalogSkill, type InstalledSkill } from './skillRules';
import { failedStatus, withSettingsSessionRetry, type SettingsStatus } from './settingsCalls';
import type { TabContext } from './tabContext';

// Zindle offered no version an install may take; shown as its own sentence.
class NoInstallableVersion extends Error {}

interface SkillActionsInput {
  context: TabContext;
  zindleEnabled: boolean;
  shownInstalled: InstalledSkill[];
  loadedOnce: boolean;
  catalogEntry: (id: string) => CatalogSkill | undefined;
  loadInstalled: (silent?: boolean) => Promise<void>;
  setStatus: Dispatch<SetStateAction<SettingsStatus>>;
}

export function useSkillActions({ context, zindleEnabled, shownInstalled, loadedOnce, catalogEntry, loadInstalled, setStatus }: SkillActionsInput) {
  const t = useT();
  const alive = useAlive();
  const { settings } = context;
  const [busyId, setBusyId] = useState<string>();
  const [details, setDetails] = useState<SkillDetailsState>();
  const detailsSequence = useRef(0);
  const skillToOpen = useOverlay((state) => state.skillToOpen);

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
    if (!zindleEnabled) {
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
    if (!zindleEnabled) {
      setStatus({ tone: 'error', message: t('settings.skills.detailsDisabled') });
      return;
    }
    openDetails({ skill: entry, local: shownInstalled.find((skill) => skill.id === entry.id), versions: [], loading: true }, entry.id, text(entry.latestVersion));
  };

  const openInstalledDetails = (skill: InstalledSkill) => {
    if (skill.source !== 'zindle' || !zindleEnabled) {
      openDetails({ skill: localCatalogEntry(skill), local: skill, versions: [], loading: false }, skill.id, undefined);
      return;
    }
    openDetails({ skill: catalogEntry(skill.id) ?? localCatalogEntry(skill), local: skill, versions: [], loading: true }, skill.id, text(skill.version));
  };

  const closeDetails = () => {
    detailsSequence.current += 1;
    setDetails(undefined);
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

  return { busyId, act, install, toggle, openFolder, details, openCatalogDetails, openInstalledDetails, closeDetails };
}
