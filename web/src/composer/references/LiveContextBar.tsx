// The LiveContextBar above the composer: After Effects' current comp, time and selection as
// chips; a click pins a live reference into the draft.
import '../editor/composerPanels.css';
import { useEffect, useRef } from 'react';
import { isObject, type JsonObject } from '../../stores/values';
import { useWorkspace, workspaceStore } from '../../contracts/workspaceStore';
import { useT } from '../../texts/t';
import { MaterialIcon } from '../../ui/MaterialIcon';
import { rememberCaret } from '../editor/rememberedCaret';
import { referenceIcon, referenceTitle } from '../../thread/referencePresentation';

const REFRESH_DELAY_MS = 150;
const LAYER_GROUP_ABOVE = 5;

interface LiveChip {
  key: string;
  icon: string;
  name: string;
  references: JsonObject[];
}

export function liveChips(live: readonly unknown[], layersLabel: (count: number) => string): LiveChip[] {
  const records = live.filter(isObject);
  const layers = records.filter((record) => record.kind === 'layer');
  const grouped = layers.length > LAYER_GROUP_ABOVE;
  const chips: LiveChip[] = [];
  for (const record of records) {
    if (grouped && record.kind === 'layer') {
      if (record === layers[0]) chips.push({ key: 'layers', icon: 'layers', name: layersLabel(layers.length), references: layers });
      continue;
    }
    chips.push({ key: String(record.id), icon: referenceIcon(record), name: referenceTitle(record), references: [record] });
  }
  return chips;
}

const sameReference = (a: unknown, b: JsonObject) =>
  isObject(a) && (a.kind ?? a.type) === (b.kind ?? b.type) && JSON.stringify(a.target) === JSON.stringify(b.target);

// Inserts each reference not selected yet, each right after the one before it.
function pin(references: readonly JsonObject[]) {
  const store = workspaceStore();
  for (const reference of references) {
    if (store.getState().selectedReferences.some((item) => sameReference(item, reference))) continue;
    store.getState().insertReference(reference);
    const text = String(reference.displayText ?? '');
    const at = store.getState().draft.indexOf(text);
    if (at >= 0) rememberCaret({ from: at + text.length, to: at + text.length });
  }
}

export function LiveContextBar() {
  const t = useT();
  const connected = useWorkspace((state) => state.runtimeStatus.aeConnection === 'connected');
  const live = useWorkspace((state) => state.liveReferences);
  const selected = useWorkspace((state) => state.selectedReferences);
  const running = useWorkspace((state) => state.isRunning);
  const liveRef = useRef(live);
  liveRef.current = live;
  const wasRunning = useRef(running);

  useEffect(() => {
    const store = workspaceStore();
    if (!connected) {
      void store.getState().refreshLiveContext();
      return undefined;
    }
    let timer: ReturnType<typeof setTimeout> | undefined;
    const refreshSoon = (onlyIfUnchanged: boolean) => {
      clearTimeout(timer);
      const before = liveRef.current;
      timer = setTimeout(() => {
        if (onlyIfUnchanged && (liveRef.current !== before || document.visibilityState !== 'visible' || !document.hasFocus())) return;
        void store.getState().refreshLiveContext();
      }, REFRESH_DELAY_MS);
    };
    const onFocus = () => refreshSoon(true);
    const onVisible = () => {
      if (document.visibilityState === 'visible') refreshSoon(true);
    };
    const onLeave = () => clearTimeout(timer);
    refreshSoon(false);
    window.addEventListener('focus', onFocus);
    window.addEventListener('blur', onLeave);
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('blur', onLeave);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, [connected]);

  useEffect(() => {
    if (wasRunning.current && !running && connected) void workspaceStore().getState().refreshLiveContext(true);
    wasRunning.current = running;
  }, [running, connected]);

  if (!connected || live.length === 0) return null;
  const chips = liveChips(live, (count) => t('composer.live.layers', { count }));
  return (
    <div className="kiv-live-bar" role="group" aria-label={t('composer.live.label')} data-kiv-live-bar="">
      <span>{t('composer.live.label')}</span>
      {chips.map((chip) => {
        const added = chip.references.every((reference) => selected.some((item) => sameReference(item, reference)));
        const title = t(added ? 'composer.live.added' : 'composer.live.pin', { name: chip.name });
        return (
          <button key={chip.key} type="button" className="kiv-live-chip" title={title} aria-label={title} disabled={added} onClick={() => pin(chip.references)}>
            <MaterialIcon name={added ? 'check' : chip.icon} />
            <span>{chip.name}</span>
          </button>
        );
      })}
    </div>
  );
}
