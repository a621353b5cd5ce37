// Whether the feedback dialog is open: the sidebar's feedback button and the settings
// dialog's footer open it.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';

export const feedbackOverlay = createStore<{ open: boolean }>()(() => ({ open: false }));

export function openFeedbackDialog(): void {
  feedbackOverlay.setState({ open: true });
}

export function closeFeedbackDialog(): void {
  feedbackOverlay.setState({ open: false });
}

export function useFeedbackOpen(): boolean {
  return useStore(feedbackOverlay, (state) => state.open);
}
