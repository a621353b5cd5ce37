// The details panel of a tool row: input, script or command, output, changes and failure,
// with a copy of the call's facts. Developer mode shows the raw envelope and more.
import { useState } from 'react';
import { referenceInserter } from './referenceInsertion';
import { referencesFromToolResult } from './toolResultReferences';
import { referenceIcon } from './referencePresentation';
import { useLanguage } from '../texts/languageStore';
import { useWorkspace } from '../contracts/workspaceStore';
import { useCountT, useT } from '../texts/t';
import { MaterialIcon } from '../ui/MaterialIcon';
import { summarizeValue, pluginSummary, cutText } from './argumentSummary';
import { PathChip } from './Chips';
import { CodeBlock } from './CodeBlock';
import { commandOutput } from './commandOutput';
import { CopyButton } from './CopyButton';
import { generatedImageOf } from './generatedImage';
import { GeneratedImageCard } from './GeneratedImageCard';
import { ImageProgressCard } from './ImageProgressCard';
import { splitTextWithPaths } from './localPaths';
import { redactToolValue } from './secretMasking';
import { isRecord, type ToolCallRecord } from './toolCallRecord';
import { scriptOf, toolCopyText, withoutImageData } from './toolCopyText';
import { toolDiff } from './toolDiff';
import { detailedFailureText, failureText } from './toolFailure';
import { toolKind } from './toolKinds';
import { withoutServerPrefix } from './toolNames';

const INPUT_SKIP_KEYS = ['target', 'script', 'jsx', 'cmd'];
const isPluginCall = (call: ToolCallRecord) => call.call.name.startsWith('mcp__plugin_');
const FILE_MISSING = /ENOENT|FILE_NOT_FOUND|not found|does not exist|不存在/i;
const FILE_PERMISSION = /EACCES|EPERM|permission|access denied|权限/i;

export function TextWithPaths({ text }: { text: string }) {
  return (
    <>
      {splitTextWithPaths(text).map((piece, index) =>
        piece.kind === 'text' ? <span key={index}>{piece.text}</span> : <PathChip key={index} path={piece.path} />,
      )}
    </>
  );
}

function readFailureText(call: ToolCallRecord, fallback: string, t: (key: string) => string): string {
  const words = `${call.error?.code ?? ''} ${call.error?.message ?? ''}`;
  if (FILE_MISSING.test(words)) return t('thread.tool.failure.fileMissing');
  if (FILE_PERMISSION.test(words)) return t('thread.tool.failure.filePermission');
  return fallback;
}

function ScriptToggle({ call }: { call: ToolCallRecord }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const script = scriptOf(call);
  if (!script) return null;
  const command = script.language === 'shell';
  const lines = script.code.split('\n').length;
  const label = open ? t(command ? 'thread.tool.hideCommand' : 'thread.tool.hideScript') : command ? t('thread.tool.showCommand') : t('thread.tool.showScript', { lines });
  return (
    <>
      <button type="button" className="kiv-link-button" onClick={() => setOpen(!open)}>
        {label}
      </button>
      {open ? <CodeBlock code={script.code} language={script.language} maxHeightRem={16} previewLines={Infinity} /> : null}
    </>
  );
}

function ResultReferences({ call }: { call: ToolCallRecord }) {
  const t = useT();
  if (call.status !== 'completed' || isPluginCall(call)) return null;
  const references = referencesFromToolResult(call.call.arguments, call.result?.output);
  if (!references.length) return null;
  const insert = referenceInserter();
  return (
    <div className="kiv-tool-references">
      {references.map((reference) => (
        <button
          key={reference.id}
          type="button"
          className="kiv-chip kiv-reference-chip"
          aria-label={t('reference.action.named', { name: reference.label })}
          disabled={!insert}
          onClick={() => insert?.(reference)}
        >
          <MaterialIcon name={referenceIcon(reference)} />
          <span>{reference.label}</span>
        </button>
      ))}
    </div>
  );
}

