import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { Avatar } from './Avatar';

function render(props: Parameters<typeof Avatar>[0]) {
  return renderToStaticMarkup(createElement(Avatar, props));
}

describe('avatar', () => {
  it.each([
    ['a known character, large, animated', { character: 'boxy', size: 40 }, ['kiv-avatar-large', 'data-character="boxy"', 'data-kind="kiv"', 'data-state="idle"', '#F3D45C', 'kiv-robot-antenna', 'kiv-avatar-mouth']],
    ['an unknown character falls back to kiv', { character: 'robot' }, ['kiv-avatar-small', 'data-character="kiv"', '#FF985D']],
    ['an unknown role falls back to flower', { role: 'painter', state: 'running' }, ['data-kind="subagent"', 'data-character="flower"', 'data-state="running"', '#F1A77F', 'kiv-robot-breathe']],
    ['a conversation character with an entrance', { character: 'lens', size: 96, entrance: true }, ['kiv-avatar-enter', 'kiv-robot-rec', '#FF6B5E']],
  ])('%s', (_name, props, parts) => {
    const markup = render(props);
    for (const part of parts) expect(markup).toContain(part);
  });

  it('draws no mouth at 24 px or less and keeps small characters still unless asked', () => {
    const small = render({ character: 'boxy' });
    expect(small).not.toContain('kiv-avatar-mouth');
    expect(small).not.toContain('kiv-robot-antenna');
    expect(render({ character: 'boxy', animate: true })).toContain('kiv-robot-antenna');
  });
});
