// The language and appearance choices of the General tab and the onboarding's welcome step.
import { useLanguage } from '../texts/languageStore';
import { useTheme, type ThemePreference } from '../stores/themeStore';
import type { LanguagePreference } from '../texts/locale';
import { useT } from '../texts/t';
import { Segmented } from './Segmented';

export function LanguageChoice() {
  const t = useT();
  const preference = useLanguage((state) => state.preference);
  const setPreference = useLanguage((state) => state.setPreference);
  const options = (['system', 'zh-CN', 'en'] as const).map((value) => ({ value, label: t(`language.${value}`) }));
  return <Segmented<LanguagePreference> label={t('language.label')} value={preference} options={options} onChange={setPreference} />;
}

const THEME_ICONS: Record<ThemePreference, string> = { system: 'contrast', light: 'light_mode', dark: 'dark_mode' };

export function ThemeChoice() {
  const t = useT();
  const preference = useTheme((state) => state.preference);
  const setPreference = useTheme((state) => state.setPreference);
  const options = (['system', 'light', 'dark'] as const).map((value) => ({ value, label: t(`settings.appearance.${value}`), icon: THEME_ICONS[value] }));
  return <Segmented<ThemePreference> label={t('settings.appearance.label')} value={preference} options={options} onChange={setPreference} />;
}
