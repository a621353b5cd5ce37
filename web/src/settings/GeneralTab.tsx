// The General tab: interface, conversations, image generation, shortcuts, project files,
// the attachment cache, the onboarding and the About section.
import { useCallback, useEffect, useRef, useState } from 'react';
import { clearAttachmentCache } from '../bridge/commands';
import { openExternal } from '../bridge/openExternal';
import { APP_VERSION } from '../stores/buildSettings';
import { useAuth } from '../stores/auth';
import { overlayStore } from '../stores/overlayStore';
import { workspaceStore } from '../contracts/workspaceStore';
import { useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';
import { ATTACHMENT_CACHE_CLEARED_EVENT, attachmentIdsToKeep } from '../composer/attachments/attachmentKeep';
import { Group, Row, StatusLine, SwitchRow, useAlive } from './blocks';
import { useMacKeys } from '../thread/macKeys';
import { KeyCaps } from '../ui/KeyCaps';
import { Segmented } from '../ui/Segmented';
import type { TabContext } from './tabContext';
import { Dialog } from '../thread/Dialog';
import { LanguageChoice, ThemeChoice } from '../ui/PreferenceChoices';
import {
  attachmentCacheStats,
  imageLibrarySettings,
  readProjectFilesEnabled,
  setProjectFilesEnabled,
  type CacheStats,
  type ImageLibrarySettings,
} from './generalCommands';
import { aboutStatus, formatCacheSize, releaseCheckEnabled, updateButton } from './generalRules';
import { withSettingsSessionRetry } from './settingsCalls';
import { updateActions, type UpdateStatus } from './updatePort';

export const FFMPEG_SOURCE_URL = 'https://ffmpeg.org/releases/ffmpeg-7.1.3.tar.xz';
const LIBRARY_SIGN_IN = 'Sign in to Kiv';

function ConversationGroup({ context }: { context: TabContext }) {
  const t = useT();
  const { settings, updateSettings } = context;
  const autoApprove = settings.planAutoApproveSeconds > 0;
  return (
    <Group title={t('settings.general.conversations')}>
      <SwitchRow
        name={t('settings.general.autoName')}
        description={t('settings.general.autoNameHelp')}
        checked={settings.autoRenameSessions}
        onChange={() => updateSettings({ autoRenameSessions: !settings.autoRenameSessions })}
      />
      <SwitchRow
        name={t('plan.autoApprove.title')}
        description={t('settings.general.autoApproveHelp')}
        checked={autoApprove}
        onChange={() => updateSettings({ planAutoApproveSeconds: autoApprove ? 0 : 6 })}
      />
      {autoApprove && (
        <Row name={t('settings.general.countdown')} className="kiv-settings-row-indented">
          <Segmented<3 | 6 | 10>
            label={t('plan.autoApprove.seconds')}
            value={settings.planAutoApproveSeconds as 3 | 6 | 10}
            options={([3, 6, 10] as const).map((seconds) => ({ value: seconds, label: t('settings.general.seconds', { seconds }) }))}
            onChange={(seconds) => updateSettings({ planAutoApproveSeconds: seconds })}
          />
        </Row>
      )}
    </Group>
  );
}

function ImageGroup({ context }: { context: TabContext }) {
  const t = useT();
  const { settings, updateSettings } = context;
  const userId = useAuth((state) => (state.user ?? state.session?.user)?.id);
  const [library, setLibrary] = useState<ImageLibrarySettings>();
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState(false);
  const generation = useRef(0);
  const alive = useAlive();

  const load = useCallback(() => {
    const mine = ++generation.current;
    setLibrary(undefined);
    setFailed(false);
    withSettingsSessionRetry(settings, LIBRARY_SIGN_IN, (config) => imageLibrarySettings(config))
      .then((reply) => {
        if (!alive() || mine !== generation.current) return;
        if (reply) setLibrary(reply);
        else setFailed(true);
      })
      .catch(() => alive() && mine === generation.current && setFailed(true));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [userId, settings.backendBaseUrl, settings.installationId]);
  useEffect(load, [load]);

  const save = (next: ImageLibrarySettings) => {
    const mine = generation.current;
    setSaving(true);
    setFailed(false);
    withSettingsSessionRetry(settings, LIBRARY_SIGN_IN, (config) => imageLibrarySettings(config, next))
      .then((reply) => {
        if (!alive() || mine !== generation.current) return;
        if (reply) setLibrary(reply);
        else setFailed(true);
      })
      .catch(() => alive() && mine === generation.current && setFailed(true))
      .finally(() => alive() && setSaving(false));
  };

  const locked = library === undefined || saving;
  return (
    <Group title={t('settings.images.title')}>
      <SwitchRow
        name={t('settings.images.preferReuse')}
        description={t('settings.images.preferReuseHint')}
        checked={settings.imageReuseEnabled !== false}
        onChange={() => updateSettings({ imageReuseEnabled: settings.imageReuseEnabled === false })}
      />
      <SwitchRow
        name={t('settings.images.contribute')}
        description={t('settings.images.contributeHint')}
        checked={library?.contribute ?? true}
        disabled={locked}
        onChange={() => library && save({ ...library, contribute: !library.contribute })}
      />
      <SwitchRow
        name={t('settings.images.shared')}
        description={t('settings.images.sharedHint')}
        checked={library?.scope !== 'workspace'}
        disabled={locked}
        onChange={() => library && save({ ...library, scope: library.scope === 'workspace' ? 'shared' : 'workspace' })}
        error={
          failed ? (
            <div className="kiv-settings-inline-error">
              <span role="alert">{t('settings.images.failed')}</span>
              <button type="button" disabled={saving} onClick={load}>
                {t('settings.images.retry')}
              </button>
            </div>
          ) : undefined
        }
      />
    </Group>
  );
}

function ProjectFilesGroup() {
  const t = useT();
  const [enabled, setEnabled] = useState(true);
  const [loaded, setLoaded] = useState(false);
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState(false);
  const alive = useAlive();
  const load = useCallback(() => {
    setFailed(false);
    readProjectFilesEnabled()
      .then((value) => {
        if (!alive()) return;
        setEnabled(value);
        setLoaded(true);
      })
      .catch(() => alive() && setFailed(true));
  }, [alive]);
  useEffect(load, [load]);
  const toggle = () => {
    setSaving(true);
    setFailed(false);
    setProjectFilesEnabled(!enabled)
      .then((value) => alive() && setEnabled(value))
      .catch(() => alive() && setFailed(true))
      .finally(() => alive() && setSaving(false));
  };
  return (
    <Group title={t('settings.general.projectFiles')}>
      <SwitchRow
        name={t('settings.files.title')}
        description={t('settings.files.description')}
        checked={enabled}
        disabled={!loaded || saving}
        onChange={toggle}
        error={failed ? <StatusLine status={{ tone: 'error', message: t('settings.files.failed') }} retry={loaded ? toggle : load} /> : undefined}
      />
    </Group>
  );
}

function StorageGroup() {
  const t = useT();
  const [stats, setStats] = useState<CacheStats>();
  const [failed, setFailed] = useState(false);
  const [clearing, setClearing] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [clearFailed, setClearFailed] = useState(false);
  const alive = useAlive();
  const loadStats = useCallback(async () => {
    try {
      const next = await attachmentCacheStats();
      if (alive()) {
        setStats(next);
        setFailed(false);
      }
    } catch {
      if (alive()) setFailed(true);
    }
  }, [alive]);
  useEffect(() => void loadStats(), [loadStats]);

  const clear = async () => {
    setClearing(true);
    setClearFailed(false);
    try {
      await clearAttachmentCache(attachmentIdsToKeep(workspaceStore().getState()));
      window.dispatchEvent(new CustomEvent(ATTACHMENT_CACHE_CLEARED_EVENT));
      if (alive()) setConfirming(false);
    } catch {
      window.dispatchEvent(new CustomEvent(ATTACHMENT_CACHE_CLEARED_EVENT));
      if (alive()) setClearFailed(true);
    }
    await loadStats();
    if (alive()) setClearing(false);
  };

  return (
    <Group title={t('settings.attachments.storage')}>
      <Row
        name={t('settings.attachments.title')}
        description={stats ? t('settings.attachments.size', { size: formatCacheSize(stats.sizeBytes), count: stats.fileCount }) : undefined}
        error={failed ? <StatusLine status={{ tone: 'error', message: t('settings.attachments.failed') }} retry={() => void loadStats()} /> : undefined}
      >
        <button type="button" disabled={!stats || clearing || stats.fileCount === 0} onClick={() => setConfirming(true)}>
          {t('settings.attachments.clear')}
        </button>
      </Row>
      {confirming && (
        <Dialog labelledBy="kiv-attachments-confirm-title" className="kiv-confirm-modal" onClose={clearing ? undefined : () => setConfirming(false)}>
          <h3 id="kiv-attachments-confirm-title">{t('settings.attachments.confirmTitle')}</h3>
          <p>{t('settings.attachments.confirmHint')}</p>
          {clearFailed && <p role="alert" className="kiv-settings-error-text">{t('settings.attachments.failed')}</p>}
          <div className="kiv-confirm-buttons">
            <button type="button" disabled={clearing} onClick={() => setConfirming(false)}>
              {t('common.cancel')}
            </button>
            <button type="button" className="kiv-danger" disabled={clearing} onClick={() => void clear()}>
              {t('settings.attachments.clear')}
            </button>
          </div>
        </Dialog>
      )}
    </Group>
  );
}

function AboutGroup({ context }: { context: TabContext }) {
  const t = useT();
  const [update, setUpdate] = useState<UpdateStatus>({ status: 'idle' });
  useEffect(() => updateActions().subscribeUpdateStatus(setUpdate), []);
  const releaseCheck = releaseCheckEnabled(context.remoteConfig);
  const status = aboutStatus(update, releaseCheck, context.remoteConfigStatus.detail, t);
  const button = updateButton(update);
  const press = () => {
    const actions = updateActions();
    if (button.action === 'restart') void actions.restartAfterUpdate();
    else if (button.action === 'install') void actions.installUpdate();
    else void actions.checkForUpdate();
  };
  const notes = typeof update.update?.notes === 'string' && update.update.notes.trim() !== '' ? update.update.notes : undefined;
  return (
    <Group title={t('settings.general.about')}>
      <div className="kiv-settings-about">
        <span className="kiv-settings-about-logo" aria-hidden="true">
          K
        </span>
        <div className="kiv-settings-about-text">
          <div className="kiv-settings-about-name">
            Kiv <code>{APP_VERSION}</code>
          </div>
          <StatusLine status={{ tone: status.tone, message: status.message, detail: status.detail }} />
        </div>
        {releaseCheck && (
          <button type="button" disabled={button.disabled} onClick={press}>
            {t(button.labelKey)}
          </button>
        )}
      </div>
      <p className="kiv-settings-ffmpeg">
        {t('settings.general.ffmpegNotice')}{' '}
        <a
          href={FFMPEG_SOURCE_URL}
          onClick={(event) => {
            event.preventDefault();
            void openExternal(FFMPEG_SOURCE_URL).then((opened) => {
              if (!opened) window.open(FFMPEG_SOURCE_URL, '_blank', 'noopener');
            });
          }}
        >
          {t('settings.general.ffmpegSource')}
        </a>
      </p>
      {notes && status.notesTitle && (
        <section className="kiv-settings-notes">
          <h4>{status.notesTitle}</h4>
          <pre>{notes}</pre>
          <p>{t('settings.general.updateWaitHelp')}</p>
        </section>
      )}
    </Group>
  );
}

export function GeneralTab({ context }: { context: TabContext }) {
  const t = useT();
  const mac = useMacKeys();
  return (
    <>
      <Group title={t('settings.general.interface')}>
        <Row name={t('language.label')} description={t('language.help')}>
          <LanguageChoice />
        </Row>
        <Row name={t('settings.appearance.label')}>
          <ThemeChoice />
        </Row>
      </Group>
      <ConversationGroup context={context} />
      <ImageGroup context={context} />
      <Group title={t('settings.general.shortcuts')}>
        <Row name="Quick Kiv" description={t('settings.general.quickKivHelp')}>
          <KeyCaps accelerator={context.settings.quickKivShortcut} noneText={t('onboarding.quickKiv.none')} mac={mac} />
        </Row>
      </Group>
      <ProjectFilesGroup />
      <StorageGroup />
      <Group title={t('settings.general.help')}>
        <Row
          name={
            <>
              <MaterialIcon name="school" /> {t('settings.general.onboarding')}
            </>
          }
          description={t('onboarding.settings.replayHelp')}
        >
          <button type="button" onClick={() => overlayStore.getState().openOnboarding()}>
            {t('settings.general.reopen')}
          </button>
        </Row>
      </Group>
      <AboutGroup context={context} />
    </>
  );
}
