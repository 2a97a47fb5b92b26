import { useCallback, useEffect } from 'preact/hooks';

// Latency measurements of the node list. At page start it reads the stored
// settings once, which also sets the page language.
export interface NodeLatencyTest {
  invalidateNodeLatencyTest: () => void;
  resetNodeLatencyState: () => void;
  testNodeLatencies: () => Promise<void>;
}

export function useNodeLatencyTest({
  setLocale,
  setNodeLatencyById,
}: {
  isNodesView: boolean;
  setLocale: (value?: string | null) => void;
  setNodeLatencyById: (value: Record<string, unknown>) => void;
}): NodeLatencyTest {
  useEffect(() => {
    const app = window.app;
    if (!app) return undefined;
    let active = true;
    app.settings.get().then(
      (reply) => {
        if (active && reply.ok && reply.data) setLocale(reply.data.language);
      },
      () => undefined,
    );
    return () => {
      active = false;
    };
  }, [setLocale]);

  const invalidateNodeLatencyTest = useCallback(() => undefined, []);
  const resetNodeLatencyState = useCallback(() => setNodeLatencyById({}), [setNodeLatencyById]);
  const testNodeLatencies = useCallback(async () => undefined, []);
  return { invalidateNodeLatencyTest, resetNodeLatencyState, testNodeLatencies };
}
