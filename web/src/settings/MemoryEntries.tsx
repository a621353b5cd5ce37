// The Memory tab's remembered entries of one account: listed from its memory files, added,
// edited and deleted in place; a write that finds the file changed outside is refused and
// the draft stays open. A sync from elsewhere reloads the list unless a draft is open.
import { useCallback, useEffect, useRef, useState } from 'react';
import { readAccountMemory, writeAccountMemory } from '../bridge/commands';
import { useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';
import { EmptyState, InlineConfirm, Notice } from './blocks';
import { listAccountMemory, rememberMemory } from './memoryCommands';
import { MEMORY_SYNCED_EVENT } from './memory-sync/memoryBridge';
import { canSaveEntryDraft, checkRemembered, ENTRY_LIMIT, entryDraft, isConflict, memoryEntries, removeEntry, rewriteEntry, type MemoryEntry, type MemoryFile } from './memoryRules';

interface EntryDraft {
  entry?: MemoryEntry;
  text: string;
}

interface MemoryEntryRowProps {
  entry: MemoryEntry;
  busy: boolean;
  editDisabled: boolean;
  onEdit: () => void;
  onRemove: () => Promise<void>;
}

// One remembered entry: its text, the edit button and the confirmed delete.
function MemoryEntryRow({ entry, busy, editDisabled, onEdit, onRemove }: MemoryEntryRowProps) {
  const t = useT();
  return (
    <div className="kiv-memory-entry" role="listitem">
      <span className="kiv-memory-entry-text" title={entry.text}>
        {entry.text}
      </span>
      <button type="button" disabled={editDisabled} onClick={onEdit}>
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
          onConfirm={onRemove}
        />
      </span>
    </div>
  );
}

export function MemoryEntries({ accountKey }: { accountKey: string }) {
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

  // Closes the draft and reads the entries again, which also clears a shown failure.
  const closeDraft = () => {
    setDraft(undefined);
    draftOpen.current = false;
    setFailed(false);
    setConflict(false);
    load();
  };
  const showFailure = (error: unknown) => {
    setFailed(true);
    setConflict(isConflict(error));
  };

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
      closeDraft();
    } catch (error) {
      showFailure(error);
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
      showFailure(error);
    }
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
        <div className="kiv-settings-group-box">
          {files === undefined && !failed && <p className="kiv-memory-loading">{t('settings.memory.loading')}</p>}
          {files !== undefined && entries.length === 0 && <EmptyState icon="psychology" title={t('settings.memory.empty.title')} />}
          {entries.length > 0 && (
            <div className="kiv-memory-entry-list" role="list" aria-label={t('settings.memory.files')}>
              {entries.map((entry) => (
                <MemoryEntryRow
                  key={`${entry.file.name}:${entry.lineIndex}`}
                  entry={entry}
                  busy={busy}
                  editDisabled={busy || draft !== undefined}
                  onEdit={() => setDraft({ entry, text: entryDraft(entry) })}
                  onRemove={() => remove(entry)}
                />
              ))}
            </div>
          )}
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
              <button type="button" onClick={closeDraft}>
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
