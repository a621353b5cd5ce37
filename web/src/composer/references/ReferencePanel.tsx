// The ReferencePanel opened by "@": the After Effects project's recent references, layers
// of the selected comp, comps, assets and times, with a search that also reads "@t" times.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useStore } from 'zustand';
import { failureText } from '../../bridge/backendError';
import { currentLocale } from '../../texts/languageStore';
import type { JsonObject } from '../../stores/values';
import { useWorkspace, workspaceStore } from '../../contracts/workspaceStore';
import { useT } from '../../texts/t';
import { MaterialIcon } from '../../ui/MaterialIcon';
import { asAttachments } from '../attachments/attachmentRecord';
import { referenceImage } from '../attachments/frameCapture';
import { currentAccountScope } from '../pageAccount';
import { ReferenceCompPicker } from './ReferenceCompPicker';
import { ReferenceList } from './ReferenceList';
import { frameImageOf, frameOfReference } from './frameReference';
import { loadRecentReferences, recentReferences } from './recentReferences';
import { snapshotOf } from './referenceActions';
import { REFERENCE_GROUPS, filteredEntries, groupForSearch, referenceEntries, type ReferenceGroup } from './referencePanelEntries';

const NO_REFERENCES: JsonObject[] = [];

// Gives the focus back to the composer input next to the panel.
function focusEditor(panel: HTMLElement | null) {
  let node = panel?.parentElement ?? null;
  while (node && !node.querySelector('.kiv-composer-input')) node = node.parentElement;
  (node?.querySelector('.kiv-composer-input') as HTMLElement | null)?.focus();
}

function DisconnectedNotice({ onClose }: { onClose(): void }) {
  const t = useT();
  return (
    <div className="kiv-reference-panel" role="dialog" aria-label={t('composer.reference.title')} onKeyDown={(event) => event.key === 'Escape' && onClose()}>
      <p className="kiv-reference-notice-title">{t('composer.reference.disconnectedTitle')}</p>
      <p className="kiv-reference-notice">{t('composer.reference.disconnectedMessage')}</p>
      <button type="button" autoFocus onClick={() => void workspaceStore().getState().refreshRuntimeStatus()}>
        {t('composer.reference.checkAgain')}
      </button>
    </div>
  );
}

