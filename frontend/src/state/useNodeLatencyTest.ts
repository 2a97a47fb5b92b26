import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import type { MutableRef } from 'preact/hooks';
import type { VpnStatusValue } from '../bridge/types';
import type { TextLookup } from '../i18n/I18nProvider';
import { formatAppError } from '../notices/formatAppError';
import { toLatencyEntries, type NodeLatencyEntry } from '../nodes/latency';

// Node ids per native request; the native side measures one group at a time.
export const LATENCY_TEST_BATCH_SIZE = 5;

export type NodeLatencyById = Record<string, NodeLatencyEntry>;

export interface NodeLatencyTestInputs {
  isMountedRef: MutableRef<boolean>;
  isNodesView: boolean;
  nodes: ReadonlyArray<{ id: string }>;
  setLocale: (value?: string | null) => void;
  setNodeLatencyById: (value: NodeLatencyById) => void;
  t: TextLookup;
  vpnState: VpnStatusValue['state'];
}

export interface NodeLatencyTest {
  isNodeLatencyTestDisabled: boolean;
  isNodeLatencyTesting: boolean;
  nodeLatencyStatusMessage: string | null;
  nodeLatencyTestMode: string;
  testNodeLatencies: () => Promise<void>;
  invalidateNodeLatencyTest: () => void;
  resetNodeLatencyState: () => void;
}

// "connect" measures through the running VPN; "tcp" connects directly and
// would measure the tunnel instead while it is up.
function isTestDisabled(mode: string, vpnState: VpnStatusValue['state']): boolean {
  return (mode === 'connect' && vpnState !== 'connected') || (mode === 'tcp' && vpnState === 'connected');
}

// The latency test lives in the application state: its results outlive the
// nodes screen and a test keeps running while another screen is shown. Every
// run has a number; a reply for a run that is no longer current changes nothing.
// The settings read here is also what applies the stored language at start.
export function useNodeLatencyTest(inputs: NodeLatencyTestInputs): NodeLatencyTest {
  const { isNodesView, vpnState } = inputs;
  const inputsRef = useRef(inputs);
  inputsRef.current = inputs;

  const [isTesting, setTesting] = useState(false);
  const [statusMessage, setStatusMessage] = useState<string | null>(null);
  const [testMode, setTestMode] = useState('connect');
  const runRef = useRef(0);
  const testingRef = useRef(false);
  const testModeRef = useRef(testMode);
  testModeRef.current = testMode;
  const isDisabled = isTestDisabled(testMode, vpnState);

  const firstReadRef = useRef(true);
  useEffect(() => {
    if (!firstReadRef.current && !isNodesView) return undefined;
    firstReadRef.current = false;
    const app = window.app;
    if (!app) return undefined;
    // Applied whenever it arrives while the page is mounted, also after the
    // user has left the nodes screen again.
    app.settings.get().then(
      (reply) => {
        if (!inputsRef.current.isMountedRef.current || !reply.ok || !reply.data) return;
        inputsRef.current.setLocale(reply.data.language);
        if (typeof reply.data.latencyTestMode === 'string') setTestMode(reply.data.latencyTestMode);
      },
      () => undefined,
    );
    return undefined;
  }, [isNodesView]);

  const invalidateNodeLatencyTest = useCallback(() => {
    runRef.current += 1;
    testingRef.current = false;
    setTesting(false);
    setStatusMessage(null);
  }, []);

  const resetNodeLatencyState = useCallback(() => {
    invalidateNodeLatencyTest();
    inputsRef.current.setNodeLatencyById({});
  }, [invalidateNodeLatencyTest]);

  const testNodeLatencies = useCallback(async () => {
    const { nodes, isMountedRef, setNodeLatencyById } = inputsRef.current;
    if (testingRef.current || nodes.length === 0) return;
    if (isTestDisabled(testModeRef.current, inputsRef.current.vpnState)) return;
    const ids = nodes.map((node) => node.id);
    runRef.current += 1;
    const run = runRef.current;
    const isCurrent = () => isMountedRef.current && runRef.current === run;
    testingRef.current = true;
    setTesting(true);
    setStatusMessage(null);
    setNodeLatencyById({});

    const collected: NodeLatencyById = {};
    let lastMode: string | null = null;
    try {
      const app = window.app;
      if (!app) throw new Error('bridge unavailable');
      for (let start = 0; start < ids.length; start += LATENCY_TEST_BATCH_SIZE) {
        const reply = await app.nodeLatency.test({ nodeIds: ids.slice(start, start + LATENCY_TEST_BATCH_SIZE) });
        if (!isCurrent()) return;
        if (!reply.ok) {
          // Results of earlier groups stay; the remaining groups are not sent.
          setStatusMessage(formatAppError(reply.error, { t: inputsRef.current.t }));
          return;
        }
        const data = (reply.data ?? {}) as { mode?: unknown; results?: unknown };
        const mode = typeof data.mode === 'string' ? data.mode : '';
        Object.assign(collected, toLatencyEntries(mode, data.results));
        lastMode = mode;
        setNodeLatencyById({ ...collected });
      }
      setNodeLatencyById(collected);
      const entries = Object.entries(collected);
      const anyLatency = entries.some(([, entry]) => entry.latencyMs !== null);
      setStatusMessage(anyLatency ? null : inputsRef.current.t('nodes.test.noResults'));
      // Only measurements through the VPN are reported to the service.
      if (lastMode === 'connect' && entries.every(([, entry]) => entry.mode === 'connect')) {
        const latencies: Record<string, number | null> = {};
        for (const [id, entry] of entries) latencies[id] = entry.latencyMs;
        app.nodeLatency.uploadResults({ tested_at: Date.now(), latencies }).then(
          () => undefined,
          () => undefined,
        );
      }
    } catch {
      if (isCurrent()) setStatusMessage(inputsRef.current.t('common.unknownError'));
    } finally {
      if (isCurrent()) {
        testingRef.current = false;
        setTesting(false);
      }
    }
  }, []);

  return {
    isNodeLatencyTestDisabled: isDisabled,
    isNodeLatencyTesting: isTesting,
    nodeLatencyStatusMessage: statusMessage,
    nodeLatencyTestMode: testMode,
    testNodeLatencies,
    invalidateNodeLatencyTest,
    resetNodeLatencyState,
  };
}
