// The skill details dialog's rules: reading a catalogue skill's details with its versions
// and manifest, a local skill in the catalogue's shape, and the shown dates.
import type { BackendCommandConfig } from '../bridge/authSource';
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

export interface PreviewImage {
  url: string;
  animated: boolean;
}

function previewImageOf(image: unknown): Partial<PreviewImage> {
  if (typeof image === 'string') return { url: nonBlank(image), animated: false };
  if (!isObject(image)) return {};
  return { url: nonBlank(image.url) ?? nonBlank(image.dataUrl), animated: image.animated === true };
}

// A catalogue entry's preview images (each a URL text or an object with `url` or `dataUrl`
// and `animated`) and a local copy's preview examples, without repeated URLs.
export function previewImages(entry: Record<string, unknown> | undefined, local?: InstalledSkill): PreviewImage[] {
  const images = entry && Array.isArray(entry.previewImages) ? entry.previewImages : [];
  const seen = new Set<string>();
  const kept: PreviewImage[] = [];
  for (const image of [...images, ...(local?.previewExamples ?? [])].map(previewImageOf)) {
    if (image.url === undefined || seen.has(image.url)) continue;
    seen.add(image.url);
    kept.push({ url: image.url, animated: image.animated === true });
  }
  return kept;
}

export function previewImageUrls(entry: Record<string, unknown> | undefined, local?: InstalledSkill): string[] {
  return previewImages(entry, local).map((image) => image.url);
}

// The image a card fades in on hover: the first animated preview image that is not its cover.
export function hoverPreview(images: readonly PreviewImage[], cover: string | undefined): string | undefined {
  return images.find((image) => image.animated && image.url !== cover)?.url;
}