export function ReferencePanel() {
  const t = useT();
  const store = workspaceStore();
  const connected = useWorkspace((state) => state.runtimeStatus.aeConnection === 'connected');
  const storedSnapshot = useWorkspace((state) => state.referenceSnapshot);
  const snapshot = useMemo(() => snapshotOf({ referenceSnapshot: storedSnapshot }), [storedSnapshot]);
  const status = useWorkspace((state) => state.referenceStatus);
  const loading = useWorkspace((state) => state.isReferenceLoading);
  const layersLoading = useWorkspace((state) => state.isReferenceLayerLoading);
  const live = useWorkspace((state) => state.liveReferences);
  const timeComp = useWorkspace((state) => state.referenceTimeComp);
  const account = currentAccountScope().key;
  const recent = useStore(recentReferences, (state) => state.lists[account] ?? NO_REFERENCES);
  const historyFailed = useStore(recentReferences, (state) => state.errors[account] !== undefined);
  const [group, setGroup] = useState<ReferenceGroup>('layers');
  const [search, setSearch] = useState('');
  const [highlighted, setHighlighted] = useState(0);
  const [attaching, setAttaching] = useState(false);
  const [error, setError] = useState<string | undefined>(undefined);
  const panel = useRef<HTMLDivElement>(null);
  const close = () => {
    store.getState().setReferencePanelOpen(false);
    focusEditor(panel.current);
  };

  useEffect(() => {
    if (account) void loadRecentReferences(account);
  }, [account]);

  const locale = currentLocale();
  const entries = useMemo(() => filteredEntries(locale, referenceEntries(snapshot, recent, live), search, timeComp), [locale, snapshot, recent, live, search, timeComp]);
  const busy = loading || attaching || (group === 'layers' && layersLoading);
  const shown = busy ? [] : entries[group];
  const current = Math.min(highlighted, Math.max(0, shown.length - 1));

  if (!connected) return <DisconnectedNotice onClose={close} />;

  // A frame whose image is not in the composer yet comes in as an attachment first.
  const attachFrame = async (record: JsonObject) => {
    const found = frameOfReference(record);
    if (!found) {
      setError(t('reference.time.noComp'));
      return;
    }
    setAttaching(true);
    setError(undefined);
    try {
      await referenceImage(found.image, found.frame);
      close();
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setAttaching(false);
    }
  };
  const pick = (record: JsonObject | undefined) => {
    if (!record || busy) return;
    const image = frameImageOf(record);
    const attached = asAttachments(store.getState().attachments).some((item) => item.localPath === image);
    if (image !== undefined && !attached) void attachFrame(record);
    else store.getState().insertReference(record);
  };
  const moveGroup = (step: number) => {
    const index = REFERENCE_GROUPS.indexOf(group);
    setGroup(REFERENCE_GROUPS[(index + step + REFERENCE_GROUPS.length) % REFERENCE_GROUPS.length]);
    setHighlighted(0);
  };
  const onSearch = (next: string) => {
    setSearch(next);
    setHighlighted(0);
    const target = groupForSearch(next, group, filteredEntries(locale, referenceEntries(snapshot, recent, live), next, timeComp), timeComp);
    if (target) setGroup(target);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.nativeEvent.isComposing) return;
    const { key, shiftKey } = event;
    if (key === 'Escape') {
      event.preventDefault();
      close();
    } else if (key === 'Tab') {
      if ((!shiftKey && group === 'time') || (shiftKey && group === 'recent')) return;
      event.preventDefault();
      moveGroup(shiftKey ? -1 : 1);
    } else if (key === 'ArrowLeft' || key === 'ArrowRight') {
      event.preventDefault();
      moveGroup(key === 'ArrowRight' ? 1 : -1);
    } else if ((key === 'ArrowDown' || key === 'ArrowUp') && shown.length > 0) {
      event.preventDefault();
      setHighlighted((current + (key === 'ArrowDown' ? 1 : -1) + shown.length) % shown.length);
    } else if (key === 'Enter') {
      event.preventDefault();
      pick(shown[current]);
    }
  };

  return (
    <div ref={panel} className="kiv-reference-panel" role="dialog" aria-label={t('composer.reference.title')} data-kiv-reference-panel="" onKeyDown={onKeyDown}>
      <input
        className="kiv-reference-search"
        autoFocus
        value={search}
        placeholder={t('reference.panel.search')}
        aria-label={t('reference.panel.search')}
        onChange={(event) => onSearch(event.target.value)}
      />
      <div className="kiv-reference-groups" role="tablist">
        {REFERENCE_GROUPS.map((name) => (
          <button key={name} type="button" role="tab" tabIndex={-1} aria-selected={name === group} onClick={() => setGroup(name)}>
            {t(`reference.group.${name}`)}
          </button>
        ))}
      </div>
      {group === 'layers' && snapshot.comps.length > 0 ? (
        <ReferenceCompPicker
          snapshot={snapshot}
          onBrowse={(compName) => {
            setSearch('');
            void store.getState().selectReferenceComp(compName);
          }}
          onInsert={(compName) => pick(entries.comps.find((item) => item.compName === compName))}
        />
      ) : null}
      <ReferenceList busy={busy} timeGroup={group === 'time'} shown={shown} current={current} onHighlight={setHighlighted} onPick={pick} />
      <div className="kiv-reference-footer">
        {error ? <p className="kiv-reference-error" role="alert">{error}</p> : null}
        {historyFailed ? <p className="kiv-reference-error">{t('reference.panel.historyError')}</p> : null}
        <span className="kiv-reference-status">
          {status || snapshot.status || t('composer.reference.defaultStatus')} · {t('reference.panel.keys')}
        </span>
        <button type="button" title={t('composer.reference.refresh')} aria-label={t('composer.reference.refresh')} onClick={() => void store.getState().refreshReferences()}>
          <MaterialIcon name="refresh" />
        </button>
        <button type="button" title={t('reference.panel.close')} aria-label={t('reference.panel.close')} onClick={close}>
          <MaterialIcon name="close" />
        </button>
      </div>
    </div>
  );
}
