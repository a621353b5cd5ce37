// The languages code blocks are highlighted in: four grammars under their names and
// aliases. Known without the grammars, which load the first time a block needs them.
export const HIGHLIGHT_ALIASES = {
  javascript: ['jsx', 'extendscript', 'expression', 'aeexpression'],
  typescript: ['ts', 'tsx', 'mts', 'cts'],
  json: ['jsonc', 'json5'],
  bash: ['sh', 'shell', 'zsh', 'console'],
} as const;

const NAMES: ReadonlySet<string> = new Set(Object.entries(HIGHLIGHT_ALIASES).flatMap(([name, aliases]) => [name, ...aliases]));

export function isHighlightable(language: string | undefined): boolean {
  return !!language && NAMES.has(language.toLowerCase());
}
