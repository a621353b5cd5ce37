// The composer's hidden file chooser: several files of the accepted kinds; the chosen files
// are handed on and the input is emptied so that choosing the same file again still counts.
import type { Ref } from 'react';
import { ACCEPTED_FILES } from './attachmentRecord';

export function AttachmentFileInput({ ref, testId, onFiles }: { ref: Ref<HTMLInputElement>; testId: string; onFiles(files: File[]): void }) {
  return (
    <input
      ref={ref}
      type="file"
      multiple
      hidden
      accept={ACCEPTED_FILES}
      data-testid={testId}
      onChange={(event) => {
        const files = Array.from(event.target.files ?? []);
        event.target.value = '';
        onFiles(files);
      }}
    />
  );
}
