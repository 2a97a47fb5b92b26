// @vitest-environment happy-dom
import { h, options, render } from 'preact';
import { useEffect } from 'preact/hooks';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { runEffectsWithoutFramesWhileHidden } from '../../src/shell/effectTiming';
import { lazyScreen } from '../../src/shell/lazyScreen';

// The main window is created hidden and shown when the page reports its
// start-up, which an effect sends: a hidden page paints no frame, so its
// effects must not wait for one.
let frames: Array<() => void> = [];

// Frames come only when a test paints one.
beforeEach(() => {
  frames = [];
  vi.stubGlobal('requestAnimationFrame', (cb: () => void) => frames.push(cb));
  vi.stubGlobal('cancelAnimationFrame', () => undefined);
});

afterEach(() => {
  render(null, document.body);
  // Effects left over run without frames, also after the page is gone.
  options.requestAnimationFrame = (callback) => setTimeout(callback);
  vi.useRealTimers();
});

function mountWithEffect(visibility: 'hidden' | 'visible'): { ran: number } {
  vi.useFakeTimers();
  options.requestAnimationFrame = undefined;
  Object.defineProperty(document, 'visibilityState', { value: visibility, configurable: true });
  runEffectsWithoutFramesWhileHidden();
  const seen = { ran: 0 };
  function Probe() {
    useEffect(() => {
      seen.ran += 1;
    }, []);
    return null;
  }
  render(h(Probe, null), document.body);
  return seen;
}

describe('effects and frames', () => {
  it('a hidden page runs its effects on the next task, with no frame painted', () => {
    const seen = mountWithEffect('hidden');
    vi.advanceTimersByTime(1);
    expect(seen.ran).toBe(1);
  });
});

describe('a screen loaded on first showing', () => {
  it('shows a stand-in until its code arrives, fetches that code once and shows the screen at every later showing', async () => {
    let loads = 0;
    const Screen = ({ label }: { label: string }) => h('p', { class: 'screen' }, label);
    const Lazy = lazyScreen(async () => {
      loads += 1;
      return Screen;
    });
    const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
    for (const label of ['first', 'second', 'third']) {
      render(h(Lazy, { label }), document.body);
      if (label === 'first') expect(document.body.querySelector('.app-screen-placeholder')).not.toBeNull();
      await settle();
      expect(document.body.querySelector('.screen')?.textContent).toBe(label);
      render(null, document.body);
    }
    expect(loads).toBe(1);
  });

  it('tries a failed load again at the next showing', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    let attempts = 0;
    const Lazy = lazyScreen(async () => {
      attempts += 1;
      if (attempts === 1) throw new Error('chunk failed');
      return () => h('p', { class: 'screen' }, 'ok');
    });
    const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
    render(h(Lazy, {}), document.body);
    await settle();
    expect(document.body.querySelector('.screen')).toBeNull();
    render(null, document.body);
    render(h(Lazy, {}), document.body);
    await settle();
    expect(document.body.querySelector('.screen')?.textContent).toBe('ok');
    expect(attempts).toBe(2);
  });
});
