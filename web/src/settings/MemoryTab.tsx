// The Memory tab: the craft candidate count, the About-you profile, the account's remembered
// entries and the open project's notes. Every write sends the text it started from, so an
// outside change is refused and the user's draft stays on screen.
import { useCallback, useEffect, useRef, useState } from 'react';
import { writeUserProfile } from '../bridge/commands';
import { useAuth } from '../stores/auth';
import { finiteNumber } from '../stores/values';
import { useT } from '../texts/t';
import { Card, useAlive } from './blocks';
import { craftCandidateCount, readProfileAndSync } from './memoryCommands';
import { memoryAccountKey, PROFILE_LIMIT, profileText, profileTooLong } from './memoryRules';
import { MemoryEntries } from './MemoryEntries';
import { ProjectNotesSection } from './ProjectNotesSection';
import type { TabContext } from './tabContext';
import './memory.css';

const PROFILE_SAVED_MS = 1_500;

export function MemoryTab({ context }: { context: TabContext }) {
  const t = useT();
  const status = useAuth((state) => state.status);
  const userId = useAuth((state) => state.user?.id ?? state.session?.user?.id);
  const accountKey = memoryAccountKey(status, userId);
  return (
    <div className="kiv-memory-tab">
      {accountKey === undefined ? (
        <p className="kiv-settings-status kiv-settings-status-checking">{t('settings.memory.loading')}</p>
      ) : (
        <div key={accountKey} className="kiv-memory-account">
          <CraftCandidates accountKey={accountKey} />
          {status === 'signedOut' && <p className="kiv-memory-guest">{t('settings.memory.guestSync')}</p>}
          <AboutYou accountKey={accountKey} />
          <MemoryEntries accountKey={accountKey} />
        </div>
      )}
      <ProjectNotesSection runtimeStatus={context.runtimeStatus} />
    </div>
  );
}

function CraftCandidates({ accountKey }: { accountKey: string }) {
  const t = useT();
  const alive = useAlive();
  const [count, setCount] = useState<number>();
  useEffect(() => {
    craftCandidateCount(accountKey)
      .then((reply) => alive() && setCount(finiteNumber(reply)))
      .catch(() => undefined);
  }, [accountKey, alive]);
  return (
    <Card className="kiv-memory-craft">
      <div className="kiv-settings-row-name">{t('settings.memory.craftCandidates')}</div>
      <div className="kiv-settings-row-description" data-testid="craft-count">
        {count === undefined ? '—' : t('settings.memory.craftCandidateCount', { count })}
      </div>
    </Card>
  );
}

type ProfilePhase = 'idle' | 'saving' | 'saved' | 'failed';

function AboutYou({ accountKey }: { accountKey: string }) {
  const t = useT();
  const [loaded, setLoaded] = useState<string>();
  const [text, setText] = useState('');
  const [phase, setPhase] = useState<ProfilePhase>('idle');
  const generation = useRef(0);
  const savedTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => void (generation.current += 1), []);
  useEffect(() => () => clearTimeout(savedTimer.current), []);

  const load = useCallback(() => {
    generation.current += 1;
    const mine = generation.current;
    setLoaded(undefined);
    setText('');
    setPhase('idle');
    readProfileAndSync(accountKey)
      .then((reply) => {
        if (mine !== generation.current) return;
        const stored = profileText(reply);
        setLoaded(stored);
        setText(stored);
      })
      .catch(() => mine === generation.current && setPhase('failed'));
  }, [accountKey]);
  useEffect(load, [load]);

  const save = () => {
    if (loaded === undefined || phase === 'saving' || profileTooLong(text)) return;
    const mine = generation.current;
    setPhase('saving');
    writeUserProfile({ accountId: accountKey, text, expected: loaded })
      .then((reply) => {
        if (mine !== generation.current) return;
        const stored = profileText(reply);
        setLoaded(stored);
        setPhase('saved');
        clearTimeout(savedTimer.current);
        savedTimer.current = setTimeout(() => setPhase((current) => (current === 'saved' ? 'idle' : current)), PROFILE_SAVED_MS);
      })
      .catch(() => mine === generation.current && setPhase('failed'));
  };

  const tooLong = profileTooLong(text);
  const hint = tooLong ? 'settings.myProfile.tooLong' : phase === 'failed' ? 'settings.myProfile.failed' : 'settings.myProfile.autoSave';
  return (
    <section className="kiv-settings-group kiv-memory-profile">
      <div className="kiv-memory-profile-head">
        <h3 className="kiv-settings-group-title">{t('settings.myProfile.title')}</h3>
        <span role="status" className="kiv-settings-saved">
          {phase === 'saved' ? t('settings.myProfile.saved') : ''}
        </span>
      </div>
      <textarea
        className="kiv-memory-textarea"
        rows={5}
        aria-label={t('settings.myProfile.title')}
        placeholder={t('settings.myProfile.placeholder')}
        value={text}
        aria-invalid={tooLong || undefined}
        disabled={loaded === undefined || phase === 'saving'}
        onChange={(event) => {
          setText(event.target.value);
          if (phase === 'saved' || phase === 'failed') setPhase('idle');
        }}
        onBlur={() => text !== loaded && save()}
      />
      <div className="kiv-memory-profile-foot">
        <span className={tooLong || phase === 'failed' ? 'kiv-memory-error' : undefined} data-testid="profile-hint">
          {t(hint)}
          {phase === 'failed' && (
            <button type="button" className="kiv-settings-status-retry" onClick={() => (loaded !== undefined ? save() : load())}>
              {t('settings.action.retry')}
            </button>
          )}
        </span>
        <span className="kiv-memory-count">
          {text.length} / {PROFILE_LIMIT}
        </span>
      </div>
    </section>
  );
}
