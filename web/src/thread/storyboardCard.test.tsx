// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { whenIdle } from '../bridge/settled';
import { installFakeTransport, removeTransport, type FakeTransport } from '../testing/fakeTransport';
import { StoryboardCard } from './StoryboardCard';
import { elementGroups, fitZoom, metaLine, previewSource, storyboardAnswerText, storyboardOf } from './storyboardView';

afterEach(() => {
  cleanup();
  removeTransport();
});

const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const base = {
  directory: '/p/.kiv-files/cache/projects/a/storyboard',
  title: 'Launch intro',
  planHash: 'a'.repeat(64),
  image: '',
  format: 'svg',
  comp: { width: 1920, height: 1080, fps: 24, durationFrames: 60 },
  palette: ['#112233', '#445566'],
  beats: [{ start: 0, end: 36, action: 'Logo rises' }, { start: 36, end: 60, action: 'Tagline' }],
};

describe('what the storyboard views show', () => {
  it.each([
    [60, 24, '2.5 秒'],
    [72, 24, '3 秒'],
    [1, 30, '0 秒'],
  ])('%i frames at %i fps read as %s', (frames, fps, seconds) => {
    expect(metaLine({ width: 1920, height: 1080, fps, durationFrames: frames }, 2)).toBe(`${seconds} · 1920×1080 · ${fps} 帧/秒 · 2 格`);
  });

  it('previews the first key shot read from disk, else the inline image, else nothing', () => {
    const staged = storyboardOf({ ...base, stage: 'styleframe', image: 'QUJD', format: 'png', keyShots: [{ description: 'a', imagePath: 'styleframes/one.png' }] });
    expect(previewSource(staged, { 'styleframes/one.png': PNG })).toBe(PNG);
    expect(previewSource(staged, {})).toBe('data:image/png;base64,QUJD');
    expect(previewSource(storyboardOf({ ...base, image: '<svg a="#"/>' }), undefined)).toBe('data:image/svg+xml;charset=utf-8,%3Csvg%20a%3D%22%23%22%2F%3E');
    expect(previewSource(storyboardOf(base), undefined)).toBeUndefined();
  });

  it.each([
    ['Confirm storyboard build-plan: x', '已确认分镜'],
    ['Revise storyboard: slower logo. Do not build. build-plan: /p/plan.json', '你的回答 · slower logo'],
    ['just words', '你的回答 · just words'],
  ])('the answer %j reads %j', (answer, shown) => {
    expect(storyboardAnswerText(answer)).toBe(shown);
  });

  it('groups elements by role in a fixed order without their role prefixes', () => {
    const groups = elementGroups([
      { role: 'RIG', name: 'rig_media_Control' },
      { role: 'TITLE', name: 'TITLE_TITLE_Main' },
      { role: 'TITLE', name: 'Sub' },
    ]);
    expect(groups).toEqual([{ role: 'TITLE', names: ['Main', 'Sub'] }, { role: 'RIG', names: ['Control'] }]);
  });

  it('fits the content with 16 px around it, never above 1', () => {
    expect(fitZoom({ width: 632, height: 2000 }, { width: 1200, height: 900 })).toBe(0.5);
    expect(fitZoom({ width: 4000, height: 4000 }, { width: 1200, height: 900 })).toBe(1);
    expect(fitZoom({ width: 0, height: 0 }, { width: 1200, height: 900 })).toBeLessThan(0);
  });
});

