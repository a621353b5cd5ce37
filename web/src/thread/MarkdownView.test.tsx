// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render, waitFor } from '@testing-library/react';
import { MarkdownView } from './MarkdownView';
import { CodeBlock } from './CodeBlock';
import { MAX_VALUE_DEPTH } from '../bridge/boundedDepth';
import { t } from '../texts/t';

afterEach(cleanup);

const prose = (text: string, streaming = false) => render(<MarkdownView text={text} streaming={streaming} />).container;

describe('Markdown view', () => {
  it('shows agent text nested 5,000 quotes deep, cut at the page\'s depth limit', () => {
    const view = prose(`${'> '.repeat(5000)}deepest`);
    expect(view.querySelectorAll('blockquote').length).toBe(MAX_VALUE_DEPTH);
    expect(view.textContent).toContain(t('common.tooDeeplyNested'));
    expect(view.textContent).not.toContain('deepest');
  });

  it('shows raw HTML as text and creates no element from it', () => {
    const view = prose('Hi <img src=x onerror="alert(1)"> and <script>alert(2)</script>\n\n<div onclick="x()">block</div>');
    expect(view.querySelector('img, script, div[onclick]')).toBeNull();
    expect(view.textContent).toContain('<img src=x onerror="alert(1)">');
    expect(view.textContent).toContain('<script>');
  });

  it.each([
    ['![chart](https://example.com/c.png?secret=abc)', 'chart', 'https://example.com/c.png?secret=abc'],
    ['![](http://127.0.0.1:9/p.png)', 'http://127.0.0.1:9/p.png', 'http://127.0.0.1:9/p.png'],
    ['![logo](images/logo.png)', 'logo', 'images/logo.png'],
    ['![px](data:image/png;base64,AAAA)', 'px', null],
  ])('renders the image %s as a link', (markdown, text, href) => {
    const view = prose(markdown);
    expect(view.querySelector('img')).toBeNull();
    const link = view.querySelector('.kiv-prose a');
    expect(link?.textContent).toBe(text);
    expect(link?.getAttribute('href')).toBe(href);
  });

  it.each([
    '[x](javascript:alert(1))',
    '[x](JAVASCRIPT:alert(1))',
    '[x](javascript&#58;alert(1))',
    '[x](&#106;avascript:alert(1))',
    '[x](vbscript:msgbox)',
    '[x](data:text/html;base64,PHNjcmlwdD4=)',
    '[x](file:///etc/passwd)',
    '<javascript:alert(1)>',
  ])('empties the target of %s', (markdown) => {
    const link = prose(markdown).querySelector('a');
    expect(link).not.toBeNull();
    expect(link?.hasAttribute('href')).toBe(false);
  });

  it('opens safe links in a new window and keeps relative ones', () => {
    const view = prose('[site](https://example.com) and [doc](docs/a.md) and www.example.org');
    const links = [...view.querySelectorAll('a')];
    expect(links.map((link) => [link.getAttribute('href'), link.getAttribute('target')])).toEqual([
      ['https://example.com', '_blank'],
      ['docs/a.md', '_blank'],
      ['http://www.example.org', '_blank'],
    ]);
  });

  it('shows local paths as chips in text, links and inline code but not in code blocks', () => {
    const view = prose(
      'Saved C:\\Users\\ada\\out.png and `/tmp/clip.mov`; see [the file](%2FUsers%2Fada%2Fa.json).\n\n```\n/etc/not-a-chip\n```',
    );
    const chips = [...view.querySelectorAll('.kiv-path-chip')].map((chip) => chip.getAttribute('data-kiv-path'));
    expect(chips).toEqual(['C:\\Users\\ada\\out.png', '/tmp/clip.mov', '/Users/ada/a.json']);
    expect(view.querySelector('.kiv-code-block')?.textContent).toContain('/etc/not-a-chip');
  });

  it('shows a reference written in text as one reference chip', () => {
    const view = prose('Edit @[Comp](Main \\(v2\\))/[Layer](Title) please');
    const chips = view.querySelectorAll('.kiv-reference-chip');
    expect(chips).toHaveLength(1);
    expect(chips[0].textContent).toContain('Main (v2) / Title');
  });

  it('draws tables in a frame and task boxes as icons', () => {
    const view = prose('| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n- [ ] open');
    expect(view.querySelector('.kiv-table-frame > table td')?.textContent).toBe('1');
    expect(view.querySelector('input')).toBeNull();
    expect([...view.querySelectorAll('.kiv-task-box')].map((box) => box.getAttribute('data-kiv-checked'))).toEqual(['true', 'false']);
  });

  it('marks a streaming view', () => {
    expect(prose('x', true).querySelector('.kiv-prose.kiv-prose-streaming')).not.toBeNull();
  });
});

describe('code block', () => {
  const block = (props: Parameters<typeof CodeBlock>[0]) => render(<CodeBlock {...props} />).container;

  it('counts a patch over all lines and ignores the header lines', () => {
    const view = block({ code: '+++ b/x\n--- a/x\n+added\n-removed\n same', language: 'patch' });
    expect(view.querySelector('.kiv-code-counts')?.textContent).toBe('+1 −1');
    expect([...view.querySelectorAll('.kiv-diff-line')].map((line) => line.className)).toEqual([
      'kiv-diff-line kiv-diff-added',
      'kiv-diff-line kiv-diff-removed',
      'kiv-diff-line kiv-diff-added',
      'kiv-diff-line kiv-diff-removed',
      'kiv-diff-line kiv-diff-plain',
    ]);
  });

  it.each([
    [12, false],
    [13, true],
  ])('%s lines show a toggle: %s', (count, toggle) => {
    const code = Array.from({ length: count }, (_, index) => `line ${index}`).join('\n');
    const view = block({ code });
    expect(view.querySelector('.kiv-code-toggle') !== null).toBe(toggle);
    expect(view.querySelectorAll('.kiv-code-gutter span')).toHaveLength(Math.min(count, 12));
  });

  it('highlights the four languages and their aliases as elements once the grammars arrive, others as plain text', async () => {
    for (const language of ['javascript', 'aeexpression', 'TSX', 'json5', 'console']) {
      const view = block({ code: 'const a = "x"; // c', language });
      expect(view.querySelector('code')?.textContent).toBe('const a = "x"; // c');
      await waitFor(() => expect(view.querySelector('code .hljs-string, code [class^="hljs-"]')).not.toBeNull());
      cleanup();
    }
    const plain = block({ code: '<b>"x"</b> & y', language: 'python' });
    expect(plain.querySelector('code')?.textContent).toBe('<b>"x"</b> & y');
    expect(plain.querySelector('b')).toBeNull();
  });

  it('labels the header with the label, the language or plain text', () => {
    expect(block({ code: 'x', label: 'Changes', language: 'diff' }).querySelector('.kiv-code-label')?.textContent).toBe('Changes');
    cleanup();
    expect(block({ code: 'x' }).querySelector('.kiv-code-label')?.textContent).toBe('Plain text');
  });
});
