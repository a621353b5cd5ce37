// The labelled language choice: follow the system, Simplified Chinese or English.
import { useId } from 'react';
import { useLanguage } from './languageStore';
import type { LanguagePreference } from './locale';
import { useT } from './t';

const CHOICES: readonly LanguagePreference[] = ['system', 'zh-CN', 'en'];

export function LanguageSelector({ showHelp = false }: { showHelp?: boolean }) {
  const t = useT();
  const id = useId();
  const preference = useLanguage((state) => state.preference);
  const setPreference = useLanguage((state) => state.setPreference);
  return (
    <div className="kiv-language">
      <label htmlFor={id}>{t('language.label')}</label>
      <select id={id} value={preference} onChange={(event) => setPreference(event.target.value as LanguagePreference)}>
        {CHOICES.map((choice) => (
          <option key={choice} value={choice}>
            {t(`language.${choice}`)}
          </option>
        ))}
      </select>
      {showHelp && <p className="kiv-language-help">{t('language.help')}</p>}
    </div>
  );
}
