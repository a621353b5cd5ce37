// A code block: header (label, diff counts, copy), numbered lines, highlighting for the
// known languages (plain until the grammars have loaded), tinted lines for diffs, and a
// toggle when the code is longer than its preview.
import { useMemo, useState } from 'react';
import { pagePart, usePagePart } from '../bridge/pagePart';
import { useT } from '../texts/t';
import { CopyButton } from './CopyButton';
import { DEFAULT_PREVIEW_LINES, diffCounts, diffLineTone, isDiffLanguage, shownLines } from './codeBlockLines';
import { isHighlightable } from './highlightLanguages';

const grammars = pagePart('highlighting', () => import('./highlight'));

export interface CodeBlockProps {
  code: string;
  language?: string;
  maxHeightRem?: number;
  previewLines?: number;
  label?: string;
  expandLabel?: string;
}

export function CodeBlock({ code, language, maxHeightRem = 20, previewLines = DEFAULT_PREVIEW_LINES, label, expandLabel }: CodeBlockProps) {
  const t = useT();
  const [expanded, setExpanded] = useState(false);
  const lines = useMemo(() => code.split('\n'), [code]);
  const shown = shownLines(lines, previewLines, expanded);
  const diff = isDiffLanguage(language);
  const counts = useMemo(() => (diff ? diffCounts(lines) : null), [diff, lines]);
  const shownText = shown.join('\n');
  const highlightable = !diff && isHighlightable(language);
  const highlighter = usePagePart(grammars, highlightable);
  const highlighted = useMemo(
    () => (highlightable && highlighter && language ? highlighter.highlightCode(shownText, language) : null),
    [highlightable, highlighter, language, shownText],
  );

  return (
    <div className="kiv-code-block" data-kiv-language={language ?? ''}>
      <div className="kiv-code-header">
        <span className="kiv-code-label">{label || language || t('thread.code.plain')}</span>
        {counts ? (
          <span className="kiv-code-counts">
            <span className="kiv-diff-added">+{counts.added}</span> <span className="kiv-diff-removed">−{counts.removed}</span>
          </span>
        ) : null}
        <CopyButton text={code} label={t('thread.code.copy')} compact />
      </div>
      <div className="kiv-code-body" style={{ maxHeight: `${maxHeightRem}rem` }}>
        <div className="kiv-code-gutter" aria-hidden="true">
          {shown.map((_, index) => (
            <span key={index}>{index + 1}</span>
          ))}
        </div>
        {diff ? (
          <pre className="kiv-code-lines">
            {shown.map((line, index) => (
              <span key={index} className={`kiv-diff-line kiv-diff-${diffLineTone(line)}`}>
                {line === '' ? ' ' : line}
              </span>
            ))}
          </pre>
        ) : (
          <pre className="kiv-code-lines">
            <code className={highlighted ? 'hljs' : undefined}>{highlighted ?? shownText}</code>
          </pre>
        )}
      </div>
      {lines.length > previewLines ? (
        <button type="button" className="kiv-code-toggle" onClick={() => setExpanded((open) => !open)}>
          {expanded ? t('thread.code.collapse') : (expandLabel ?? t('thread.code.expand'))}
        </button>
      ) : null}
    </div>
  );
}
