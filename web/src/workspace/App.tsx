// The application root: the Quick window's screen or the live application, in an element
// that carries the window mode.
import { useEffect } from 'react';
import type { WindowMode } from '../bridge/windowMode';
import { startBackgroundActivities } from '../boot/backgroundActivities';
import { LanguageSelector } from '../texts/LanguageSelector';
import { useT } from '../texts/t';

function LiveApp() {
  const t = useT();
  useEffect(() => startBackgroundActivities(), []);
  return (
    <main className="kiv-live">
      <h1 className="kiv-live-title">{t('workspace.newConversation')}</h1>
      <LanguageSelector />
    </main>
  );
}

function QuickApp() {
  const t = useT();
  return (
    <main className="kiv-quick">
      <p>{t('quickKiv.placeholder')}</p>
    </main>
  );
}

export function App({ mode }: { mode: WindowMode }) {
  return (
    <div className="kiv-app" data-kiv-mode={mode}>
      {mode === 'quick-kiv' ? <QuickApp /> : <LiveApp />}
    </div>
  );
}
