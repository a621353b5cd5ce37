// The composer's way of adding chosen, dropped or pasted files: the files go through
// `addAttachments`, and a failure it raises (or the editor reports) becomes the error
// line the composer shows until the next attempt.
import { useCallback, useState } from 'react';
import { failureText } from '../../bridge/backendError';
import { addAttachments, type AddAttachmentOptions } from './attachmentImport';

export interface AttachmentAdder {
  error: string | undefined;
  setError(text: string | undefined): void;
  add(files: File[]): Promise<void>;
}

export function useAttachmentAdder(options: AddAttachmentOptions = {}): AttachmentAdder {
  const [error, setError] = useState<string | undefined>(undefined);
  const { raiseFailures } = options;
  const add = useCallback(async (files: File[]) => {
    if (files.length === 0) return;
    setError(undefined);
    try {
      await addAttachments(files, { raiseFailures });
    } catch (failure) {
      setError(failureText(failure));
    }
  }, [raiseFailures]);
  return { error, setError, add };
}
