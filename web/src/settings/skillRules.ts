// The Skills tab's rules: installed and catalogue records, the built-in skills' shown names,
// version order, which Zindle version an install takes, filtering and the card facts.
import { isObject, nonBlank } from '../stores/values';
import { builtinSkillTexts } from '../composer/editor/builtinSkills';

export interface InstalledSkill {
  id: string;
  name: string;
  displayName?: string;
  description?: string;
  summary?: string;
  category?: string;
  version?: string;
  source: string;
  enabled: boolean;
  domains?: string[];
  requiredTools?: string[];
  useWhen?: string[];
  previewCover?: string;
  previewExamples?: { dataUrl?: string; animated?: boolean }[];
  toolCount?: number;
  updatedAt?: string;
}

export interface TrashedSkill {
  id: string;
  displayName?: string;
  deletedAt?: string;
}

export type CatalogSkill = Record<string, unknown> & { id: string };

export interface CatalogCategory {
  id: string;
  title?: string;
  count?: number;
}

export interface ZindleVersion {
  version?: string;
  compatible?: boolean;
  archiveSha256?: string;
  [other: string]: unknown;
}

const texts = (value: unknown): string[] | undefined =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string' && item.trim() !== '') : undefined;

const records = (value: unknown): Record<string, unknown>[] => (Array.isArray(value) ? value.filter(isObject) : []);

// A string with something in it, or undefined: the shape optional catalogue fields are shown in.
export const filledText = (value: unknown): string | undefined => (typeof value === 'string' && value.trim() !== '' ? value : undefined);

export function installedSkills(reply: unknown): InstalledSkill[] {
  const list = isObject(reply) ? records(reply.skills) : [];
  return list
    .filter((skill): skill is Record<string, unknown> & { id: string; name: string } => typeof skill.id === 'string' && typeof skill.name === 'string')
    .map((skill) => ({
      ...skill,
      source: typeof skill.source === 'string' ? skill.source : 'local',
      enabled: skill.enabled === true,
      domains: texts(skill.domains),
      requiredTools: texts(skill.requiredTools),
      useWhen: texts(skill.useWhen),
    }));
}

export function trashedSkills(reply: unknown): TrashedSkill[] {
  const list = isObject(reply) ? records(reply.skills) : [];
  return list.filter((skill): skill is Record<string, unknown> & TrashedSkill => typeof skill.id === 'string');
}

export function catalogOf(reply: unknown): { skills: CatalogSkill[]; categories: CatalogCategory[] } {
  if (!isObject(reply)) return { skills: [], categories: [] };
  const skills = records(reply.skills ?? reply.data).filter((skill): skill is CatalogSkill => typeof skill.id === 'string');
  const categories = records(reply.categories).filter((category): category is Record<string, unknown> & CatalogCategory => typeof category.id === 'string');
  return { skills, categories };
}

// The chosen category survives a reload only while a catalogue skill still uses it.
export function keptCategory(chosen: string, skills: readonly CatalogSkill[]): string {
  return chosen === 'all' || skills.some((skill) => skill.category === chosen) ? chosen : 'all';
}

// Zindle's switches in the remote app configuration: on unless `enabled` is false, and the
// channel ("alpha" when blank).
export function zindleSwitches(remoteConfig: unknown): { enabled: boolean; channel: string } {
  const zindle = isObject(remoteConfig) && isObject(remoteConfig.zindle) ? remoteConfig.zindle : {};
  return { enabled: zindle.enabled !== false, channel: nonBlank(zindle.channel)?.trim() ?? 'alpha' };
}

export function withBuiltinNames(skill: InstalledSkill, t: (key: string) => string): InstalledSkill {
  const texts = builtinSkillTexts(skill, t);
  return texts === undefined ? skill : { ...skill, displayName: texts.displayName, summary: texts.summary, description: texts.summary };
}

export function skillName(skill: InstalledSkill): string {
  return nonBlank(skill.displayName) ?? skill.name;
}

// A version as whole-number parts: a leading "v" dropped, split at ".", "-", "_" and "+",
// each part's leading digits, other parts dropped; no parts is [0].
export function versionParts(version: string): number[] {
  const parts = version
    .trim()
    .replace(/^[vV]/, '')
    .split(/[.\-_+]/)
    .map((part) => /^\d+/.exec(part)?.[0])
    .filter((digits): digits is string => digits !== undefined)
    .map(Number);
  return parts.length > 0 ? parts : [0];
}

export function compareVersions(a: string, b: string): number {
  const left = versionParts(a);
  const right = versionParts(b);
  for (let index = 0; index < Math.max(left.length, right.length); index += 1) {
    const difference = (left[index] ?? 0) - (right[index] ?? 0);
    if (difference !== 0) return Math.sign(difference);
  }
  return 0;
}

