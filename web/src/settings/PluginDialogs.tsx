// The Plugins tab's dialogs: the marketplace preview, adding from git, the preferences,
// removing, and the consent to a plugin's connections or to its automatic actions. None
// closes while an action runs.
import type { ReactNode } from 'react';
import { useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';
import { Switch } from './blocks';
import { Dialog } from '../thread/Dialog';
import { HookList } from './PluginDetailsView';
import { PluginIcon } from './PluginIcons';
import { pluginDisplayName, serverCommandLine, type PluginDetails, type PluginRecord } from './pluginRules';
import type { ConsentMode, PluginsTabModel } from './usePluginsTab';

function PluginDialog({ id, model, onClose, className, children }: { id: string; model: PluginsTabModel; onClose: () => void; className?: string; children: ReactNode }) {
  return (
    <Dialog labelledBy={id} className={['kiv-plugin-dialog', className].filter(Boolean).join(' ')} onClose={model.screen.busy ? undefined : onClose}>
      {children}
    </Dialog>
  );
}

function DialogError({ model }: { model: PluginsTabModel }) {
  const t = useT();
  return model.screen.errorKey ? (
    <p role="alert" className="kiv-settings-inline-error">
      {t(model.screen.errorKey)}
    </p>
  ) : null;
}

function Preview({ model }: { model: PluginsTabModel }) {
  const t = useT();
  const entry = model.screen.preview!;
  const close = () => model.patch({ preview: undefined, errorKey: undefined });
  const busy = model.screen.busy;
  return (
    <PluginDialog id="marketplace-preview-title" model={model} onClose={close} className="kiv-plugin-preview">
      <header className="kiv-plugin-dialog-head">
        <h2 id="marketplace-preview-title">{entry.displayName}</h2>
        <button type="button" className="kiv-icon-button" aria-label={t('settings.plugins.closeDetails')} disabled={busy} onClick={close}>
          <MaterialIcon name="close" />
        </button>
      </header>
      <div className="kiv-plugin-preview-body">
        <PluginIcon iconUrl={entry.iconUrl} />
        <p>{entry.description || t('settings.plugins.noDescription')}</p>
      </div>
      <p className="kiv-settings-row-description">{[entry.author, entry.category, entry.version].filter(Boolean).join(' · ')}</p>
      {entry.prompts.map((prompt) => (
        <p key={prompt} className="kiv-plugin-prompt">
          “{prompt}”
        </p>
      ))}
      <DialogError model={model} />
      <div className="kiv-confirm-buttons">
        <button type="button" className="kiv-primary" disabled={busy} onClick={() => void model.install(entry.install.source, entry.install)}>
          {t(busy ? 'settings.plugins.installing' : 'settings.plugins.installPlugin')}
        </button>
      </div>
    </PluginDialog>
  );
}

function AddFromGit({ model }: { model: PluginsTabModel }) {
  const t = useT();
  const { busy, gitUrl } = model.screen;
  const close = () => model.patch({ dialog: undefined, errorKey: undefined });
  const empty = gitUrl.trim() === '';
  return (
    <PluginDialog id="plugin-add-title" model={model} onClose={close}>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          if (!empty) void model.install(gitUrl);
        }}
      >
        <h2 id="plugin-add-title">{t('settings.plugins.addGit')}</h2>
        <label className="kiv-plugin-field">
          <span>{t('settings.plugins.repository')}</span>
          <input required autoFocus value={gitUrl} onChange={(event) => model.patch({ gitUrl: event.target.value })} />
        </label>
        <p className="kiv-settings-row-description">{t('settings.plugins.addHint')}</p>
        <DialogError model={model} />
        <div className="kiv-confirm-buttons">
          <button type="button" disabled={busy} onClick={close}>
            {t('common.cancel')}
          </button>
          <button type="submit" className="kiv-primary" disabled={busy || empty}>
            {t('settings.plugins.addPlugin')}
          </button>
        </div>
      </form>
    </PluginDialog>
  );
}

function Preferences({ model }: { model: PluginsTabModel }) {
  const t = useT();
  const { plugins, busy } = model.screen;
  const close = () => model.patch({ dialog: undefined, errorKey: undefined });
  return (
    <PluginDialog id="plugin-settings-title" model={model} onClose={close}>
      <h2 id="plugin-settings-title">{t('settings.plugins.preferences')}</h2>
      <p className="kiv-settings-row-description">{t('settings.plugins.preferencesHint')}</p>
      {plugins.length === 0 ? (
        <p className="kiv-plugin-empty">{t('settings.plugins.noInstalled')}</p>
      ) : (
        plugins.map((plugin) => (
          <div key={plugin.name} className="kiv-plugin-preference">
            <span>{pluginDisplayName(plugin)}</span>
            <Switch
              label={t('settings.plugins.enableName', { name: pluginDisplayName(plugin) })}
              checked={plugin.enabled}
              disabled={busy}
              onChange={() => void model.setEnabled(plugin)}
            />
          </div>
        ))
      )}
      <DialogError model={model} />
      <div className="kiv-confirm-buttons">
        <button type="button" className="kiv-primary" disabled={busy} onClick={close}>
          {t('settings.plugins.done')}
        </button>
      </div>
    </PluginDialog>
  );
}

