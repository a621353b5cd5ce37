// The reference panel's comp chooser over the layers group: browse another comp's layers,
// or insert the chosen comp itself.
import { useT } from '../../texts/t';
import type { ReferenceSnapshot } from '../../contracts/workspaceState';
import { selectedComp } from './referencePanelEntries';

interface CompPickerProps {
  snapshot: ReferenceSnapshot;
  onBrowse: (compName: string) => void;
  onInsert: (compName: string | undefined) => void;
}

export function ReferenceCompPicker({ snapshot, onBrowse, onInsert }: CompPickerProps) {
  const t = useT();
  const comp = selectedComp(snapshot);
  return (
    <div className="kiv-reference-comp">
      <select aria-label={t('reference.panel.browse')} value={snapshot.selectedCompName ?? comp?.name ?? ''} onChange={(event) => onBrowse(event.target.value)}>
        {snapshot.comps.map((item) => (
          <option key={item.id ?? item.name} value={item.name}>
            {item.name}
          </option>
        ))}
      </select>
      <button type="button" onClick={() => onInsert(snapshot.selectedCompName ?? comp?.name)}>
        {t('composer.reference.insertComp')}
      </button>
    </div>
  );
}
