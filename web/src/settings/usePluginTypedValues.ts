// Connection values typed into the Plugins details form. The values themselves stay in a
// ref, never in screen state; only their names and a generation (which resets the form's
// fields) render.
import { useCallback, useRef, useState } from 'react';

export function usePluginTypedValues() {
  // Holds the typed values until they are sent; emptied after saving, on leaving the details
  // and with the tab.
  const values = useRef<Record<string, string>>({});
  const [generation, setGeneration] = useState(0);
  const [names, setNames] = useState<string[]>([]);

  const clear = useCallback(() => {
    values.current = {};
    setNames([]);
    setGeneration((value) => value + 1);
  }, []);

  const type = (key: string, value: string) => {
    values.current[key] = value;
    setNames((current) => (current.includes(key) ? current : [...current, key]));
  };

  return { values, generation, names, clear, type };
}

export type PluginTypedValues = ReturnType<typeof usePluginTypedValues>;