describe('the storyboard card', () => {
  // The viewer measures its stage; jsdom has no layout to observe.
  vi.stubGlobal('ResizeObserver', class { observe() {} disconnect() {} });
  let transport: FakeTransport;
  const reading = (reply: () => unknown) => {
    transport = installFakeTransport((cmd) => {
      if (cmd !== 'read_storyboard') throw new Error(`unscripted ${cmd}`);
      return reply();
    });
  };

  it('speaks Chinese and opens the viewer with a sealed frame', async () => {
    reading(() => ({ html: '<p onclick="x()">Shot<script>alert(1)</script></p>', images: {} }));
    const view = render(<StoryboardCard storyboard={{ ...base, stage: 'line-art', detailLevel: 'rough', keyShots: [] }} version={2} status="pending" />);
    await act(async () => {});
    const card = view.getByRole('button', { name: '打开分镜: Launch intro' });
    expect(card.textContent).toContain('2.5 秒 · 1920×1080 · 24 帧/秒 · 2 格');
    expect(card.textContent).toContain('详细程度：简略');
    expect(card.textContent).toContain('线稿分镜 ·待确认');
    expect(transport.calls.map((call) => [call.cmd, call.args])).toEqual([
      ['read_storyboard', { directory: base.directory, imagePaths: [] }],
    ]);

    fireEvent.keyDown(card, { key: 'Enter' });
    // The viewer arrives on first use.
    await waitFor(() => expect(document.querySelector('iframe')).not.toBeNull());
    const frame = document.querySelector('iframe') as HTMLIFrameElement;
    expect(frame.getAttribute('sandbox')).toBe('');
    expect(frame.getAttribute('referrerpolicy')).toBe('no-referrer');
    expect(frame.getAttribute('tabindex')).toBe('-1');
    expect(frame.getAttribute('src')).toBeNull();
    const page = frame.getAttribute('srcdoc') ?? '';
    expect(page).toContain('<p>Shot</p>');
    expect(page).not.toMatch(/<script|onclick|alert/);
    expect(document.querySelector('[data-kiv-viewer="storyboard"]')?.textContent).toContain('v2');
  });

  it('shows the preview error with a retry that reads the page again', async () => {
    let reads = 0;
    reading(() => {
      reads += 1;
      if (reads === 1) throw new Error('分镜文件无法读取，请重新生成分镜。');
      return { html: '<p>ok</p>', images: {} };
    });
    const view = render(<StoryboardCard storyboard={{ ...base, stage: 'line-art', keyShots: [] }} />);
    await act(async () => {});
    expect(view.getByRole('alert').textContent).toContain('分镜预览无法显示，请重试。');
    fireEvent.click(view.getByRole('button', { name: '重试' }));
    await act(async () => {});
    expect(reads).toBe(2);
    expect(view.queryByRole('alert')).toBeNull();
  });

  it('zooms between its bounds and back to fit', async () => {
    // jsdom has no element scrolling; back to fit scrolls the stage to its origin.
    const scrolled = vi.fn();
    Element.prototype.scrollTo = scrolled as unknown as Element['scrollTo'];
    reading(() => ({ html: '<p>ok</p>', images: {} }));
    const view = render(<StoryboardCard storyboard={{ ...base, stage: 'line-art', keyShots: [] }} />);
    await act(async () => {});
    fireEvent.click(view.getByText('Launch intro'));
    // jsdom lays nothing out (nor shows the dialog), so the fit zoom falls to the lower bound.
    const zoomOut = await waitFor(() => view.getByRole('button', { name: '缩小', hidden: true }));
    const zoomIn = view.getByRole('button', { name: '放大', hidden: true });
    const shown = () => view.getByRole('group', { name: '缩放', hidden: true }).querySelector('span')?.textContent;
    expect(shown()).toBe('10%');
    expect(zoomOut).toHaveProperty('disabled', true);
    fireEvent.click(zoomIn);
    expect(shown()).toBe('13%');
    fireEvent.click(view.getByRole('button', { name: '100%', hidden: true }));
    for (let step = 0; step < 10; step += 1) fireEvent.click(zoomIn);
    expect(shown()).toBe('800%');
    expect(zoomIn).toHaveProperty('disabled', true);
    fireEvent.click(view.getByRole('button', { name: '适应窗口', hidden: true }));
    expect(shown()).toBe('10%');
    expect(scrolled).toHaveBeenCalledWith(0, 0);
    delete (Element.prototype as Partial<Element>).scrollTo;
  });

  it('opens from the card itself, not from its buttons and collapsibles, nor with Control', async () => {
    reading(() => ({ html: '', images: { 'styleframes/b.png': PNG } }));
    const shotsWithNotes = [
      { description: 'First', imagePath: 'styleframes/a.png' },
      { description: 'Second', imagePath: 'styleframes/b.png', aeReconstruction: [{ effect: 'Glow', implementation: 'Add Glow' }] },
    ];
    const view = render(<StoryboardCard storyboard={{ ...base, stage: 'styleframe', keyShots: shotsWithNotes }} answer="Confirm storyboard" status="confirmed" />);
    await act(async () => {});
    const opened = () => document.querySelector('[data-kiv-viewer="storyboard"]') !== null;
    const card = view.getByRole('button', { name: '打开分镜: Launch intro' });
    expect(card.textContent).toContain('风格定稿 ·已确认');
    expect(card.textContent).toContain('已确认分镜');
    expect(view.getByAltText('关键镜头 2：Second').getAttribute('src')).toBe(PNG);
    fireEvent.click(view.getByText('AE 还原说明'));
    fireEvent.keyDown(card, { key: 'Enter', ctrlKey: true });
    // Nothing is loading or about to show once the page is idle.
    await act(() => whenIdle());
    expect(opened()).toBe(false);
    fireEvent.keyDown(card, { key: ' ' });
    await waitFor(() => expect(opened()).toBe(true));
  });
});
