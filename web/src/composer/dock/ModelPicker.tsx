// The dock's model picker: the current model's label, and a list of the offered models
// with their descriptions and a check on the current one.
import { useEffect, useRef, useState } from 'react';
import { modelDescription, modelDisplayName, type ModelCatalogEntry } from '../../stores/modelId';
import { useT } from '../../texts/t';
import { MaterialIcon } from '../../ui/MaterialIcon';
import { modelLabel } from './sendRules';

export interface ModelPickerProps {
  modelId: string;
  models: readonly string[];
  entries: Record<string, ModelCatalogEntry>;
  onChange?(modelId: string): void;
}

export function ModelPicker({ modelId, models, entries, onChange }: ModelPickerProps) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const close = (event: Event) => {
      if (event instanceof KeyboardEvent ? event.key === 'Escape' : !root.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('keydown', close);
    document.addEventListener('pointerdown', close);
    return () => {
      document.removeEventListener('keydown', close);
      document.removeEventListener('pointerdown', close);
    };
  }, [open]);
  return (
    <div className="kiv-model-picker" ref={root}>
      <button type="button" title={t('errors.models.switchHint')} disabled={!onChange} onClick={() => setOpen(!open)} aria-expanded={open}>
        {modelLabel(modelDisplayName(modelId, entries[modelId]))}
        <MaterialIcon name="expand_more" />
      </button>
      {open ? (
        <ul className="kiv-model-picker-list" role="listbox">
          {models.map((id) => (
            <li key={id} role="option" aria-selected={id === modelId}>
              <button
                type="button"
                onClick={() => {
                  setOpen(false);
                  onChange?.(id);
                }}
              >
                <span>{modelLabel(modelDisplayName(id, entries[id]))}</span>
                <small>{modelDescription(entries[id])}</small>
                {id === modelId ? <MaterialIcon name="check" /> : null}
              </button>
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
