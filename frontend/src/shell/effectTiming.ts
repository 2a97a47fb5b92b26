import { options } from 'preact';

// Preact runs effects after the next painted frame, with a 35 ms fallback for
// when no frame comes. A hidden document paints no frames, and the main
// window stays hidden until the page reports its start-up, so every effect
// step of the start-up chain would wait out that fallback. While hidden,
// effects run on the next task instead; visible pages keep the frame wait.
const NO_FRAME_FALLBACK_MS = 35;

function afterNextFrame(callback: () => void): void {
  let frame = 0;
  const done = () => {
    clearTimeout(fallback);
    cancelAnimationFrame(frame);
    setTimeout(callback);
  };
  const fallback = setTimeout(done, NO_FRAME_FALLBACK_MS);
  frame = requestAnimationFrame(done);
}

export function runEffectsWithoutFramesWhileHidden(): void {
  if (typeof document === 'undefined' || typeof requestAnimationFrame !== 'function') return;
  options.requestAnimationFrame = (callback: () => void) => {
    if (document.visibilityState === 'visible') afterNextFrame(callback);
    else setTimeout(callback);
  };
}
