// A row of buttons of which exactly one is chosen, as a radio group.
import { MaterialIcon } from './MaterialIcon';

export interface SegmentOption<T extends string | number> {
  value: T;
  label: string;
  icon?: string;
}

export function Segmented<T extends string | number>({ label, value, options, onChange, disabled }: {
  label: string;
  value: T;
  options: readonly SegmentOption<T>[];
  onChange: (value: T) => void;
  disabled?: boolean;
}) {
  return (
    <div role="radiogroup" aria-label={label} className="kiv-segmented">
      {options.map((option) => (
        <button
          key={String(option.value)}
          type="button"
          role="radio"
          aria-checked={option.value === value}
          className={option.value === value ? 'kiv-segment kiv-segment-active' : 'kiv-segment'}
          disabled={disabled}
          onClick={() => onChange(option.value)}
        >
          {option.icon && <MaterialIcon name={option.icon} />}
          {option.label}
        </button>
      ))}
    </div>
  );
}