export function ToolDetails({ call, duration, developerMode, raw = false }: { call: ToolCallRecord; duration?: string; developerMode: boolean; raw?: boolean }) {
  const t = useT();
  const tc = useCountT();
  const locale = useLanguage((state) => state.locale);
  const plugin = isPluginCall(call);
  const dev = developerMode && !plugin;
  const clean = withoutImageData({ arguments: call.call.arguments, output: call.result?.output }) as { arguments: unknown; output: unknown };
  const kind = toolKind(call);
  const failed = call.status === 'failed';
  const generated = generatedImageOf(call);
  const sessionId = useWorkspace((state) => state.activeSessionId);

  const body = (() => {
    if (withoutServerPrefix(call.call.name) === 'generate_image' && call.status === 'running') return <ImageProgressCard progress={call['tool.progress']} />;
    if (generated && !dev) return <GeneratedImageCard image={generated} sessionId={sessionId} callId={call.call.id} />;
    if (raw) {
      const args = typeof clean.arguments === 'string' ? clean.arguments : JSON.stringify(redactToolValue(clean.arguments), null, 2);
      const output = typeof clean.output === 'string' ? clean.output : clean.output === undefined ? undefined : JSON.stringify(redactToolValue(clean.output), null, 2);
      return (
        <>
          <CodeBlock code={args ?? ''} label={t('thread.tool.input')} previewLines={Infinity} maxHeightRem={16} />
          {output !== undefined ? <CodeBlock code={output} label={t('thread.tool.output')} previewLines={Infinity} maxHeightRem={16} /> : null}
          {call.error?.message ? <div className="kiv-tool-error">{call.error.message}</div> : null}
        </>
      );
    }
    if (dev) {
      const envelope = call.error?.envelope ?? { id: call.call.id, tool: call.call.name, input: clean.arguments, output: clean.output, error: call.error };
      const input = summarizeValue(redactToolValue(clean.arguments), { skipKeys: INPUT_SKIP_KEYS });
      const inputText = input || (call.status === 'running' && call.argumentsText ? cutText(call.argumentsText, 200) : '');
      const outputText = (() => {
        if (call.status === 'running') return call.awaiting ? t('thread.tool.runningInAe') : t('thread.tool.preparing');
        if (call.error) return detailedFailureText(locale, call.error);
        return summarizeValue(redactToolValue(clean.output)) || call.result?.summary || '—';
      })();
      return (
        <>
          {duration ? <div className="kiv-tool-duration">{duration}</div> : null}
          <CodeBlock code={JSON.stringify(redactToolValue(withoutImageData(envelope)), null, 2)} language="json" maxHeightRem={16} previewLines={Infinity} />
          <section>
            <h4>{t('thread.tool.input')}</h4>
            <div>
              <TextWithPaths text={inputText || (scriptOf(call) ? '' : '—')} />
            </div>
            <ScriptToggle call={call} />
          </section>
          <section>
            <h4>{t('thread.tool.output')}</h4>
            <div className={call.recovered ? 'kiv-muted' : undefined}>
              <TextWithPaths text={outputText} />
            </div>
          </section>
        </>
      );
    }
    if (kind === 'command') {
      const output = commandOutput(call);
      const command = scriptOf(call)?.code ?? '';
      return (
        <>
          <CodeBlock code={command} language="shell" label={t('thread.tool.command')} maxHeightRem={16} previewLines={Infinity} />
          {output.text ? (
            <CodeBlock code={output.text} language="shell" label={t('thread.tool.output')} maxHeightRem={16} previewLines={Infinity} />
          ) : failed ? (
            <div className="kiv-tool-error">{failureText(locale, call.error)}</div>
          ) : null}
          {output.exitCode !== undefined ? <div className="kiv-tool-exit">{t('thread.tool.exitCode', { code: output.exitCode })}</div> : null}
        </>
      );
    }
    if (failed) {
      const text = failureText(locale, call.error);
      return <div className="kiv-tool-error kiv-tool-error-line">{kind === 'read' ? readFailureText(call, text, t) : text}</div>;
    }
    const diff = toolDiff(call);
    if (diff) {
      return (
        <CodeBlock code={diff.join('\n')} language="diff" label={t('thread.tool.changes')} maxHeightRem={16} expandLabel={t('thread.tool.showAllLines', { count: diff.length })} />
      );
    }
    if (call.status === 'completed') return <div className="kiv-muted">{tc('thread.tools.completed', 1)}</div>;
    return null;
  })();

  return (
    <div className="kiv-tool-details">
      <div className="kiv-tool-details-copy">
        <CopyButton text={() => toolCopyText([call], locale)} label={t('thread.tool.copyDetails')} compact />
      </div>
      {plugin && isRecord(call.call.arguments) ? <div className="kiv-muted">{pluginSummary(call.call.arguments)}</div> : null}
      {body}
      {raw ? null : <ResultReferences call={call} />}
    </div>
  );
}
