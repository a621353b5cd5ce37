// Display texts: how a mention is written in the draft. Inside every bracket argument a
// backslash is doubled and ")" is written "\)" so the draft can be read back unambiguously.

export function escapeArgument(text: string): string {
  return text.replace(/\\/g, '\\\\').replace(/\)/g, '\\)');
}

export function compDisplayText(compName: string): string {
  return `@[Comp](${escapeArgument(compName)})`;
}

export function layerDisplayText(compName: string, layerName: string): string {
  return `${compDisplayText(compName)}/[Layer](${escapeArgument(layerName)})`;
}

export function skillDisplayText(displayName: string): string {
  return `/[Skill](${escapeArgument(displayName)})`;
}
