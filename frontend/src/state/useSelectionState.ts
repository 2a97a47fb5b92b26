import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { MutableRef } from 'preact/hooks';
import type { UserSelection } from '../bridge/types';
import { normalizeModeKey, isConnectionMode, DEFAULT_CONNECTION_MODE, type ConnectionModeKey } from './connectionModes';
import {
  buildNodeViews,
  findPackageIndex,
  NODE_FALLBACK_TEXTS,
  parseSid,
  pickNode,
  type NodeFallbackTexts,
  type NodeView,
  type RateCases,
} from './nodeViews';
import { isPlainObject, trimmedTextOrNull } from './numbers';
import { documentVisible } from '../theme/hooks';

// The user's mode, package and node choice. The stored choice lives on the
// native side; this holder resolves it against the session's packages and
// follows changes made elsewhere (the status-bar menu).

export interface AuthenticatedSelectionInput {
  packages: unknown;
  dynamicRateCases: unknown;
  serverTimezone: unknown;
}

export type SelectionPatch = Partial<Pick<UserSelection, 'modeKey' | 'nodeId' | 'productSid'>>;

export interface SelectionStateInput {
  isMountedRef: MutableRef<boolean>;
  isRendererVisible: boolean;
  nodeListFallbackTextRef?: MutableRef<NodeFallbackTexts>;
  onInvalidateNodeLatencyTest: () => void;
}

export interface SelectionState {
  packages: unknown[];
  selectedPackage: Record<string, unknown> | null;
  selectedPackageIndex: number;
  nodes: NodeView[];
  selectedNode: NodeView | null;
  selectedNodeId: string | null;
  selectedModeKey: ConnectionModeKey;
  applyAuthenticatedSelectionState: (input: AuthenticatedSelectionInput) => Promise<void>;
  resetSelectionState: () => void;
  selectMode: (modeKey: string) => void;
  selectNode: (node: NodeView) => void;
  selectPackage: (index: number) => void;
  persistSelection: (patch: SelectionPatch) => Promise<void>;
}

interface StoredChoice {
  modeKey: ConnectionModeKey;
  sid: number | null;
  nodeId: string | null;
}

const NO_STORED_CHOICE: StoredChoice = { modeKey: DEFAULT_CONNECTION_MODE, sid: null, nodeId: null };

function readStoredChoice(value: unknown): StoredChoice {
  if (!isPlainObject(value)) return NO_STORED_CHOICE;
  return {
    modeKey: normalizeModeKey(value.modeKey),
    sid: parseSid(value.productSid),
    nodeId: trimmedTextOrNull(value.nodeId),
  };
}

const EMPTY_CASES: RateCases = {};

