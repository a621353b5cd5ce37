// The tool names that instruction texts mention: the base prompt, the agent files and the
// Skills. A name counts as mentioned when it is
// - an entry of an agent file's `tools` or `disallowedTools` list,
// - an entry of a Skill's `requires` › `tools` list (its kiv block), or
// - a code span of the prose (outside fenced code blocks) holding one bare identifier that
//   has an underscore (`view_frames`) or is one capitalised word or several run together
//   (`Read`, `ToolSearch`).
// Code spans of one lower-case word (`value`, `find`) or of camelCase (`valueAtTime`) are
// too often code rather than tools to count; lists name such tools. Prefixes the agents use
// ("mcp__kiv-runtime__", "mcp__kiv-core__") are removed first.

const PREFIXES = ['mcp__kiv-runtime__', 'mcp__kiv-core__'];
const TOOL_LIKE = /^(?:[A-Za-z][A-Za-z0-9]*(?:_[A-Za-z0-9]+)+|[A-Z][a-z]+(?:[A-Z][a-z]+)*)$/;

// Identifiers that texts put in code spans and that name something other than a tool.
const NOT_TOOLS = new Set([
  'kiv_turn_context', // the turn context block that arrives with every turn
]);

export const bareToolName = (name) => {
  let bare = name.trim();
  for (const prefix of PREFIXES) if (bare.startsWith(prefix)) bare = bare.slice(prefix.length);
  return bare;
};

// The text without its fenced code blocks (``` or ~~~, a closing fence at least as long as
// the opening one, as Markdown reads them).
export function withoutFencedCode(text) {
  const kept = [];
  let fence = null;
  for (const line of text.split(/\r?\n/)) {
    const marker = /^\s{0,3}(`{3,}|~{3,})/.exec(line);
    if (fence === null) {
      if (marker) fence = marker[1];
      else kept.push(line);
    } else if (marker && marker[1][0] === fence[0] && marker[1].length >= fence.length && line.trim() === marker[1]) {
      fence = null;
    }
  }
  return kept.join('\n');
}

export function proseToolMentions(text) {
  const names = [];
  for (const match of withoutFencedCode(text).matchAll(/`([^`\n]+)`/g)) {
    const name = bareToolName(match[1]);
    if (TOOL_LIKE.test(name) && !NOT_TOOLS.has(name)) names.push(name);
  }
  return names;
}

// An agent file: "---", its front matter as JSON, "---", the prose.
export function agentFile(text) {
  const match = /^---\n([\s\S]*?)\n---\n([\s\S]*)$/.exec(text);
  if (!match) throw new Error('an agent file must open with its front matter between two "---" lines');
  const header = JSON.parse(match[1]);
  const listed = [...(header.tools ?? []), ...(header.disallowedTools ?? [])].map(bareToolName);
  return { name: header.name, mentions: [...listed, ...proseToolMentions(match[2])] };
}

// The items of the "tools" list under "requires" in a Skill's kiv block.
export function requiredTools(skillText) {
  const block = /```kiv\n([\s\S]*?)```/.exec(skillText)?.[1] ?? '';
  const lines = block.split('\n');
  const requires = lines.findIndex((line) => line.trim() === 'requires:');
  if (requires < 0) return [];
  const indent = (line) => line.length - line.trimStart().length;
  const tools = [];
  let inTools = false;
  for (const line of lines.slice(requires + 1)) {
    if (line.trim() === '') continue;
    if (indent(line) <= indent(lines[requires])) break;
    if (line.trim() === 'tools:') inTools = true;
    else if (inTools && line.trim().startsWith('- ')) tools.push(bareToolName(line.trim().slice(2)));
    else if (!line.trim().startsWith('- ')) inTools = false;
  }
  return tools;
}

export function skillFileMentions(relativePath, text) {
  const prose = proseToolMentions(text);
  return relativePath.endsWith('SKILL.md') ? [...requiredTools(text), ...prose] : prose;
}
