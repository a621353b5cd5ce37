// The reference panel's list of one group: a loading or empty line, then one row per
// reference, the highlighted one selected.
import { useT } from '../../texts/t';
import type { JsonObject } from '../../stores/values';
import { MaterialIcon } from '../../ui/MaterialIcon';
import { referenceIcon } from '../../thread/referencePresentation';
import { referenceChipLabel } from '../editor/chipLabel';

interface ListProps {
  busy: boolean;
  timeGroup: boolean;
  shown: readonly JsonObject[];
  current: number;
  onHighlight: (index: number) => void;
  onPick: (record: JsonObject) => void;
}

export function ReferenceList({ busy, timeGroup, shown, current, onHighlight, onPick }: ListProps) {
  const t = useT();
  return (
    <div className="kiv-reference-list" role="listbox">
      {busy ? <p className="kiv-reference-empty">{t('composer.reference.loadingLayers')}</p> : null}
      {!busy && shown.length === 0 ? <p className="kiv-reference-empty">{t(timeGroup ? 'reference.time.invalid' : 'reference.panel.empty')}</p> : null}
      {shown.map((record, index) => (
        <button
          key={`${String(record.id)}:${index}`}
          type="button"
          role="option"
          tabIndex={-1}
          className="kiv-reference-row"
          aria-selected={index === current}
          onMouseMove={() => onHighlight(index)}
          onClick={() => onPick(record)}
        >
          <MaterialIcon name={referenceIcon(record)} />
          <span>{referenceChipLabel(record)}</span>
        </button>
      ))}
    </div>
  );
}
