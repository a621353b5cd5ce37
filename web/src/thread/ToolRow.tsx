// One row of a tool-call group: status icon, label, what it touched, and its details.
import { memo, useEffect, useState } from 'react';
import { useLanguage } from '../texts/languageStore';
import { useWorkspace } from '../contracts/workspaceStore';
import { useCountT, useT } from '../texts/t';
import { generatedImageOf } from './generatedImage';
import { MaterialIcon } from '../ui/MaterialIcon';
import { pluginSummary } from './argumentSummary';
import type { BatchOpView } from './batchOps';
import { PathChip } from './Chips';
import { ReuseNotice } from './ReuseNotice';
import { formatDuration } from './formatting';
import { isAbsoluteLocalPath } from './localPaths';
import { rowTargetText } from './targetText';
import { toolDisplayName, withoutServerPrefix } from './toolNames';
import { callDurationMs } from './toolCopyText';
import { argsOf, type ToolCallRecord } from './toolCallRecord';
import { ToolDetails } from './ToolDetails';
import { failureTitle } from './toolFailure';
import type { ToolKindView } from './toolKinds';
import { toolRowTitle } from './toolRowTitle';
import { isFailedCommand } from './toolVerification';

const IMAGE_EXTENSIONS = /\.(png|jpe?g|webp|gif|svg|psd|avif|heic|bmp|tiff?|exr|hdr)$/i;
const PLAIN_TARGETS = new Set(['runtime', 'core', 'client', 'server']);
const LONG_COMMAND_MS = 5000;

export function StatusIcon({ status, awaiting }: { status: 'running' | 'completed' | 'failed'; awaiting?: boolean }) {
  const t = useT();
  const tc = useCountT();
  if (status === 'running') {
    return (
      <span className="kiv-status-icon kiv-status-running" data-kiv-awaiting={awaiting ? 'true' : 'false'} role="img" aria-label={t('thread.status.executing')}>
        <MaterialIcon name="progress_activity" />
      </span>
    );
  }
  if (status === 'failed') {
    return (
      <span className="kiv-status-icon kiv-status-failed" role="img" aria-label={t('thread.tool.notDone')}>
        <MaterialIcon name="error" />
      </span>
    );
  }
  return (
    <span className="kiv-status-icon kiv-status-done" role="img" aria-label={tc('thread.tools.completed', 1)}>
      <MaterialIcon name="check" />
    </span>
  );
}

const isDelegationNotStarted = (call: ToolCallRecord) =>
  withoutServerPrefix(call.call.name) === 'Agent' && (call.error?.outcome === 'not_started' || call.error?.code === 'TOOL_DENIED');

function ToolRowLabel({ call }: { call: ToolCallRecord }) {
  const t = useT();
  const locale = useLanguage((state) => state.locale);
  if (isDelegationNotStarted(call)) return <>{t('thread.tool.agentNotStarted')}</>;
  if (call.error?.outcome === 'unknown' || call.error?.classification === 'unknown_outcome') return <>{t('thread.tool.stopUnknown')}</>;
  if (call.status === 'failed' && !call.recovered && !isFailedCommand(call)) return <>{failureTitle(locale, call.error)}</>;
  const title = toolRowTitle(call, locale);
  return <>{call.call.preparing ? t('thread.tools.preparing', { name: title }) : title}</>;
}

function RowFacts({ call, view, referenceCount, developerMode }: { call: ToolCallRecord; view: ToolKindView | null; referenceCount: number; developerMode: boolean }) {
  const t = useT();
  const failedUnrecovered = call.status === 'failed' && !call.recovered;
  if (!view) {
    if (call.call.name.startsWith('mcp__plugin_')) {
      const summary = pluginSummary(argsOf(call));
      return summary ? <span className="kiv-tool-fact"> · {summary}</span> : null;
    }
    const target = rowTargetText(call);
    if (!target || failedUnrecovered || (!developerMode && PLAIN_TARGETS.has(target))) return null;
    if (isAbsoluteLocalPath(target)) {
      return (
        <div className="kiv-tool-target-path">
          <PathChip path={target} />
        </div>
      );
    }
    return <span className="kiv-tool-fact"> · {target}</span>;
  }
  if (view.kind === 'skill') {
    return (
      <>
        <span className="kiv-chip kiv-tool-skill-chip">{view.label}</span>
        {referenceCount > 0 ? <span className="kiv-tool-fact"> · {t('thread.group.references', { count: referenceCount })}</span> : null}
      </>
    );
  }
  if (view.kind === 'command') return <span className="kiv-tool-fact"> {view.label}</span>;
  return (
    <>
      {view.files.map((file) => (
        <span key={file.path} className="kiv-tool-file-chip">
          <MaterialIcon name={IMAGE_EXTENSIONS.test(file.path) ? 'image' : 'description'} />
          <PathChip path={file.path} />
          {file.range ? <span className="kiv-tool-fact">{t('thread.group.lineRange', file.range)}</span> : null}
          {file.added ? <span className="kiv-diff-added">+{file.added}</span> : null}
          {file.removed ? <span className="kiv-diff-removed">−{file.removed}</span> : null}
        </span>
      ))}
    </>
  );
}

