// The tools the page itself offers the agent, as the Advanced tab lists them. The desktop
// tool catalogue installs its list here at start-up; until then the list is empty.
export interface LocalAgentTool {
  name: string;
  displayName?: string;
}

let localTools: () => readonly LocalAgentTool[] = () => [];

export function installLocalAgentTools(list: (() => readonly LocalAgentTool[]) | null): void {
  localTools = list ?? (() => []);
}

export function localAgentTools(): readonly LocalAgentTool[] {
  return localTools();
}
