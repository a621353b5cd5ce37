// The details of one installed plugin: header with the manage menu and try button, example
// prompts, skills, software connections with their consent and values, automatic actions
// and the information section.
import type { ReactNode } from 'react';
import { useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';
import { Switch } from './blocks';
import { MenuButton } from './MenuButton';
import { PluginIcon, SoftwareMark } from './PluginIcons';
import { PluginErrorLine } from './PluginList';
import {
  pluginDisplayName,
  pluginFeatures,
  requiredValueNames,
  serverCommandLine,
  tryPrompt,
  websiteUrl,
  type PluginDetails,
  type PluginRecord,
} from './pluginRules';
import type { PluginsTabModel } from './usePluginsTab';

interface SectionProps {
  plugin: PluginRecord;
  details: PluginDetails;
  model: PluginsTabModel;
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="kiv-plugin-section">
      <h3 className="kiv-settings-group-title">{title}</h3>
      <div className="kiv-plugin-section-body">{children}</div>
    </section>
  );
}

// Password fields that are never filled from the page's state: what is typed stays in the
// field and the model's form holder until it is saved or dropped.
function ConnectionValues({ plugin, details, model }: SectionProps) {
  const t = useT();
  const names = requiredValueNames(details);
  if (names.length === 0) return null;
  const busy = model.screen.busy;
  return (
    <form
      className="kiv-plugin-values"
      key={model.typedGeneration}
      autoComplete="off"
      onSubmit={(event) => {
        event.preventDefault();
        void model.saveValues(plugin.name);
      }}
    >
      <h4>{t('settings.plugins.connectionInfo')}</h4>
      {names.map((name) => (
        <label key={name} className="kiv-plugin-value">
          <code>{name}</code>
          <input
            type="password"
            name={`plugin-value-${name}`}
            autoComplete="new-password"
            data-value-name={name}
            placeholder={t(plugin.envNames.includes(name) ? 'settings.plugins.savedValue' : 'settings.plugins.enterValue')}
            onChange={(event) => model.typeValue(name, event.target.value)}
          />
        </label>
      ))}
      <button type="submit" className="kiv-primary" disabled={busy || model.typedNames.length === 0}>
        {t('settings.plugins.saveConnection')}
      </button>
    </form>
  );
}

function Software({ plugin, details, model }: SectionProps) {
  const t = useT();
  const busy = model.screen.busy;
  return (
    <Section title={t('settings.plugins.software')}>
      {details.servers.length === 0 ? (
        <p className="kiv-plugin-empty">{t('settings.plugins.noSoftware')}</p>
      ) : (
        <ul className="kiv-plugin-servers">
          {details.servers.map((server) => (
            <li key={server.name} title={serverCommandLine(server)}>
              <SoftwareMark server={server} />
              <span className="kiv-plugin-server-name">{server.software || server.name}</span>
              <span className={plugin.mcpConfirmed ? 'kiv-settings-success' : 'kiv-plugin-pending'}>
                {t(plugin.mcpConfirmed ? 'settings.plugins.confirmed' : 'settings.plugins.pending')}
              </span>
            </li>
          ))}
        </ul>
      )}
      {details.servers.length > 0 &&
        (plugin.mcpConfirmed ? (
          <button type="button" disabled={busy} onClick={() => void model.trust(plugin.name, { mcp: false })}>
            {t('settings.plugins.revoke')}
          </button>
        ) : (
          <button type="button" disabled={busy} onClick={() => model.patch({ consent: 'mcp' })}>
            {t('settings.plugins.confirmConnection', { name: pluginDisplayName(plugin) })}
          </button>
        ))}
      <ConnectionValues plugin={plugin} details={details} model={model} />
    </Section>
  );
}

export function HookList({ details }: { details: PluginDetails }) {
  const t = useT();
  const actions = details.hooks.flatMap((hook) => hook.actions);
  if (details.hooks.length === 0) return <p className="kiv-plugin-empty">{t('settings.plugins.noHooks')}</p>;
  return (
    <div className="kiv-plugin-hooks">
      {actions.map((action, index) =>
        action.command ? (
          <pre key={index}>
            <code>{action.command}</code>
          </pre>
        ) : (
          <p key={index}>{t('settings.plugins.promptAction')}</p>
        ),
      )}
    </div>
  );
}

function Hooks({ plugin, details, model }: SectionProps) {
  const t = useT();
  const toggle = () => (plugin.hooksEnabled ? void model.trust(plugin.name, { hooks: false }) : model.patch({ consent: 'hooks' }));
  return (
    <Section title={t('settings.plugins.hooks')}>
      <div className="kiv-plugin-hooks-head">
        <div>
          <p>{t('settings.plugins.hooksDescription')}</p>
          <p className="kiv-settings-row-description">{t('settings.plugins.hooksDefault')}</p>
        </div>
        <Switch
          label={t('settings.plugins.enableHooks')}
          checked={plugin.hooksEnabled}
          disabled={model.screen.busy || details.hooks.length === 0}
          onChange={toggle}
        />
      </div>
      <HookList details={details} />
    </Section>
  );
}

