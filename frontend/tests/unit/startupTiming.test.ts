// @vitest-environment happy-dom
import { h, options, render } from 'preact';
import { useEffect } from 'preact/hooks';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { runEffectsWithoutFramesWhileHidden } from '../../src/shell/effectTiming';

// The main window is created hidden and shown when the page reports its
// start-up, which an effect sends: a hidden page paints no frame, so its
// effects must not wait for one.
let frames: Array<() => void> = [];

beforeEach(() => {
  vi.useFakeTimers();
  frames = [];
  vi.stubGlobal('requestAnimationFrame', (cb: () => void) => frames.push(cb));
  vi.stubGlobal('cancelAnimationFrame', () => undefined);
});

afterEach(() => {
  render(null, document.body);
  options.requestAnimationFrame = undefined;
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

function mountWithEffect(visibility: 'hidden' | 'visible'): { ran: number } {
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

  it('a visible page runs its effects after the next frame', () => {
    const seen = mountWithEffect('visible');
    vi.advanceTimersByTime(1);
    expect(seen.ran).toBe(0);
    for (const frame of frames.splice(0)) frame();
    vi.advanceTimersByTime(1);
    expect(seen.ran).toBe(1);
  });
});