export function useSelectionState({
  isMountedRef,
  isRendererVisible,
  nodeListFallbackTextRef,
  onInvalidateNodeLatencyTest,
}: SelectionStateInput): SelectionState {
  const [packages, setPackages] = useState<unknown[]>([]);
  const [rateCases, setRateCases] = useState<RateCases>(EMPTY_CASES);
  const [serverTimezone, setServerTimezone] = useState<string | null>(null);
  const [selectedPackageIndex, setSelectedPackageIndex] = useState(0);
  const [storedNodeId, setStoredNodeId] = useState<string | null>(null);
  const [selectedModeKey, setSelectedModeKey] = useState<ConnectionModeKey>(DEFAULT_CONNECTION_MODE);

  const invalidateRef = useRef(onInvalidateNodeLatencyTest);
  invalidateRef.current = onInvalidateNodeLatencyTest;
  const latest = useRef({ packages, rateCases, serverTimezone });
  latest.current = { packages, rateCases, serverTimezone };
  // Bumped by every package hand-over and reset, so an older hand-over whose
  // read answers late changes nothing.
  const generationRef = useRef(0);
  const fallbackTexts = () => nodeListFallbackTextRef?.current ?? NODE_FALLBACK_TEXTS;

  const persistSelection = useCallback(async (patch: SelectionPatch) => {
    try {
      await window.app?.selection.set(patch);
    } catch {
      // The page keeps its local choice; the next stored read corrects it.
    }
  }, []);

  const applyStoredSelection = useCallback((value: unknown, list: readonly unknown[]) => {
    invalidateRef.current();
    const choice = readStoredChoice(value);
    setSelectedModeKey(choice.modeKey);
    setSelectedPackageIndex(findPackageIndex(list, choice.sid));
    setStoredNodeId(choice.nodeId);
  }, []);

  // Re-subscribed with each package list and visibility change; a hidden
  // page drops events and reads the stored value again when shown.
  useEffect(() => {
    const app = window.app;
    if (!app) return undefined;
    let active = true;
    const unsubscribe = app.selection.onChange((payload) => {
      if (!active || !isRendererVisible || !documentVisible() || !isMountedRef.current) return;
      applyStoredSelection(isPlainObject(payload) ? payload.selection : null, packages);
    });
    if (isRendererVisible) {
      app.selection.get().then(
        (reply) => {
          if (active && isMountedRef.current && reply.ok && reply.data) applyStoredSelection(reply.data, packages);
        },
        () => undefined,
      );
    }
    return () => {
      active = false;
      unsubscribe();
    };
  }, [isRendererVisible, packages, applyStoredSelection, isMountedRef]);

  const applyAuthenticatedSelectionState = useCallback(
    async (input: AuthenticatedSelectionInput) => {
      invalidateRef.current();
      const generation = ++generationRef.current;
      const list = Array.isArray(input.packages) ? input.packages : [];
      const cases = isPlainObject(input.dynamicRateCases) ? input.dynamicRateCases : EMPTY_CASES;
      const timezone = trimmedTextOrNull(input.serverTimezone);

      let choice = NO_STORED_CHOICE;
      try {
        const reply = await window.app?.selection.get();
        if (reply?.ok && reply.data) choice = readStoredChoice(reply.data);
      } catch {
        choice = NO_STORED_CHOICE;
      }
      if (generation !== generationRef.current || !isMountedRef.current) return;

      const index = findPackageIndex(list, choice.sid);
      const pkg = list[index];
      const views = isPlainObject(pkg) ? buildNodeViews([pkg], cases, timezone, fallbackTexts()) : [];
      const node = pickNode(views, choice.nodeId);

      setPackages(list);
      setRateCases(cases);
      setServerTimezone(timezone);
      setSelectedModeKey(choice.modeKey);
      setSelectedPackageIndex(index);
      setStoredNodeId(node?.id ?? null);

      if (choice.nodeId === null && node && isPlainObject(pkg)) {
        await persistSelection({ productSid: parseSid(pkg.sid), nodeId: node.id });
      }
    },
    // fallbackTexts only reads a ref.
    [isMountedRef, persistSelection],
  );

  const resetSelectionState = useCallback(() => {
    invalidateRef.current();
    generationRef.current += 1;
    setPackages([]);
    setRateCases(EMPTY_CASES);
    setServerTimezone(null);
    setSelectedPackageIndex(0);
    setStoredNodeId(null);
    setSelectedModeKey(DEFAULT_CONNECTION_MODE);
  }, []);

  const selectMode = useCallback(
    (modeKey: string) => {
      if (!isConnectionMode(modeKey)) return;
      setSelectedModeKey(modeKey);
      void persistSelection({ modeKey });
    },
    [persistSelection],
  );

  const selectNode = useCallback(
    (node: NodeView) => {
      setStoredNodeId(node.id);
      void persistSelection({ nodeId: node.id });
    },
    [persistSelection],
  );

  const selectPackage = useCallback(
    (index: number) => {
      const { packages: list, rateCases: cases, serverTimezone: timezone } = latest.current;
      const pkg = list[index];
      if (!isPlainObject(pkg)) return;
      invalidateRef.current();
      setSelectedPackageIndex(index);
      const first = buildNodeViews([pkg], cases, timezone, fallbackTexts())[0] ?? null;
      const nodeId = first?.id ?? null;
      setStoredNodeId(nodeId);
      void persistSelection({ productSid: parseSid(pkg.sid), nodeId });
    },
    [persistSelection],
  );

  const candidate = packages[selectedPackageIndex];
  const selectedPackage = isPlainObject(candidate) ? candidate : null;
  const nodes = useMemo(
    () => (selectedPackage ? buildNodeViews([selectedPackage], rateCases, serverTimezone, fallbackTexts()) : []),
    [selectedPackage, rateCases, serverTimezone],
  );
  const selectedNode = useMemo(() => pickNode(nodes, storedNodeId), [nodes, storedNodeId]);

  return {
    packages,
    selectedPackage,
    selectedPackageIndex,
    nodes,
    selectedNode,
    selectedNodeId: selectedNode?.id ?? null,
    selectedModeKey,
    applyAuthenticatedSelectionState,
    resetSelectionState,
    selectMode,
    selectNode,
    selectPackage,
    persistSelection,
  };
}