// An update exists for an installed Zindle skill older than its catalogue entry's latest.
export function updateAvailable(skill: InstalledSkill, entry: CatalogSkill | undefined): boolean {
  const latest = nonBlank(entry?.latestVersion);
  if (skill.source !== 'zindle' || latest === undefined || nonBlank(skill.version) === undefined) return false;
  return compareVersions(skill.version!, latest) < 0;
}

export function versionsOf(reply: unknown): ZindleVersion[] | undefined {
  if (!isObject(reply) || !Array.isArray(reply.data)) return undefined;
  return records(reply.data) as ZindleVersion[];
}

const compatible = (version: ZindleVersion) => version.compatible !== false;

// The version the details dialog shows: the compatible one equal to the preferred version,
// else the first compatible one, else the first one.
export function shownVersion(versions: readonly ZindleVersion[], preferred: string | undefined): ZindleVersion | undefined {
  return (
    versions.find((version) => compatible(version) && preferred !== undefined && version.version === preferred) ??
    versions.find(compatible) ??
    versions[0]
  );
}

export interface InstallChoice {
  version: string;
  archiveSha256: string;
}

// What an install sends: a compatible version with its own checksum, the latest first; with
// no version list, the latest version with the catalogue entry's checksum; else nothing.
export function installChoice(versions: readonly ZindleVersion[] | undefined, entry: CatalogSkill): InstallChoice | undefined {
  const latest = nonBlank(entry.latestVersion);
  if (versions === undefined || versions.length === 0) {
    const checksum = nonBlank(entry.archiveSha256);
    return latest !== undefined && checksum !== undefined ? { version: latest, archiveSha256: checksum } : undefined;
  }
  const installable = versions.filter((version) => compatible(version) && nonBlank(version.version) && nonBlank(version.archiveSha256));
  const chosen = installable.find((version) => version.version === latest) ?? installable[0];
  return chosen ? { version: chosen.version!, archiveSha256: chosen.archiveSha256! } : undefined;
}

export function versionBadge(version: unknown): string | undefined {
  const shown = nonBlank(version)?.trim();
  if (shown === undefined) return undefined;
  return /^[vV]/.test(shown) ? shown : `v${shown}`;
}

export function catalogDate(entry: Record<string, unknown> | undefined): string | undefined {
  if (entry === undefined) return undefined;
  return nonBlank(entry.latestVersionUpdatedAt) ?? nonBlank(entry.updatedAt) ?? nonBlank(entry.latestVersionCreatedAt) ?? nonBlank(entry.createdAt);
}

export function catalogCover(entry: Record<string, unknown> | undefined): string | undefined {
  if (entry === undefined) return undefined;
  return nonBlank(entry.coverUrl) ?? nonBlank(entry.coverImageUrl) ?? nonBlank(entry.iconImageUrl);
}

const matches = (search: string, values: readonly unknown[]) =>
  values.some((value) => typeof value === 'string' && value.toLowerCase().includes(search));

export function filterInstalled(
  skills: readonly InstalledSkill[],
  options: { search: string; onlyEnabled: boolean; toolCountText: (count: number) => string },
): InstalledSkill[] {
  const search = options.search.trim().toLowerCase();
  return skills.filter((skill) => {
    if (options.onlyEnabled && !skill.enabled) return false;
    if (search === '') return true;
    return matches(search, [
      skill.id, skill.name, skill.displayName, skill.description, skill.summary, skill.category, skill.version, skill.source,
      options.toolCountText(skill.toolCount ?? 0), ...(skill.domains ?? []), ...(skill.requiredTools ?? []),
    ]);
  });
}

export function filterCatalog(
  skills: readonly CatalogSkill[],
  options: { search: string; onlyEnabled: boolean; category: string; installed: readonly InstalledSkill[] },
): CatalogSkill[] {
  const search = options.search.trim().toLowerCase();
  return skills.filter((skill) => {
    if (options.onlyEnabled && options.installed.find((local) => local.id === skill.id)?.enabled !== true) return false;
    if (options.category !== 'all' && skill.category !== options.category) return false;
    if (search === '') return true;
    const tags = Array.isArray(skill.tags) ? skill.tags : [];
    return matches(search, [skill.id, skill.slug, skill.title, skill.description, skill.author, skill.category, skill.latestVersion, skill.minKivVersion, ...tags]);
  });
}

// The report of installed Zindle skills sent to Kiv-Server.
export function zindleReport(skills: readonly InstalledSkill[], appVersion: string): { skillId: string; version: string; enabled: boolean }[] {
  return skills
    .filter((skill) => skill.source === 'zindle')
    .map((skill) => ({ skillId: skill.id, version: nonBlank(skill.version) ?? appVersion, enabled: skill.enabled }));
}

// A package size: MB with one decimal from 1,048,576 bytes, KB rounded from 1,024, else bytes.
export function formatSize(bytes: unknown): string | undefined {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return undefined;
  if (bytes >= 1_048_576) return `${(bytes / 1_048_576).toFixed(1)} MB`;
  if (bytes >= 1_024) return `${Math.round(bytes / 1_024)} KB`;
  return `${bytes} B`;
}