function Information({ plugin, details, model }: SectionProps) {
  const t = useT();
  const features = pluginFeatures(details).map((feature) => t(`settings.plugins.${feature}`));
  const website = websiteUrl(details.homepage);
  const notProvided = t('settings.plugins.notProvided');
  const fact = (label: string, value: ReactNode) => (
    <div className="kiv-settings-fact">
      <span className="kiv-settings-fact-label">{label}</span>
      <span className="kiv-settings-fact-value">{value}</span>
    </div>
  );
  return (
    <Section title={t('settings.plugins.information')}>
      {fact(t('settings.plugins.features'), features.length > 0 ? features.join(' · ') : t('settings.plugins.none'))}
      {fact(t('settings.plugins.developer'), plugin.author?.name || notProvided)}
      {fact(t('settings.plugins.category'), details.category || t('settings.plugins.uncategorized'))}
      {fact(t('settings.plugins.version'), plugin.version || notProvided)}
      {fact(
        t('settings.plugins.website'),
        website ? (
          <button type="button" disabled={model.screen.busy} onClick={() => void model.visitWebsite(website)}>
            {t('settings.plugins.visitWebsite')}
          </button>
        ) : (
          notProvided
        ),
      )}
    </Section>
  );
}

export function PluginDetailsView({ plugin, model }: { plugin: PluginRecord; model: PluginsTabModel }) {
  const t = useT();
  const { screen } = model;
  const details = screen.details;
  const name = pluginDisplayName(plugin);
  const entry = screen.market.find((item) => item.name === plugin.name);
  const busy = screen.busy;
  return (
    <div className="kiv-plugin-details">
      <PluginErrorLine model={model} />
      <nav className="kiv-plugin-breadcrumb" aria-label={t('settings.plugins.navigation')}>
        <button type="button" onClick={model.leaveDetails}>
          {t('settings.title.plugins')}
        </button>
        <MaterialIcon name="chevron_right" />
        <span>{name}</span>
      </nav>
      <header className="kiv-plugin-details-header">
        <PluginIcon iconUrl={entry?.iconUrl} />
        <div className="kiv-plugin-details-title">
          <h3>{name}</h3>
          <span className="kiv-plugin-chip">{t(plugin.sourceKind === 'local' ? 'settings.plugins.localSource' : 'settings.plugins.gitSource')}</span>
          <p className="kiv-settings-row-description">{[plugin.author?.name, plugin.description].filter(Boolean).join(' · ')}</p>
        </div>
        <MenuButton
          key={plugin.name}
          label={t('settings.plugins.manage')}
          icon="more_horiz"
          disabled={busy}
          items={[
            { label: t(plugin.enabled ? 'settings.plugins.disable' : 'settings.plugins.enable'), onSelect: () => void model.setEnabled(plugin) },
            { label: t('settings.plugins.update'), onSelect: () => void model.update(plugin.name) },
            { label: t('settings.plugins.remove'), onSelect: () => model.patch({ dialog: 'remove' }) },
          ]}
        />
        <button type="button" className="kiv-primary" disabled={!plugin.enabled || busy} onClick={() => model.tryPrompt(tryPrompt(details, name, t))}>
          {t('settings.plugins.try')}
        </button>
      </header>
      {!plugin.enabled && <p className="kiv-settings-notice">{t('settings.plugins.disabled')}</p>}
      {details ? (
        <>
          {details.prompts.length > 0 && (
            <div className="kiv-plugin-prompts">
              {details.prompts.slice(0, 3).map((prompt) => (
                <button key={prompt} type="button" className="kiv-plugin-prompt" disabled={!plugin.enabled} onClick={() => model.tryPrompt(prompt)}>
                  “{prompt}”
                </button>
              ))}
            </div>
          )}
          {plugin.description && <p className="kiv-plugin-description">{plugin.description}</p>}
          <Section title={t('settings.plugins.skillsCount', { count: details.skills.length })}>
            {details.skills.length === 0 ? (
              <p className="kiv-plugin-empty">{t('settings.plugins.noSkills')}</p>
            ) : (
              <ul className="kiv-plugin-skills">
                {details.skills.map((skill) => (
                  <li key={skill.name}>
                    <MaterialIcon name="auto_awesome" />
                    <span className="kiv-plugin-row-name">{skill.displayName || skill.name}</span>
                    {skill.description && <span className="kiv-plugin-row-description">{skill.description}</span>}
                  </li>
                ))}
              </ul>
            )}
          </Section>
          <Software plugin={plugin} details={details} model={model} />
          <Hooks plugin={plugin} details={details} model={model} />
          <Information plugin={plugin} details={details} model={model} />
          <p className="kiv-plugin-note">{t('settings.plugins.newConversation')}</p>
        </>
      ) : (
        !screen.errorKey && <p className="kiv-plugin-loading">{t('settings.plugins.loadingDetails')}</p>
      )}
    </div>
  );
}
