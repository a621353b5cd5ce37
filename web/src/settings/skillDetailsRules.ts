// The skill details dialog's rules: reading a catalogue skill's details with its versions
// and manifest, a local skill in the catalogue's shape, and the shown dates.
import type { BackendCommandConfig } from '../stores/authSource';
import { isObject, nonBlank } from '../stores/values';
import { zindleManifest, zindleSkill, zindleVersions } from './skillCommands';
import { shownVersion, versionsOf, type CatalogSkill, type InstalledSkill, type ZindleVersion } from './skillRules';

export interface LoadedDetails {
  detail?: CatalogSkill;
  versions: ZindleVersion[];
  chosen?: ZindleVersion;
  manifest?: Record<string, unknown>;
}

// The detail and the versions together; the chosen version's manifest when it has a version.
// Nothing when the desktop host did not answer.
export async function loadSkillDetails(config: BackendCommandConfig, skillId: string, preferred: string | undefined): Promise<LoadedDetails | undefined> {
  const [detail, versionReply] = await Promise.all([zindleSkill(config, skillId), zindleVersions(config, skillId)]);
  if (detail === undefined) return undefined;
  const versions = versionsOf(versionReply) ?? [];
  const chosen = shownVersion(versions, preferred);
  const manifest = chosen?.version ? await zindleManifest(config, skillId, chosen.version) : undefined;
  return {
    detail: isObject(detail) && typeof detail.id === 'string' ? (detail as CatalogSkill) : undefined,
    versions,
    chosen,
    manifest: isObject(manifest) ? manifest : undefined,
  };
}

// A local skill as a catalogue entry, with a schema made from its own fields.
export function localCatalogEntry(skill: InstalledSkill): CatalogSkill {
  return {
    id: skill.id,
    slug: skill.name,
    title: skill.displayName,
    description: skill.description ?? skill.summary,
    category: skill.category,
    tags: skill.domains,
    coverImageUrl: skill.previewCover,
    latestVersion: skill.version,
    updatedAt: skill.updatedAt,
    schema: {
      version: skill.version,
      displayName: skill.displayName,
      summary: skill.summary ?? skill.description,
      category: skill.category,
      domains: skill.domains,
      useWhen: skill.useWhen,
      requires: { tools: skill.requiredTools },
    },
  };
}

// A time in the locale's short form; a text that does not parse stays as it is.
export function skillDate(value: string): string {
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return value;
  return date.toLocaleString(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
}

// A catalogue entry's preview images (each a URL text or an object with `url` or `dataUrl`)
// and a local copy's preview examples, as URLs without repeats.
export function previewImageUrls(entry: Record<string, unknown> | undefined, local?: InstalledSkill): string[] {
  const images = entry && Array.isArray(entry.previewImages) ? entry.previewImages : [];
  const urls = images.map((image: unknown) => (typeof image === 'string' ? nonBlank(image) : isObject(image) ? nonBlank(image.url) ?? nonBlank(image.dataUrl) : undefined));
  const examples = (local?.previewExamples ?? []).map((example) => nonBlank(example?.dataUrl));
  return [...new Set([...urls, ...examples].filter((url): url is string => url !== undefined))];
}
