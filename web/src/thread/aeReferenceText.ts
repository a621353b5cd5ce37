// After Effects references and skills written in text: "@[Comp](name)", optionally
// followed by "/[Layer](name)", and "/[Skill](name)"; inside the parentheses a backslash is
// written "\\" and a closing parenthesis "\)".
import { REFERENCE_SCHEME } from './linkTargets';

const ARGUMENT = String.raw`((?:\\.|[^\\)])*)`;
export const AE_REFERENCE_SOURCE = String.raw`@\[Comp\]\(${ARGUMENT}\)(?:\/\[Layer\]\(${ARGUMENT}\))?`;
export const SKILL_SOURCE = String.raw`\/\[Skill\]\(${ARGUMENT}\)`;

export function unescapeArgument(text: string): string {
  return text.replace(/\\(.)/g, '$1');
}

export function referenceLinkUrl(compName: string, layerName?: string): string {
  const value = layerName === undefined ? { compName } : { compName, layerName };
  return REFERENCE_SCHEME + encodeURIComponent(JSON.stringify(value));
}

// Every reference written in the text becomes a Markdown link to its reference target,
// labelled with the comp name (and " / " and the layer name) without square brackets.
export function prepareReferenceLinks(text: string): string {
  return text.replace(new RegExp(AE_REFERENCE_SOURCE, 'g'), (_whole, comp: string, layer: string | undefined) => {
    const compName = unescapeArgument(comp);
    const layerName = layer === undefined ? undefined : unescapeArgument(layer);
    const label = (layerName === undefined ? compName : `${compName} / ${layerName}`).replace(/[[\]]/g, '');
    const escapedLabel = label.replace(/[\\`*_<>]/g, (mark) => `\\${mark}`);
    return `[${escapedLabel}](<${referenceLinkUrl(compName, layerName)}>)`;
  });
}
