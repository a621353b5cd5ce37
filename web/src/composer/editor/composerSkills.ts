// `ComposerSkill`: an enabled skill as the SlashMenu and the SkillPanel offer it.
export interface ComposerSkill {
  name: string;
  source: string;
  displayName: string;
  description: string;
  category: string;
  cover: string | null;
}
