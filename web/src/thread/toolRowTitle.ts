// The title of a tool row: the tool's display name, or a counted summary for the tools that
// create or change several things at once.
import type { Locale } from '../texts/tables';
import { translate } from '../texts/translate';
import { bareToolName, toolDisplayName } from './toolNames';
import { argsOf, type ToolCallRecord } from './toolCallRecord';

const CREATE_SUMMARIES: Readonly<Record<string, string>> = {
  create_text_layer: 'textLayers',
  create_shape_layer: 'shapeLayers',
  create_solid_layer: 'solidLayers',
  create_null_layer: 'nullLayers',
  create_composition: 'compositions',
};

const nonEmptyList = (value: unknown): value is unknown[] => Array.isArray(value) && value.length > 0;

export function toolRowTitle(call: ToolCallRecord, locale: Locale): string {
  const name = bareToolName(call.call.name);
  const args = argsOf(call);
  const summary = (key: string, count: number) =>
    translate(locale, `thread.tool.summary.${key}`, { count: count.toLocaleString(locale) });
  if (CREATE_SUMMARIES[name]) return summary(CREATE_SUMMARIES[name], 1);
  if (name === 'set_property' && nonEmptyList(args.keyframes)) return summary('keyframes', args.keyframes.length);
  if (name === 'set_layer' && args.action === 'delete' && args.effects === undefined && args.masks === undefined) {
    return summary('deleteLayers', 1);
  }
  if (name === 'add_texture_layers' && nonEmptyList(args.targets)) return summary('textureLayers', args.targets.length);
  if (name === 'stagger_layers_or_keyframes' && (args.mode === undefined || args.mode === 'layers') && nonEmptyList(args.layers)) {
    return summary('staggerLayers', args.layers.length);
  }
  return toolDisplayName(call.call.name, locale);
}
