import { useCallback, useState } from 'preact/hooks';
import type { SessionPackagesState } from './session';

// The packages, mode and node choice the screens work on. Holds what the
// session hands over; choosing and resolving nodes builds on it.
export interface SelectionState {
  packages: unknown[];
  dynamicRateCases: Record<string, unknown>;
  serverTimezone: string | null;
  selectedPackageIndex: number | null;
  selectedNodeId: string | null;
  modeKey: string;
  applyAuthenticatedSelectionState: (state: SessionPackagesState) => void;
  selectMode: (modeKey: string) => void;
  selectNode: (nodeId: string) => void;
  selectPackage: (index: number) => void;
  resetSelectionState: () => void;
}

export function useSelectionState({ onInvalidateLatencyTest }: { onInvalidateLatencyTest: () => void }): SelectionState {
  const [sessionPackages, setSessionPackages] = useState<SessionPackagesState>({
    dynamicRateCases: {},
    packages: [],
    serverTimezone: null,
  });
  const [selectedPackageIndex, setSelectedPackageIndex] = useState<number | null>(null);
  const [selectedNodeId, setSelectedNodeId] = useState<string | null>(null);
  const [modeKey, setModeKey] = useState('mode.smart');

  const applyAuthenticatedSelectionState = useCallback(
    (state: SessionPackagesState) => {
      setSessionPackages(state);
      setSelectedPackageIndex(state.packages.length > 0 ? 0 : null);
      onInvalidateLatencyTest();
    },
    [onInvalidateLatencyTest],
  );

  const selectPackage = useCallback(
    (index: number) => {
      setSelectedPackageIndex(index);
      onInvalidateLatencyTest();
    },
    [onInvalidateLatencyTest],
  );

  const resetSelectionState = useCallback(() => {
    setSessionPackages({ dynamicRateCases: {}, packages: [], serverTimezone: null });
    setSelectedPackageIndex(null);
    setSelectedNodeId(null);
    setModeKey('mode.smart');
    onInvalidateLatencyTest();
  }, [onInvalidateLatencyTest]);

  return {
    ...sessionPackages,
    selectedPackageIndex,
    selectedNodeId,
    modeKey,
    applyAuthenticatedSelectionState,
    selectMode: setModeKey,
    selectNode: setSelectedNodeId,
    selectPackage,
    resetSelectionState,
  };
}
