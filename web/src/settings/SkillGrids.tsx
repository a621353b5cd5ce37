// The Skills tab's two grids of cards: the Zindle catalogue with its categories and
// installs, and the installed skills with their updates and deletes.
import { useT } from '../texts/t';
import { Segmented } from '../ui/Segmented';
import { EmptyState } from './blocks';
import { SkillCard } from './SkillCard';
import { hoverPreview, previewImages, previewImageUrls, skillDate } from './skillDetailsRules';
import { catalogCover, catalogDate, filledText as text, skillName, updateAvailable, versionBadge, type CatalogCategory, type CatalogSkill, type InstalledSkill } from './skillRules';

interface SkillGridActions {
  busyId: string | undefined;
  onlyEnabled: boolean;
  searching: boolean;
  install: (entry: CatalogSkill) => void;
  toggle: (skill: InstalledSkill) => void;
  openFolder: (id?: string) => Promise<void>;
}

function useDateText() {
  const t = useT();
  return (value: string | undefined) => (value === undefined ? undefined : t('settings.date.updated', { date: skillDate(value) }));
}

interface CatalogGridProps extends SkillGridActions {
  catalog: { skills: CatalogSkill[]; categories: CatalogCategory[] };
  shown: CatalogSkill[];
  shownInstalled: InstalledSkill[];
  category: string;
  onCategory: (category: string) => void;
  openDetails: (entry: CatalogSkill) => void;
}

export function CatalogGrid({ catalog, shown, shownInstalled, category, onCategory, openDetails, busyId, onlyEnabled, searching, install, toggle, openFolder }: CatalogGridProps) {
  const t = useT();
  const dateText = useDateText();
  return (
    <>
      <Segmented
        label={t('settings.skills.view.hub')}
        value={category}
        onChange={onCategory}
        options={[
          { value: 'all', label: `${t('settings.skills.categoryAll')} (${catalog.skills.length})` },
          ...catalog.categories.map((item) => ({
            value: item.id,
            label: `${text(item.title) ?? item.id}${typeof item.count === 'number' ? ` (${item.count})` : ''}`,
          })),
        ]}
      />
      <div className="kiv-skills-grid" data-view="zindle">
        {shown.map((entry) => {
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
              onDetails={() => openDetails(entry)}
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
      {shown.length === 0 && (
        <EmptyState
          icon="cloud_off"
          title={t(onlyEnabled ? 'settings.skills.empty.noEnabled' : 'settings.skills.empty.hubTitle')}
          detail={t(searching ? 'settings.skills.empty.hubNoMatch' : onlyEnabled ? 'settings.skills.empty.enableHint' : 'settings.skills.empty.hubSignIn')}
        />
      )}
    </>
  );
}

interface InstalledGridProps extends SkillGridActions {
  shown: InstalledSkill[];
  loadedOnce: boolean;
  catalogEntry: (id: string) => CatalogSkill | undefined;
  remove: (skill: InstalledSkill) => Promise<void>;
  openDetails: (skill: InstalledSkill) => void;
}

export function InstalledGrid({ shown, loadedOnce, catalogEntry, remove, openDetails, busyId, onlyEnabled, searching, install, toggle, openFolder }: InstalledGridProps) {
  const t = useT();
  const dateText = useDateText();
  return (
    <>
      <div className="kiv-skills-grid" data-view="installed">
        {shown.map((skill) => {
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
              onDelete={skill.source === 'zindle' || skill.source === 'local' ? () => remove(skill) : undefined}
              onDetails={() => openDetails(skill)}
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
      {loadedOnce && shown.length === 0 && (
        <EmptyState
          icon="extension_off"
          title={t(onlyEnabled ? 'settings.skills.empty.noEnabled' : 'settings.skills.empty.noLocal')}
          detail={t(searching ? 'settings.skills.empty.localNoMatch' : onlyEnabled ? 'settings.skills.empty.enableHint' : 'settings.skills.empty.noFake')}
        />
      )}
    </>
  );
}
