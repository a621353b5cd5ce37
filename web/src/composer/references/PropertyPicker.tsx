// The PropertyPicker beside a layer reference chip: the layer's property tree, searched and
// picked into a property, expression or effect reference (or the whole layer again).
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { isObject, type JsonObject } from '../../stores/values';
import { useWorkspace, workspaceStore } from '../../contracts/workspaceStore';
import { useT } from '../../texts/t';
import { MaterialIcon } from '../../ui/MaterialIcon';
import '../editor/composerPanels.css';
import { isEffect, pickedReference, readPropertyTree, searchTree, treeCounts, wholeLayerReference, type PickedKind, type PropertyNode, type PropertyTree } from './propertyTree';

const EXPRESSION_TOOLTIP = 200;
const MARGIN = 8;

export function groupIcon(node: PropertyNode): string {
  const text = `${node.matchName} ${node.name}`.toLowerCase();
  if (text.includes('transform')) return 'open_with';
  if (text.includes('effect')) return 'auto_fix_high';
  if (text.includes('mask')) return 'filter_none';
  if (text.includes('text')) return 'text_fields';
  if (text.includes('vector') || text.includes('content')) return 'category';
  if (text.includes('style')) return 'style';
  if (text.includes('audio')) return 'volume_up';
  if (text.includes('camera')) return 'videocam';
  return 'folder';
}

// Whether the picker opens for a clicked chip's reference.
export function opensPropertyPicker(reference: unknown): boolean {
  return isObject(reference) && reference.type === 'layer' && reference.kind !== 'keyframes';
}

interface PropertyPickerProps {
  reference: JsonObject;
  chip: HTMLElement;
  onClose(): void;
}

function Node(props: { node: PropertyNode; open: boolean; onPick(node: PropertyNode, kind: PickedKind): void }) {
  const t = useT();
  const { node } = props;
  const [expanded, setExpanded] = useState(false);
  if (!node.children) {
    return (
      <li className="kiv-picker-node">
        <button type="button" onClick={() => props.onPick(node, 'property')}>
          <MaterialIcon name="timer" />
          {node.name}
        </button>
        {node.expression ? (
          <button type="button" title={node.expression.slice(0, EXPRESSION_TOOLTIP)} aria-label={t('reference.picker.expressionNamed', { name: node.name })} onClick={() => props.onPick(node, 'expression')}>
            {t('reference.picker.expression')}
          </button>
        ) : null}
      </li>
    );
  }
  const shown = props.open || expanded;
  return (
    <li className="kiv-picker-node">
      <button type="button" aria-expanded={shown} onClick={() => setExpanded(!expanded)}>
        <MaterialIcon name={groupIcon(node)} />
        {node.name}
      </button>
      {isEffect(node) ? (
        <button type="button" onClick={() => props.onPick(node, 'effect')}>
          {t('reference.picker.effect')}
        </button>
      ) : null}
      {shown ? (
        <ul>
          {node.children.map((child) => (
            <Node key={`${child.index}:${child.matchName}`} node={child} open={props.open} onPick={props.onPick} />
          ))}
        </ul>
      ) : null}
    </li>
  );
}

export function PropertyPicker({ reference, chip, onClose }: PropertyPickerProps) {
  const t = useT();
  const serverRoot = useWorkspace((state) => state.settings.aeServerRoot);
  const [tree, setTree] = useState<PropertyTree | null>(null);
  const [loading, setLoading] = useState(true);
  const [failure, setFailure] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [position, setPosition] = useState({ left: MARGIN, top: MARGIN });
  const panel = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let cancelled = false;
    const frame = requestAnimationFrame(() => {
      readPropertyTree(reference, serverRoot, setTree, () => cancelled)
        .catch((error: unknown) => {
          if (!cancelled) setFailure(error instanceof Error && error.message ? error.message : t('reference.picker.readFailed'));
        })
        .finally(() => {
          if (!cancelled) setLoading(false);
        });
    });
    return () => {
      cancelled = true;
      cancelAnimationFrame(frame);
    };
  }, [reference, serverRoot, t]);

  useLayoutEffect(() => {
    const place = () => {
      if (!chip.isConnected) {
        onClose();
        return;
      }
      const box = chip.getBoundingClientRect();
      const width = Math.min(320, window.innerWidth - 16);
      const height = Math.min(380, window.innerHeight - 16, panel.current?.offsetHeight ?? 380);
      setPosition({
        left: Math.max(MARGIN, Math.min(box.right + MARGIN, window.innerWidth - width - MARGIN)),
        top: Math.max(MARGIN, box.top - height - MARGIN),
      });
    };
    place();
    const onPointer = (event: PointerEvent) => {
      const target = event.target as globalThis.Node;
      if (!panel.current?.contains(target) && !chip.contains(target)) onClose();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('resize', place);
    window.addEventListener('scroll', place, true);
    document.addEventListener('pointerdown', onPointer, true);
    document.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', place, true);
      document.removeEventListener('pointerdown', onPointer, true);
      document.removeEventListener('keydown', onKey);
    };
  }, [chip, onClose]);

  const shown = useMemo(() => searchTree(tree?.nodes ?? [], search), [tree, search]);
  const counts = treeCounts(tree?.nodes ?? []);
  const replace = (next: JsonObject) => {
    workspaceStore().getState().replaceReference(String(reference.id), next);
    onClose();
  };
  const pick = (node: PropertyNode, kind: PickedKind) => {
    if (tree) replace(pickedReference(reference, node, kind, tree));
  };

  let notice: string | null = null;
  if (!tree || tree.nodes.length === 0) notice = loading ? t('reference.picker.loading') : null;
  if (tree && tree.nodes.length > 0 && shown.length === 0) notice = t(loading ? 'reference.picker.loadingMore' : 'reference.picker.noMatches');

  return (
    <div
      ref={panel}
      className="kiv-property-picker"
      role="dialog"
      aria-label={t('reference.picker.dialogLabel')}
      style={{ position: 'fixed', left: position.left, top: position.top, width: 'min(320px, calc(100vw - 16px))', maxHeight: 'min(380px, calc(100vh - 16px))' }}
    >
      <div className="kiv-picker-header">
        <input value={search} placeholder={t('reference.picker.searchPlaceholder')} aria-label={t('reference.picker.searchLabel')} onChange={(event) => setSearch(event.target.value)} />
        <button type="button" aria-label={t('reference.picker.closeLabel')} onClick={onClose}>
          <MaterialIcon name="close" />
        </button>
      </div>
      <button type="button" onClick={() => replace(wholeLayerReference(reference))}>
        {t('reference.picker.wholeLayer')}
      </button>
      {notice ? <p className="kiv-picker-notice">{notice}</p> : null}
      <ul className="kiv-picker-tree">
        {shown.map((node) => (
          <Node key={`${node.index}:${node.matchName}`} node={node} open={search.trim() !== ''} onPick={pick} />
        ))}
      </ul>
      <p className="kiv-picker-counts" title={failure ?? undefined}>
        {t('reference.picker.counts', { groups: counts.groups, properties: counts.properties })}
      </p>
    </div>
  );
}
