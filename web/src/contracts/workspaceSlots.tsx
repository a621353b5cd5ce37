// Places in the workspace frame that other parts of the page fill with their component:
// `installWorkspaceSlot('settings', SettingsDialog)`. An empty slot renders nothing.
import type { ComponentType } from 'react';
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import type { ConversationSession } from '../stores/conversation';

export type SettingsTab = 'general' | 'user' | 'ae' | 'advanced' | 'skills' | (string & {});

export interface WorkspaceSlotProps {
  // The shown conversation's events, as the thread shows them.
  conversationView: { conversation: ConversationSession };
  // Shown instead of the conversation view while the shown conversation has no events.
  emptyHub: { conversation: ConversationSession };
  composerDock: { placeholder: string; readOnly: boolean };
  settings: { open: boolean; tab: SettingsTab; onClose(): void };
  feedback: { open: boolean; onClose(): void };
  agentsPill: Record<never, never>;
  updateButton: Record<never, never>;
  lowBalanceNudge: Record<never, never>;
}

export type WorkspaceSlotName = keyof WorkspaceSlotProps;

type SlotComponents = { [Name in WorkspaceSlotName]?: ComponentType<WorkspaceSlotProps[Name]> };

const slots = createStore<SlotComponents>()(() => ({}));

export function installWorkspaceSlot<Name extends WorkspaceSlotName>(
  name: Name,
  component: ComponentType<WorkspaceSlotProps[Name]> | undefined,
): void {
  slots.setState({ [name]: component } as SlotComponents);
}

// `<WorkspaceSlot name="feedback" props={{ open, onClose }} />`; slots without props omit them.
export function WorkspaceSlot<Name extends WorkspaceSlotName>({ name, props }: SlotUse<Name>) {
  const Component = useStore(slots, (state) => state[name]) as ComponentType<WorkspaceSlotProps[Name]> | undefined;
  if (!Component) return null;
  return <Component {...(props ?? {}) as WorkspaceSlotProps[Name]} />;
}

type SlotUse<Name extends WorkspaceSlotName> = Record<never, never> extends WorkspaceSlotProps[Name]
  ? { name: Name; props?: WorkspaceSlotProps[Name] }
  : { name: Name; props: WorkspaceSlotProps[Name] };
