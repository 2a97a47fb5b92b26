import type { ComponentType } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';

// A screen whose code loads when it is first shown, so the page's start-up
// evaluates only what its first screen needs. Until the code has arrived the
// screens' common background stands in for it; a failed load is tried again at
// the next showing.
const PLACEHOLDER_STYLE = { width: '100%', height: '100%', background: 'var(--gradient-screen-core)' };

export function lazyScreen<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<ComponentType<P>> | null = null;
  const fetchScreen = () => {
    pending ??= load().then(
      (component) => (loaded = component),
      (err: unknown) => {
        pending = null;
        throw err;
      },
    );
    return pending;
  };

  function LazyScreen(props: P) {
    const [, setArrived] = useState(false);
    const mountedRef = useRef(true);
    useEffect(
      () => () => {
        mountedRef.current = false;
      },
      [],
    );
    const Screen = loaded;
    if (Screen) return <Screen {...props} />;
    // Started while rendering, not in an effect, so it does not wait a frame.
    fetchScreen().then(
      () => {
        if (mountedRef.current) setArrived(true);
      },
      (err: unknown) => console.error('[app] Failed to load a screen', err),
    );
    return <div class="app-screen-placeholder" style={PLACEHOLDER_STYLE} aria-busy="true" />;
  }
  return LazyScreen;
}
