// The bundled skills whose names and summaries the page's own texts give, in the current
// locale: the skills tab and the composer's skill menus show the same names.
const BUILTIN_SKILL_KEYS: Readonly<Record<string, string>> = {
  'kiv-dock': 'dock',
  'kiv-learn': 'learn',
  'kiv-skill-creator': 'creator',
  'kiv-director': 'director',
  'kiv-stylebook': 'stylebook',
  'kiv-storyboard': 'storyboard',
  'kiv-js': 'js',
  'kiv-generate-asset': 'asset',
  'velmorkit-text-null': 'null',
};

// A bundled skill of the table shows its name and summary; the summary also stands for its
// description.
export function builtinSkillTexts(skill: { name: string; source?: string }, t: (key: string) => string): { displayName: string; summary: string } | undefined {
  const key = skill.source === 'bundled' ? BUILTIN_SKILL_KEYS[skill.name] : undefined;
  if (key === undefined) return undefined;
  return { displayName: t(`settings.skills.builtin.${key}.name`), summary: t(`settings.skills.builtin.${key}.summary`) };
}
