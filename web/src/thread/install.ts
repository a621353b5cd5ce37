// The thread fills the workspace's conversation view and the top bar's background tray.
import { installWorkspaceSlot } from '../contracts/workspaceSlots';
import { BackgroundTray } from './BackgroundTray';
import { ConversationView } from './ThreadView';

installWorkspaceSlot('conversationView', ConversationView);
installWorkspaceSlot('agentsPill', BackgroundTray);
