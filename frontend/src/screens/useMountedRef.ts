import { useEffect, useRef } from 'preact/hooks';
import type { MutableRef } from 'preact/hooks';

// True from mount to unmount; late replies check it before touching state.
export function useMountedRef(): MutableRef<boolean> {
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}
