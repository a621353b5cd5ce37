// The panel above the composer input: the ReferencePanel or the SkillPanel, as the
// workspace store's flags say.
import { useWorkspace } from '../../contracts/workspaceStore';
import { ReferencePanel } from '../references/ReferencePanel';
import { SkillPanel } from './SkillPanel';
import './composerPanels.css';

export function ComposerOverlay() {
  const referenceOpen = useWorkspace((state) => state.isReferencePanelOpen);
  const skillOpen = useWorkspace((state) => state.isSkillPanelOpen);
  if (referenceOpen) return <ReferencePanel />;
  if (skillOpen) return <SkillPanel />;
  return null;
}
