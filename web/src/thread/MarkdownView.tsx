// Agent text as Markdown with the GitHub extensions. Raw HTML shows as text; links pass the
// target rules; local paths and references become chips; images become links, so no agent
// text makes the page load anything.
import { memo, useMemo, type ReactNode } from 'react';
import Markdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { openExternal } from '../bridge/openExternal';
import { MaterialIcon } from '../ui/MaterialIcon';
import { prepareReferenceLinks } from './aeReferenceText';
import { CodeBlock } from './CodeBlock';
import { PathChip, ReferenceChip } from './Chips';
import { classifyLinkTarget, threadUrlTransform } from './linkTargets';
import { isAbsoluteLocalPath } from './localPaths';
import { remarkDepthLimit } from './remarkDepthLimit';
import { remarkLocalPaths } from './remarkLocalPaths';

function openInBrowser(url: string): void {
  openExternal(url)
    .then((opened) => {
      if (!opened) window.open(url, '_blank', 'noopener,noreferrer');
    })
    .catch(() => {});
}

export function ThreadLink({ href, children }: { href: string | undefined; children: ReactNode }) {
  const target = classifyLinkTarget(href);
  switch (target.kind) {
    case 'path':
      return <PathChip path={target.path} />;
    case 'reference':
      return <ReferenceChip compName={target.compName} layerName={target.layerName} />;
    case 'empty':
      // An emptied target does nothing when pressed.
      return (
        <a className="kiv-link kiv-link-empty" role="link" aria-disabled="true">
          {children}
        </a>
      );
    case 'external':
      return (
        <a
          className="kiv-link"
          href={target.url}
          target="_blank"
          rel="noopener noreferrer"
          onClick={(event) => {
            event.preventDefault();
            openInBrowser(target.url);
          }}
        >
          {children}
        </a>
      );
    case 'link':
      return (
        <a className="kiv-link" href={target.url} target="_blank" rel="noopener noreferrer">
          {children}
        </a>
      );
  }
}

function textOf(children: ReactNode): string {
  if (typeof children === 'string') return children;
  if (Array.isArray(children)) return children.map(textOf).join('');
  return '';
}

const COMPONENTS: Components = {
  a: ({ href, children }) => <ThreadLink href={href}>{children}</ThreadLink>,
  // An image in agent text is shown as a link to it (its alt text, else its address).
  img: ({ src, alt }) => {
    const href = typeof src === 'string' ? src : undefined;
    return <ThreadLink href={href}>{alt || href || ''}</ThreadLink>;
  },
  code: ({ className, children }) => {
    const text = textOf(children);
    const language = /(?:^|\s)language-(\S+)/.exec(className ?? '')?.[1];
    if (language || text.includes('\n')) {
      return <CodeBlock code={text.replace(/\n$/, '')} language={language} />;
    }
    if (isAbsoluteLocalPath(text)) return <PathChip path={text} />;
    return <code className="kiv-inline-code">{children}</code>;
  },
  pre: ({ children }) => <>{children}</>,
  table: ({ children }) => (
    <div className="kiv-table-frame">
      <table className="kiv-table">{children}</table>
    </div>
  ),
  input: ({ type, checked }) =>
    type === 'checkbox' ? (
      <span className="kiv-task-box" data-kiv-checked={checked ? 'true' : 'false'}>
        <MaterialIcon name={checked ? 'check_box' : 'check_box_outline_blank'} />
      </span>
    ) : null,
};

const REMARK_PLUGINS = [remarkDepthLimit, remarkGfm, remarkLocalPaths];

export const MarkdownView = memo(function MarkdownView({ text, streaming = false }: { text: string; streaming?: boolean }) {
  const prepared = useMemo(() => prepareReferenceLinks(text), [text]);
  return (
    <div className={streaming ? 'kiv-prose kiv-prose-streaming' : 'kiv-prose'}>
      <Markdown remarkPlugins={REMARK_PLUGINS} urlTransform={threadUrlTransform} components={COMPONENTS}>
        {prepared}
      </Markdown>
    </div>
  );
});
