// The skill details dialog: what the skill is for, its facts, the tools it needs and its
// versions, from the catalogue detail, the chosen version's schema and the local copy.
import { isObject, nonBlank } from '../stores/values';
import { useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';
import { Dialog } from '../thread/Dialog';
import { previewImageUrls, skillDate } from './skillDetailsRules';
import { catalogCover, catalogDate, formatSize, skillName, type CatalogSkill, type InstalledSkill, type ZindleVersion } from './skillRules';
import { settingsFailureText } from './settingsCalls';

export interface SkillDetailsState {
  skill: CatalogSkill;
  local?: InstalledSkill;
  detail?: CatalogSkill;
  versions: ZindleVersion[];
  chosen?: ZindleVersion;
  manifest?: Record<string, unknown>;
  loading: boolean;
  error?: unknown;
}

const record = (value: unknown): Record<string, unknown> | undefined => (isObject(value) ? value : undefined);
const texts = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string' && item.trim() !== '') : [];
const schemaOf = (value: Record<string, unknown> | undefined) => record(value?.schema) ?? record(value?.skillSchema);
const unique = (values: string[]) => [...new Set(values)];

export function SkillDetailsDialog({ details, onClose }: { details: SkillDetailsState; onClose: () => void }) {
  const t = useT();
  const { skill, local, chosen, versions } = details;
  const detail = details.detail ?? skill;
  const schema = schemaOf(chosen) ?? schemaOf(detail) ?? schemaOf(skill) ?? {};
  const title = nonBlank(schema.displayName) ?? nonBlank(detail.title) ?? (local ? skillName(local) : undefined) ?? skill.id;
  const summary = nonBlank(schema.summary) ?? nonBlank(local?.summary) ?? nonBlank(detail.description) ?? nonBlank(local?.description) ?? t('settings.skillDetails.noDescription');
  const category = nonBlank(schema.category) ?? nonBlank(detail.category) ?? nonBlank(local?.category);
  const domains = texts(schema.domains).length > 0 ? texts(schema.domains) : local?.domains ?? [];
  const tags = unique([...texts(detail.tags), ...domains, ...(category ? [category] : [])]);
  const tools = texts(record(schema.requires)?.tools).length > 0 ? texts(record(schema.requires)?.tools) : local?.requiredTools ?? [];
  const useWhen = (texts(schema.useWhen).length > 0 ? texts(schema.useWhen) : local?.useWhen ?? []).slice(0, 5);
  const preferredTool = nonBlank(record(schema.execution)?.preferredTool);
  const images = previewImageUrls(detail, local);
  const examples = texts(record(schema.preview)?.examples);
  const cover = nonBlank(local?.previewCover) ?? catalogCover(detail) ?? images[0];
  const date = catalogDate(detail) ?? nonBlank(local?.updatedAt);
  const version = nonBlank(chosen?.version) ?? nonBlank(detail.latestVersion) ?? nonBlank(local?.version);
  const manifest = details.manifest ?? record(detail.manifest);
  const factName = nonBlank(manifest?.displayName) ?? nonBlank(manifest?.name) ?? title;
  const size = formatSize(chosen?.archiveBytes ?? detail.archiveBytes);
  const minimum = nonBlank(detail.minKivVersion) ?? nonBlank(chosen?.minKivVersion) ?? t('settings.skillDetails.currentApp');
  const purpose = nonBlank(detail.description) ?? nonBlank(local?.description) ?? summary;

  return (
    <Dialog labelledBy="skill-details-title" className="kiv-skill-details" onClose={onClose}>
      <span id="skill-details-title" className="kiv-hidden-text">
        {t('settings.skillDetails.aria')}
      </span>
      <div className="kiv-skill-details-hero">
        {cover ? <img src={cover} alt={t('settings.skills.previewAlt', { name: title })} /> : <MaterialIcon name="extension" />}
        <button type="button" className="kiv-icon-button kiv-skill-details-close" aria-label={t('settings.skillDetails.close')} onClick={onClose}>
          <MaterialIcon name="close" />
        </button>
      </div>
      {details.error !== undefined && (
        <div role="alert" className="kiv-settings-status kiv-settings-status-error">
          {t('settings.skills.detailsFailed')} {settingsFailureText(details.error)}
        </div>
      )}
      <div className="kiv-skill-details-chips">
        {local && <span className="kiv-chip">{t(local.enabled ? 'settings.skills.view.enabled' : 'settings.skills.view.installed')}</span>}
        {nonBlank(detail.channel) && <span className="kiv-chip">{String(detail.channel)}</span>}
        {version && <span className="kiv-chip">{t('settings.skills.versionLabel', { version })}</span>}
        {details.loading && <span className="kiv-chip">{t('settings.skillDetails.loading')}</span>}
      </div>
      <h3 className="kiv-skill-details-title">{title}</h3>
      <p>{summary}</p>
      {date && (
        <div className="kiv-settings-notice">
          {t('settings.skillDetails.recentlyUpdated')} · {skillDate(date)}
        </div>
      )}
      <section>
        <h4>{t('settings.skillDetails.purpose')}</h4>
        <p>{purpose}</p>
        {useWhen.length > 0 && (
          <ul>
            {useWhen.map((item) => (
              <li key={item}>{item}</li>
            ))}
          </ul>
        )}
      </section>
      <section>
        <h4>{t('settings.skillDetails.info')}</h4>
        <dl className="kiv-skill-details-facts">
          <dt>{t('settings.skillDetails.fact.name')}</dt>
          <dd>{factName}</dd>
          <dt>{t('settings.skillDetails.fact.category')}</dt>
          <dd>{category ?? t('settings.skillDetails.categoryFallback')}</dd>
          <dt>{t('settings.skillDetails.fact.author')}</dt>
          <dd>{nonBlank(detail.author) ?? 'Kiv'}</dd>
          <dt>{t('settings.skillDetails.fact.minimumKiv')}</dt>
          <dd>{minimum}</dd>
          {size && (
            <>
              <dt>{t('settings.skillDetails.fact.packageSize')}</dt>
              <dd>{size}</dd>
            </>
          )}
        </dl>
      </section>
      <section>
        <h4>{t('settings.skillDetails.capabilities')}</h4>
        {preferredTool && (
          <p>
            {t('settings.skillDetails.fact.preferredTool')}: <code>{preferredTool}</code>
          </p>
        )}
        <div className="kiv-skill-details-chips">
          {tools.length > 0 ? tools.map((tool) => <span key={tool} className="kiv-chip">{tool}</span>) : <span>{t('settings.skillDetails.noRequiredTools')}</span>}
        </div>
      </section>
      <section>
        <h4>{t('settings.skillDetails.worksBestWith')}</h4>
        <div className="kiv-skill-details-chips">
          {(tags.length > 0 ? tags.slice(0, 12) : ['After Effects']).map((tag) => (
            <span key={tag} className="kiv-chip">
              {tag}
            </span>
          ))}
        </div>
      </section>
      {(images.length > 1 || examples.length > 0) && (
        <section>
          <h4>{t('settings.skillDetails.previewAssets')}</h4>
          <div className="kiv-skill-details-images">
            {images.slice(0, 3).map((url) => (
              <img key={url} src={url} alt={t('settings.skills.previewAlt', { name: title })} />
            ))}
          </div>
          <div className="kiv-skill-details-chips">
            {examples.map((example) => (
              <span key={example} className="kiv-chip">
                {example}
              </span>
            ))}
          </div>
        </section>
      )}
      <section>
        <h4>{t('settings.skillDetails.versions')}</h4>
        {versions.length === 0 ? (
          <p>{t(details.loading ? 'settings.skillDetails.loading' : 'settings.skillDetails.noVersionHistory')}</p>
        ) : (
          <ul className="kiv-skill-details-versions">
            {versions.slice(0, 6).map((item, index) => {
              const uploaded = nonBlank(item.uploadedAt) ?? nonBlank(item.updatedAt) ?? nonBlank(item.createdAt);
              return (
                <li key={`${item.version ?? ''}:${index}`}>
                  <code>{item.version}</code>
                  <span>{uploaded ? t('settings.skillDetails.uploadedAt', { date: skillDate(uploaded) }) : t('settings.skillDetails.uploadDateUnavailable')}</span>
                  <span className={item.compatible === false ? 'kiv-chip kiv-chip-warning' : 'kiv-chip'}>
                    {t(item.compatible === false ? 'settings.skillDetails.needsNewerKiv' : 'settings.skillDetails.compatible')}
                  </span>
                  {item === chosen && <span className="kiv-chip">{t('settings.skillDetails.selected')}</span>}
                </li>
              );
            })}
          </ul>
        )}
      </section>
    </Dialog>
  );
}
