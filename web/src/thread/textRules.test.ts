import { describe, expect, it } from 'vitest';
import { prepareReferenceLinks } from './aeReferenceText';
import { classifyLinkTarget, threadUrlTransform } from './linkTargets';
import { isAbsoluteLocalPath, splitLocalPaths, splitTextWithPaths } from './localPaths';
import { formatByteSize, formatDuration } from './formatting';

describe('link targets', () => {
  it.each([
    ['https://example.com/a?b=1', 'https://example.com/a?b=1'],
    ['mailto:ada@example.com', 'mailto:ada@example.com'],
    ['IRCS://chat', 'IRCS://chat'],
    ['javascript:alert(1)', ''],
    ['JaVaScRiPt:alert(1)', ''],
    ['java\tscript:alert(1)', ''],
    [' javascript:alert(1)', ''],
    ['vbscript:msgbox(1)', ''],
    ['data:text/html,<script>alert(1)</script>', ''],
    ['file:///etc/passwd', ''],
    ['//host/path', '//host/path'],
    ['relative/page#x', 'relative/page#x'],
    ['kiv-ae-ref:%7B%22compName%22%3A%22Main%22%7D', 'kiv-ae-ref:%7B%22compName%22%3A%22Main%22%7D'],
    ['C%3A%5CUsers%5Cada%5Cout.mov', 'C%3A%5CUsers%5Cada%5Cout.mov'],
    ['%5C%5Cserver%5Cshare%5Cclip.mov', '%5C%5Cserver%5Cshare%5Cclip.mov'],
    ['%2FUsers%2Fada%2Fa.png', '%2FUsers%2Fada%2Fa.png'],
  ])('%j becomes %j', (url, expected) => {
    expect(threadUrlTransform(url)).toBe(expected);
  });

  it.each([
    ['', { kind: 'empty' }],
    ['C%3A%5CUsers%5Cada%5Cout.mov', { kind: 'path', path: 'C:\\Users\\ada\\out.mov' }],
    ['%5C%5Cserver%5Cshare%5Cclip.mov', { kind: 'path', path: '\\\\server\\share\\clip.mov' }],
    ['/tmp/%E0%A4%A', { kind: 'path', path: '/tmp/%E0%A4%A' }],
    ['kiv-ae-ref:%7B%22compName%22%3A%22Main%22%2C%22layerName%22%3A%22Title%22%7D', { kind: 'reference', compName: 'Main', layerName: 'Title' }],
    ['kiv-ae-ref:%7B%22compName%22%3A3%7D', { kind: 'empty' }],
    ['kiv-ae-ref:not-json', { kind: 'empty' }],
    ['HTTPS://example.com', { kind: 'external', url: 'HTTPS://example.com' }],
    ['mailto:a@b.c', { kind: 'external', url: 'mailto:a@b.c' }],
    ['//host/x', { kind: 'link', url: '//host/x' }],
  ])('%j shows as %j', (url, expected) => {
    expect(classifyLinkTarget(url)).toEqual(expected);
  });
});

describe('local paths', () => {
  it.each([
    ['/Users/ada/a.png', true],
    ['/', true],
    ['//host/share', false],
    ['C:\\Users\\ada', true],
    ['d:/work', true],
    ['\\\\server\\share\\x', true],
    ['\\\\server', false],
    ['relative/path', false],
    ['/tmp/a\nb', false],
    ['/tmp/a\0b', false],
  ])('%j absolute: %s', (text, expected) => {
    expect(isAbsoluteLocalPath(text)).toBe(expected);
  });

  const paths = (text: string) => splitLocalPaths(text).flatMap((piece) => (piece.kind === 'path' ? [piece.path] : []));

  it.each([
    ['Saved to /Users/ada/My Renders/final cut.mov, then done.', ['/Users/ada/My Renders/final cut.mov']],
    ['See C:\\Users\\ada\\Desktop\\out.png.', ['C:\\Users\\ada\\Desktop\\out.png']],
    ['Share \\\\studio\\renders\\shot (2).mov!', ['\\\\studio\\renders\\shot (2).mov']],
    ['the folder /var/log/kiv) and more', ['/var/log/kiv']],
    ['not a path: https://example.com/a/b and a//b', []],
    ['word/inside and ax:/no, a:b', []],
    ['中文路径 /Users/ada/镜头.mov。后面', ['/Users/ada/镜头.mov']],
    ['two: /a/x.txt and /b/y.txt', ['/a/x.txt', '/b/y.txt']],
  ])('%j finds %j', (text, expected) => {
    expect(paths(text)).toEqual(expected);
  });

  it('keeps the text around the paths and takes backtick-quoted paths whole', () => {
    expect(splitTextWithPaths('Open `/Users/ada/a b/c` or /tmp/x.json.')).toEqual([
      { kind: 'text', text: 'Open ' },
      { kind: 'path', path: '/Users/ada/a b/c' },
      { kind: 'text', text: ' or ' },
      { kind: 'path', path: '/tmp/x.json' },
      { kind: 'text', text: '.' },
    ]);
  });
});

describe('references written in text', () => {
  it('turns a comp with an escaped parenthesis and a layer into one reference link', () => {
    const prepared = prepareReferenceLinks('Look at @[Comp](Main \\(v2\\))/[Layer](Title [A]) now');
    const match = /^Look at \[(.*)\]\(<(kiv-ae-ref:[^>]*)>\) now$/.exec(prepared);
    expect(match?.[1]).toBe('Main (v2) / Title A');
    expect(classifyLinkTarget(match?.[2])).toEqual({ kind: 'reference', compName: 'Main (v2)', layerName: 'Title [A]' });
  });

  it('unescapes a doubled backslash', () => {
    const prepared = prepareReferenceLinks('@[Comp](a\\\\b)');
    const url = /<(kiv-ae-ref:[^>]*)>/.exec(prepared)?.[1];
    expect(classifyLinkTarget(url)).toEqual({ kind: 'reference', compName: 'a\\b' });
  });
});

describe('formatting', () => {
  it.each([
    [undefined, undefined],
    [-1, undefined],
    [Number.NaN, undefined],
    [0, '0ms'],
    [999.4, '999ms'],
    [1000, '1.0s'],
    [9_440, '9.4s'],
    [10_000, '10s'],
    [59_900, '59s'],
    [60_000, '1m 00s'],
    [125_400, '2m 05s'],
  ])('duration %s is %s', (ms, expected) => {
    expect(formatDuration(ms)).toBe(expected);
  });

  it.each([
    [0, '0 B'],
    [-5, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [10 * 1024, '10 KB'],
    [5 * 1024 * 1024, '5.0 MB'],
    [3 * 1024 ** 4, '3072 GB'],
  ])('size %s is %s', (bytes, expected) => {
    expect(formatByteSize(bytes)).toBe(expected);
  });
});
