// `ComposerSkill`: an enabled skill as the SlashMenu and the SkillPanel offer it, the list
// built from the installed skills, the order a search query gives, and the skill token a
// picked skill becomes.
import type { SkillToken } from '../../stores/composerDraft';
import type { ComposerSkill } from '../../contracts/workspaceState';
import { isObject, nonBlank, randomId } from '../../stores/values';
import { builtinSkillTexts } from './builtinSkills';
import { skillDisplayText } from '../references/displayText';

export type { ComposerSkill } from '../../contracts/workspaceState';

function coverOf(record: Record<string, unknown>): string | null {
  const cover = nonBlank(record.previewCover);
  if (cover) return cover;
  const first = Array.isArray(record.previewExamples) ? record.previewExamples[0] : undefined;
  return (isObject(first) && nonBlank(first.dataUrl)) || null;
}

// The enabled skills of a `list_local_skills` answer, sorted by display name; a built-in
// skill shows its localised name and summary.
export function composerSkillsFrom(records: readonly unknown[], t: (key: string) => string): ComposerSkill[] {
  const skills: ComposerSkill[] = [];
  for (const record of records) {
    if (!isObject(record) || record.enabled !== true) continue;
    const name = nonBlank(record.name);
    if (!name) continue;
    const source = typeof record.source === 'string' ? record.source : '';
    const builtin = builtinSkillTexts({ name, source }, t);
    skills.push({
      name,
      source,
      displayName: builtin?.displayName ?? nonBlank(record.displayName) ?? name,
      description: builtin?.summary ?? nonBlank(record.description) ?? nonBlank(record.summary) ?? '',
      category: nonBlank(record.category) ?? '',
      cover: coverOf(record),
    });
  }
  return skills.sort((a, b) => a.displayName.localeCompare(b.displayName));
}

export interface QueryEntry {
  name: string;
  displayName: string;
  description: string;
  category: string;
}

function score(entry: QueryEntry, query: string): number | undefined {
  const display = entry.displayName.toLowerCase();
  const name = entry.name.toLowerCase();
  if (display.startsWith(query) || name.startsWith(query)) return 0;
  if (display.includes(query) || name.includes(query)) return 1;
  if (`${entry.description} ${entry.category}`.toLowerCase().includes(query)) return 2;
  return undefined;
}

// Entries matching the query, best first (names starting with it, then containing it, then
// a description or category containing it); equal scores keep the list order.
export function orderByQuery<T extends QueryEntry>(entries: readonly T[], query: string): T[] {
  const wanted = query.toLowerCase();
  if (wanted === '') return [...entries];
  return entries
    .map((entry, index) => ({ entry, index, score: score(entry, wanted) }))
    .filter((item): item is { entry: T; index: number; score: number } => item.score !== undefined)
    .sort((a, b) => a.score - b.score || a.index - b.index)
    .map((item) => item.entry);
}

export function skillToken(skill: Pick<ComposerSkill, 'name' | 'displayName'>): SkillToken {
  return {
    id: `skill:${skill.name}:${randomId()}`,
    name: skill.name,
    displayName: skill.displayName,
    displayText: skillDisplayText(skill.displayName),
  };
}
