// Syntax highlighting of code blocks: the grammars of the highlighted languages, turned
// into React elements (never into HTML text).
import type { ReactNode } from 'react';
import { Fragment, jsx, jsxs } from 'react/jsx-runtime';
import { toJsxRuntime } from 'hast-util-to-jsx-runtime';
import { createLowlight } from 'lowlight';
import bash from 'highlight.js/lib/languages/bash';
import javascript from 'highlight.js/lib/languages/javascript';
import json from 'highlight.js/lib/languages/json';
import typescript from 'highlight.js/lib/languages/typescript';
import { HIGHLIGHT_ALIASES, isHighlightable } from './highlightLanguages';

const lowlight = createLowlight({ bash, javascript, json, typescript });
lowlight.registerAlias(Object.fromEntries(Object.entries(HIGHLIGHT_ALIASES).map(([name, aliases]) => [name, [...aliases]])));

// The highlighted code, or null when the language is unknown or the grammar gave up.
export function highlightCode(code: string, language: string): ReactNode | null {
  if (!isHighlightable(language)) return null;
  try {
    const tree = lowlight.highlight(language.toLowerCase(), code);
    return toJsxRuntime(tree, { Fragment, jsx, jsxs });
  } catch {
    return null;
  }
}
