import { useEffect, useState } from 'react';
import { callCommand } from '../bridge/bridge';

type Answer = { state: 'waiting' } | { state: 'ok'; locale: string | null } | { state: 'failed'; error: string };

// The first screen: sends the browser's language to the core and shows the locale it kept.
export function BootScreen() {
  const [answer, setAnswer] = useState<Answer>({ state: 'waiting' });

  useEffect(() => {
    let current = true;
    callCommand<string | null>('set_ui_locale', { locale: navigator.language })
      .then((locale) => current && setAnswer({ state: 'ok', locale }))
      .catch((error: unknown) => current && setAnswer({ state: 'failed', error: String(error) }));
    return () => {
      current = false;
    };
  }, []);

  return (
    <main className="kiv-boot">
      <h1>Kiv</h1>
      <p id="kiv-locale-answer" data-state={answer.state}>
        {answer.state === 'waiting' && 'Connecting to the desktop core...'}
        {answer.state === 'ok' && `UI locale: ${answer.locale ?? 'not supported'}`}
        {answer.state === 'failed' && `The desktop core refused: ${answer.error}`}
      </p>
    </main>
  );
}
