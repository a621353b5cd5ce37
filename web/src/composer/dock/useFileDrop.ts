// Files dragged onto the composer card: the card shows a drop notice while files hover
// over it, and dropped files are added as attachments.
import { useState, type DragEvent } from 'react';

export function useFileDrop(add: (files: File[]) => Promise<unknown> | void) {
  const [dragging, setDragging] = useState(false);
  const handlers = {
    onDragOver: (event: DragEvent) => {
      if (!event.dataTransfer.types.includes('Files')) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = 'copy';
      setDragging(true);
    },
    onDragLeave: () => setDragging(false),
    onDrop: (event: DragEvent) => {
      event.preventDefault();
      setDragging(false);
      void add(Array.from(event.dataTransfer.files));
    },
  };
  return { dragging, handlers };
}
