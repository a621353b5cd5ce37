// Parts of the page that load on first use: each is a script file of its own, fetched from
// the host the first time a screen needs it. While a part loads, and when loading failed,
// the screen shows nothing in its place; a failure is reported, the screen is told (so a
// dialog can close itself) and the next use tries again.
import { useEffect, useRef, useState } from 'react';
import { reportRendererDiag } from './errorReport';
import { trackPending } from './settled';

export interface PagePart<T> {
  // The part once it has arrived.
  loaded(): T | undefined;
  // Starts loading once; a failed load is forgotten, so the next call tries again.
  load(): Promise<T>;
}

export function pagePart<T>(name: string, importer: () => Promise<T>): PagePart<T> {
  let value: T | undefined;
  let loading: Promise<T> | undefined;
  return {
    loaded: () => value,
    load() {
      loading ??= trackPending(importer()).then(
        (arrived) => (value = arrived),
        (failure: unknown) => {
          loading = undefined;
          reportRendererDiag(`part-load-failed ${name}`);
          throw failure;
        },
      );
      return loading;
    },
  };
}

// The part, loaded while `wanted`; undefined until it has arrived. `onFailed` runs when a
// load started here fails.
export function usePagePart<T>(part: PagePart<T>, wanted = true, onFailed?: () => void): T | undefined {
  const [value, setValue] = useState<T | undefined>(() => part.loaded());
  const failed = useRef(onFailed);
  failed.current = onFailed;
  const arrived = value ?? part.loaded();
  useEffect(() => {
    if (!wanted || arrived !== undefined) return undefined;
    let current = true;
    part.load().then(
      (loaded) => current && setValue(() => loaded),
      () => current && failed.current?.(),
    );
    return () => {
      current = false;
    };
  }, [part, wanted, arrived]);
  return arrived;
}
