// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { pagePart, usePagePart, type PagePart } from './pagePart';
import { whenIdle } from './settled';

afterEach(cleanup);

type Greeting = (props: { name: string }) => React.ReactNode;
const Greeting: Greeting = ({ name }) => <p>hello {name}</p>;

function Screen({ part, wanted, onFailed }: { part: PagePart<Greeting>; wanted: boolean; onFailed?: () => void }) {
  const Loaded = usePagePart(part, wanted, onFailed);
  return (
    <main>
      <span>workspace</span>
      {Loaded ? <Loaded name="Kiv" /> : null}
    </main>
  );
}

describe('page parts', () => {
  it('loads a part only once it is wanted, once for every screen, and counts the load as pending', async () => {
    const importer = vi.fn(() => Promise.resolve(Greeting));
    const part = pagePart('greeting', importer);
    const view = render(<Screen part={part} wanted={false} />);
    expect(importer).not.toHaveBeenCalled();
    view.rerender(
      <>
        <Screen part={part} wanted />
        <Screen part={part} wanted />
      </>,
    );
    await whenIdle();
    expect(await screen.findAllByText('hello Kiv')).toHaveLength(2);
    expect(importer).toHaveBeenCalledTimes(1);
  });

  it('keeps the rest of the screen when a load fails, tells the screen, and tries again at the next use', async () => {
    const importer = vi.fn<() => Promise<Greeting>>().mockRejectedValueOnce(new TypeError('Failed to fetch dynamically imported module')).mockResolvedValue(Greeting);
    const part = pagePart('greeting', importer);
    const onFailed = vi.fn();
    const view = render(<Screen part={part} wanted onFailed={onFailed} />);
    await waitFor(() => expect(onFailed).toHaveBeenCalledTimes(1));
    expect(screen.getByText('workspace')).toBeTruthy();
    expect(screen.queryByText('hello Kiv')).toBeNull();

    view.rerender(<Screen part={part} wanted={false} onFailed={onFailed} />);
    view.rerender(<Screen part={part} wanted onFailed={onFailed} />);
    expect(await screen.findByText('hello Kiv')).toBeTruthy();
    expect(importer).toHaveBeenCalledTimes(2);
    expect(onFailed).toHaveBeenCalledTimes(1);
  });
});
