// Requests to open the composer's file chooser from outside the dock (the workspace's
// `openAttachmentPicker`); the mounted dock answers them.
import { useEffect, useRef } from 'react';
import { createStore } from 'zustand/vanilla';

const requests = createStore<{ count: number }>()(() => ({ count: 0 }));

export function requestAttachmentPicker(): void {
  requests.setState((state) => ({ count: state.count + 1 }));
}

export function usePickerRequests(open: () => void): void {
  const latest = useRef(open);
  latest.current = open;
  useEffect(() => requests.subscribe((state, previous) => {
    if (state.count !== previous.count) latest.current();
  }), []);
}
