// The Memory tab: the craft candidate count, the About-you profile, the account's remembered
// entries and the open project's notes. Every write sends the text it started from, so an
// outside change is refused and the user's draft stays on screen.
import { useCallback, useEffect, useRef, useState } from 'react';
import { readAccountMemory, writeAccountMemory, writeUserProfile } from '../bridge/commands';
import { useAuth } from '../stores/auth';
import { finiteNumber } from '../stores/values';
import { useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';
import { Card, EmptyState, InlineConfirm, Notice, useAlive } from './blocks';
import { craftCandidateCount, listAccountMemory, readProfileAndSync, rememberMemory } from './memoryCommands';
import { MEMORY_SYNCED_EVENT } from './memory-sync/memoryBridge';
import {
  canSaveEntryDraft,
  checkRemembered,
  ENTRY_LIMIT,
  entryDraft,
  isConflict,
  memoryAccountKey,
  memoryEntries,
  PROFILE_LIMIT,
  profileText,
  profileTooLong,
  removeEntry,
  rewriteEntry,
  type MemoryEntry,
  type MemoryFile,
} from './memoryRules';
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

interface EntryDraft {
  entry?: MemoryEntry;
  text: string;
}

function MemoryEntries({ accountKey }: { accountKey: string }) {
  const t = useT();
  const [files, setFiles] = useState<MemoryFile[]>();
  const [failed, setFailed] = useState(false);
  const [conflict, setConflict] = useState(false);
  const [draft, setDraft] = useState<EntryDraft>();
  const [busy, setBusy] = useState(false);
  const generation = useRef(0);
  const draftOpen = useRef(false);
  draftOpen.current = draft !== undefined;
  useEffect(() => () => void (generation.current += 1), []);

  const load = useCallback(() => {
    generation.current += 1;
    const mine = generation.current;
    const read = async () => {
      const names = await listAccountMemory(accountKey);
      return Promise.all(names.map(async (name) => ({ name, content: String(await readAccountMemory(accountKey, name)) })));
    };
    read()
      .then((loaded) => {
        if (mine !== generation.current) return;
        setFiles(loaded);
        setFailed(false);
      })
      .catch(() => mine === generation.current && setFailed(true));
  }, [accountKey]);
  useEffect(load, [load]);
  useEffect(() => {
    const onSynced = () => !draftOpen.current && load();
    window.addEventListener(MEMORY_SYNCED_EVENT, onSynced);
    return () => window.removeEventListener(MEMORY_SYNCED_EVENT, onSynced);
  }, [load]);

  const replaceContent = (name: string, content: string) =>
    setFiles((current) => current?.map((file) => (file.name === name ? { name, content } : file)));

  const save = async (open: EntryDraft) => {
    if (busy || !canSaveEntryDraft(open.text)) return;
    setBusy(true);
    try {
      if (open.entry) {
        const content = rewriteEntry(open.entry, open.text);
        await writeAccountMemory({ accountId: accountKey, name: open.entry.file.name, content, expected: open.entry.file.content });
        replaceContent(open.entry.file.name, content);
      } else {
        checkRemembered(await rememberMemory(accountKey, open.text));
      }
      setDraft(undefined);
      draftOpen.current = false;
      setFailed(false);
      setConflict(false);
      load();
    } catch (error) {
      setFailed(true);
      setConflict(isConflict(error));
    } finally {
      setBusy(false);
    }
  };

  const remove = async (entry: MemoryEntry) => {
    const content = removeEntry(entry);
    try {
      await writeAccountMemory({ accountId: accountKey, name: entry.file.name, content, expected: entry.file.content });
      replaceContent(entry.file.name, content);
    } catch (error) {
      setFailed(true);
      setConflict(isConflict(error));
    }
  };

  const cancel = () => {
    setDraft(undefined);
    draftOpen.current = false;
    setFailed(false);
    setConflict(false);
    load();
  };

  const entries = (files ?? []).flatMap(memoryEntries);
  return (
    <>
      <section className="kiv-settings-group kiv-memory-entries">
        <div className="kiv-memory-entries-head">
          <h3 className="kiv-settings-group-title">{t('settings.memory.remembered', { count: entries.length })}</h3>
          <button type="button" disabled={busy || files === undefined || draft !== undefined} onClick={() => setDraft({ text: '' })}>
            <MaterialIcon name="add" />
            {t('settings.memory.add')}
          </button>
        </div>
        <div className="kiv-settings-group-box" role="list" aria-label={t('settings.memory.files')}>
          {files === undefined && !failed && <p className="kiv-memory-loading">{t('settings.memory.loading')}</p>}
          {files !== undefined && entries.length === 0 && <EmptyState icon="psychology" title={t('settings.memory.empty.title')} />}
          {entries.map((entry) => (
            <div key={`${entry.file.name}:${entry.lineIndex}`} className="kiv-memory-entry" role="listitem">
              <span className="kiv-memory-entry-text" title={entry.text}>
                {entry.text}
              </span>
              <button type="button" disabled={busy || draft !== undefined} onClick={() => setDraft({ entry, text: entryDraft(entry) })}>
                {t('settings.memory.edit')}
              </button>
              <span className="kiv-memory-entry-delete">
                <InlineConfirm
                  label={t('settings.memory.delete')}
                  disabled={busy}
                  trigger={
                    <>
                      <MaterialIcon name="close" />
                      <span className="kiv-hidden-text">{t('settings.memory.deleteEntry')}</span>
                    </>
                  }
                  onConfirm={() => remove(entry)}
                />
              </span>
            </div>
          ))}
          {draft !== undefined && (
            <form
              className="kiv-memory-draft"
              onSubmit={(event) => {
                event.preventDefault();
                void save(draft);
              }}
            >
              <label>
                <span>{t('settings.memory.entry')}</span>
                <input value={draft.text} maxLength={ENTRY_LIMIT} autoFocus onChange={(event) => setDraft({ ...draft, text: event.target.value })} />
              </label>
              <button type="submit" className="kiv-primary" disabled={busy || draft.text.trim() === ''}>
                {t('settings.memory.save')}
              </button>
              <button type="button" onClick={cancel}>
                {t('settings.memory.cancel')}
              </button>
            </form>
          )}
        </div>
        {failed && (
          <div role="alert" className="kiv-settings-status kiv-settings-status-error">
            <span className="kiv-settings-status-message">{t(conflict ? 'settings.memory.conflict' : 'settings.memory.failed')}</span>
            <button type="button" className="kiv-settings-status-retry" onClick={() => (draft !== undefined ? void save(draft) : load())}>
              {t('settings.memory.retry')}
            </button>
          </div>
        )}
      </section>
      <Notice>{t('settings.memory.hint')}</Notice>
    </>
  );
}