export interface ToolRowProps {
  call: ToolCallRecord;
  view: ToolKindView | null;
  referenceCount: number;
  now: number;
  enterDelayMs: number;
}

function ToolRowView({ call, view, referenceCount, now, enterDelayMs }: ToolRowProps) {
  const t = useT();
  const developerMode = useWorkspace((state) => state.settings.developerMode);
  const [open, setOpen] = useState(false);
  useEffect(() => {
    if (call.recovered) setOpen(false);
  }, [call.recovered]);
  if (view?.kind === 'write' && view.files.length === 0) return null;

  const notStarted = isDelegationNotStarted(call);
  const started = call.call.startedAt ? Date.parse(call.call.startedAt) : Number.NaN;
  const elapsed = call.status === 'running' ? now - started : callDurationMs(call);
  const showDuration = developerMode || (view?.kind === 'command' && (elapsed ?? 0) > LONG_COMMAND_MS);
  const duration = formatDuration(elapsed);
  const name = withoutServerPrefix(call.call.name);
  const generated = name === 'generate_image' ? generatedImageOf(call) : undefined;
  const expandable =
    (!(notStarted || view?.kind === 'skill') || developerMode) &&
    (call.call.name.startsWith('mcp__plugin_') || developerMode || !!call.error || view?.kind === 'write' || view?.kind === 'command' ||
      (name === 'generate_image' && (call.status === 'running' || !!generated)));
  const failedCommand = isFailedCommand(call);
  const status = failedCommand ? 'failed' : call.status;

  return (
    <div className="kiv-tool-row" data-kiv-tool={call.call.name} data-kiv-status={status} style={{ animationDelay: `${enterDelayMs}ms` }}>
      <button type="button" className="kiv-tool-row-head" aria-expanded={expandable ? open : undefined} disabled={!expandable} onClick={() => setOpen(!open)}>
        {notStarted ? (
          <MaterialIcon name="block" />
        ) : call.recovered ? (
          <span className="kiv-tool-retried">
            <MaterialIcon name="replay" />
            {t('thread.tool.retried')}
          </span>
        ) : (
          <StatusIcon status={status} awaiting={call.awaiting} />
        )}
        <span className="kiv-tool-label">
          <ToolRowLabel call={call} />
        </span>
        <RowFacts call={call} view={view} referenceCount={referenceCount} developerMode={developerMode} />
        {showDuration && duration ? <span className="kiv-tool-duration">{duration}</span> : null}
      </button>
      {generated?.reuse ? <ReuseNotice image={generated} callId={call.call.id} /> : null}
      <div className={open ? 'kiv-collapse kiv-collapse-open' : 'kiv-collapse'}>
        {open ? <ToolDetails call={call} duration={duration} developerMode={developerMode} /> : null}
      </div>
    </div>
  );
}

// The fields whose change redraws a call.
export function sameCall(a: ToolCallRecord, b: ToolCallRecord): boolean {
  return (
    a === b ||
    (a.call.id === b.call.id &&
      a.status === b.status &&
      a.recovered === b.recovered &&
      a.awaiting === b.awaiting &&
      a.call.preparing === b.call.preparing &&
      a.call.arguments === b.call.arguments &&
      a.argumentsText === b.argumentsText &&
      a.call.target === b.call.target &&
      a.result === b.result &&
      a.error === b.error &&
      a['tool.progress']?.progress === b['tool.progress']?.progress &&
      a['tool.progress']?.phase === b['tool.progress']?.phase)
  );
}

export const ToolRow = memo(
  ToolRowView,
  (before, after) =>
    sameCall(before.call, after.call) &&
    before.referenceCount === after.referenceCount &&
    before.enterDelayMs === after.enterDelayMs &&
    before.view?.label === after.view?.label &&
    (after.call.status !== 'running' || before.now === after.now),
);

export function BatchOpRow({ op }: { op: BatchOpView }) {
  const t = useT();
  const locale = useLanguage((state) => state.locale);
  return (
    <div className="kiv-tool-row kiv-batch-row" data-kiv-status={op.status}>
      {op.status === 'skipped' ? (
        <span className="kiv-batch-skipped">{t('thread.todo.status.skipped')}</span>
      ) : (
        <StatusIcon status={op.status} />
      )}
      <span className="kiv-tool-label">{toolDisplayName(op.tool, locale)}</span>
      {op.target ? <span className="kiv-tool-fact"> · {op.target}</span> : null}
      {op.status === 'failed' && op.errorCode ? <span className="kiv-tool-error"> · {failureTitle(locale, { code: op.errorCode })}</span> : null}
    </div>
  );
}
