// Whether a prompt asks for multi-step work that should run against an approved plan: a
// numbered list of three or more items, or building something with several comps or layers.
const NUMBERED_LINE = /^\s*\d+[.)、]/;
const BUILD = '(?:搭建|设计|制作|创建|build|design|create)';
const MULTI_TARGET = '(?:多个合成|多图层|多个图层|分镜|multi[- ](?:comp|layer))';
const MULTI_FIRST = '(?:多图层|多个合成|multi[- ]layer)';
const MAKE = '(?:搭建|设计|制作|build|design)';
const BUILD_THEN_MULTI = new RegExp(`${BUILD}.*${MULTI_TARGET}`, 'i');
const MULTI_THEN_BUILD = new RegExp(`${MULTI_FIRST}.*${MAKE}`, 'i');

export function needsPlanning(prompt: string): boolean {
  const lines = prompt.split(/\r?\n/);
  if (lines.filter((line) => NUMBERED_LINE.test(line)).length >= 3) return true;
  return lines.some((line) => BUILD_THEN_MULTI.test(line) || MULTI_THEN_BUILD.test(line));
}
