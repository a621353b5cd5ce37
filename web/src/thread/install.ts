// The thread fills the workspace's conversation view.
import { installWorkspaceSlot } from '../workspace/workspaceSlots';
import { ConversationView } from './ThreadView';

installWorkspaceSlot('conversationView', ConversationView);