function Remove({ plugin, model }: { plugin: PluginRecord; model: PluginsTabModel }) {
  const t = useT();
  const busy = model.screen.busy;
  const close = () => model.patch({ dialog: undefined, errorKey: undefined });
  return (
    <PluginDialog id="plugin-remove-title" model={model} onClose={close} className="kiv-confirm-modal">
      <h2 id="plugin-remove-title">{t('settings.plugins.removeTitle')}</h2>
      <p>{t('settings.plugins.removeHint')}</p>
      <DialogError model={model} />
      <div className="kiv-confirm-buttons">
        <button type="button" disabled={busy} onClick={close}>
          {t('common.cancel')}
        </button>
        <button type="button" className="kiv-danger" disabled={busy} onClick={() => void model.remove(plugin.name)}>
          {t('settings.plugins.confirmRemove', { name: pluginDisplayName(plugin) })}
        </button>
      </div>
    </PluginDialog>
  );
}

// Connections and automatic actions are consented to apart: outside the "hooks" mode the
// dialog only ever allows the connections, and the hooks list is shown as staying off.
function Consent({ mode, plugin, details, model }: { mode: ConsentMode; plugin: PluginRecord; details: PluginDetails; model: PluginsTabModel }) {
  const t = useT();
  const busy = model.screen.busy;
  const name = pluginDisplayName(plugin);
  const close = () => model.patch({ consent: undefined, errorKey: undefined });
  const hooksMode = mode === 'hooks';
  const confirm = () => {
    if (hooksMode) void model.trust(plugin.name, { hooks: true }, true);
    else if (details.servers.length > 0) void model.trust(plugin.name, { mcp: true }, true);
    else close();
  };
  return (
    <PluginDialog id="plugin-trust-title" model={model} onClose={close} className="kiv-plugin-consent">
      <h2 id="plugin-trust-title">{t(hooksMode ? 'settings.plugins.confirmHooks' : 'settings.plugins.confirmPermissions', { name })}</h2>
      <p className="kiv-settings-notice">{t('settings.plugins.trustHint')}</p>
      {!hooksMode && (
        <section className="kiv-plugin-section">
          <h3 className="kiv-settings-group-title">{t('settings.plugins.willConnect')}</h3>
          {details.servers.length === 0 ? (
            <p className="kiv-plugin-empty">{t('settings.plugins.noSoftware')}</p>
          ) : (
            <ul className="kiv-plugin-consent-servers">
              {details.servers.map((server) => (
                <li key={server.name}>
                  <strong>{server.software || server.name}</strong>
                  <code>{serverCommandLine(server)}</code>
                  {server.requiredEnv.length > 0 && (
                    <span className="kiv-settings-row-description">
                      {t('settings.plugins.requiredValues', { names: server.requiredEnv.join(t('settings.plugins.valueSeparator')) })}
                    </span>
                  )}
                </li>
              ))}
            </ul>
          )}
        </section>
      )}
      <section className="kiv-plugin-section">
        <h3 className="kiv-settings-group-title">{t('settings.plugins.hooks')}</h3>
        <p className="kiv-settings-row-description">{t(hooksMode ? 'settings.plugins.hooksConfirmHint' : 'settings.plugins.hooksOffHint')}</p>
        <HookList details={details} />
      </section>
      <DialogError model={model} />
      <div className="kiv-confirm-buttons">
        <button type="button" disabled={busy} onClick={close}>
          {t('settings.plugins.notNow')}
        </button>
        <button type="button" className="kiv-primary" disabled={busy} onClick={confirm}>
          {t(hooksMode ? 'settings.plugins.allowHooks' : details.servers.length > 0 ? 'settings.plugins.allowConnection' : 'settings.plugins.done')}
        </button>
      </div>
    </PluginDialog>
  );
}

export function PluginDialogs({ model, plugin }: { model: PluginsTabModel; plugin?: PluginRecord }) {
  const { screen } = model;
  return (
    <>
      {screen.preview && <Preview model={model} />}
      {screen.dialog === 'git' && <AddFromGit model={model} />}
      {screen.dialog === 'preferences' && <Preferences model={model} />}
      {screen.dialog === 'remove' && plugin && <Remove plugin={plugin} model={model} />}
      {screen.consent && plugin && screen.details && <Consent mode={screen.consent} plugin={plugin} details={screen.details} model={model} />}
    </>
  );
}
