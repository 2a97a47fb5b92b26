import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  faCaretLeft,
  faCircleInfo,
  faGaugeHigh,
  faMagnifyingGlass,
  faSpinner,
} from '@fortawesome/free-solid-svg-icons';
import { useI18n } from '../i18n/I18nProvider';
import { Icon } from '../components/Icon';
import { NodeRow } from '../components/NodeRow';
import { filterNodesBySearch } from '../nodes/countrySearch';
import type { NodeLatencyEntry } from '../nodes/latency';
import type { NodeView } from '../state/nodeViews';
import '../styles/nodes.css';

export interface NodesScreenProps {
  onBack: () => void;
  nodes: readonly NodeView[];
  selectedNodeId: string | null;
  onSelectNode: (node: NodeView) => void;
  onTestLatency: () => void;
  isLatencyTesting: boolean;
  isLatencyTestDisabled: boolean;
  nodeLatencyById: Readonly<Record<string, NodeLatencyEntry>>;
  latencyTestMode: string;
  latencyStatusMessage: string | null;
}

export function NodesScreen({
  onBack,
  nodes,
  selectedNodeId,
  onSelectNode,
  onTestLatency,
  isLatencyTesting,
  isLatencyTestDisabled,
  nodeLatencyById,
  latencyTestMode,
  latencyStatusMessage,
}: NodesScreenProps) {
  const { t } = useI18n();
  const [isSearchOpen, setSearchOpen] = useState(false);
  const [searchText, setSearchText] = useState('');
  const searchInputRef = useRef<HTMLInputElement>(null);
  const activeRowRef = useRef<HTMLButtonElement>(null);
  const firstScrollDoneRef = useRef(false);

  const shownNodes = useMemo(() => filterNodesBySearch(nodes, searchText), [nodes, searchText]);

  useEffect(() => {
    if (isSearchOpen) searchInputRef.current?.focus();
  }, [isSearchOpen]);

  // Only the first time the selected row is on screen: later list or
  // selection changes leave the scroll position to the user.
  useEffect(() => {
    const row = activeRowRef.current;
    if (firstScrollDoneRef.current || !row) return;
    firstScrollDoneRef.current = true;
    row.scrollIntoView({ block: 'center', inline: 'nearest' });
    row.focus({ preventScroll: true });
  }, [shownNodes, selectedNodeId]);

  const toggleSearch = () => {
    if (isSearchOpen) setSearchText('');
    setSearchOpen(!isSearchOpen);
  };

  let testLabel = t('nodes.test.aria');
  if (isLatencyTesting) testLabel = t('nodes.test.runningAria');
  else if (isLatencyTestDisabled) {
    testLabel = latencyTestMode === 'connect' ? t('nodes.test.disabledConnectAria') : t('nodes.test.disabledTcpAria');
  }
  const testClasses = [
    'app-topbar-button',
    'nodes-test-button',
    isLatencyTesting ? 'nodes-test-button--testing' : '',
    isLatencyTestDisabled ? 'nodes-test-button--disabled' : '',
  ]
    .filter(Boolean)
    .join(' ');
  const hasSearch = searchText.trim() !== '';
  const isEmpty = shownNodes.length === 0;

  return (
    <div class="nodes-screen">
      <main class="app-topbar-shell nodes-shell" aria-label={t('nodes.page.aria')}>
        <header class="app-topbar nodes-header">
          <div class="app-topbar-actions app-topbar-actions--left">
            <button
              type="button"
              class="app-topbar-button nodes-back-button"
              aria-label={t('nodes.back.aria')}
              onClick={onBack}
            >
              <Icon icon={faCaretLeft} className="app-topbar-icon nodes-back-button-icon" />
            </button>
          </div>
          <h1 class="app-topbar-title">{t('nodes.title')}</h1>
          <div class="app-topbar-actions app-topbar-actions--right">
            <button
              type="button"
              class={isSearchOpen ? 'app-topbar-button nodes-search-button nodes-search-button--active' : 'app-topbar-button nodes-search-button'}
              aria-pressed={isSearchOpen}
              aria-label={isSearchOpen ? t('nodes.search.hide') : t('nodes.search.show')}
              onClick={toggleSearch}
            >
              <Icon icon={faMagnifyingGlass} className="app-topbar-icon nodes-search-toggle-icon" />
            </button>
            <button
              type="button"
              class={testClasses}
              aria-label={testLabel}
              aria-busy={isLatencyTesting}
              disabled={isLatencyTesting || isLatencyTestDisabled}
              onClick={onTestLatency}
            >
              {isLatencyTesting ? (
                <Icon icon={faSpinner} className="app-topbar-icon nodes-test-icon nodes-test-icon--spinning" />
              ) : (
                <Icon icon={faGaugeHigh} className="app-topbar-icon nodes-test-icon" />
              )}
            </button>
          </div>
        </header>
        {isSearchOpen ? (
          <div class="nodes-search-wrap">
            <input
              ref={searchInputRef}
              class="nodes-search-input"
              type="search"
              value={searchText}
              placeholder={t('nodes.search.placeholder')}
              aria-label={t('nodes.search.aria')}
              autocomplete="off"
              spellcheck={false}
              onInput={(event) => setSearchText(event.currentTarget.value)}
            />
          </div>
        ) : null}
        {latencyStatusMessage ? (
          <p class="nodes-test-status" role="status" aria-live="polite">
            {latencyStatusMessage}
          </p>
        ) : null}
        <section class="nodes-section">
          <div
            class={isEmpty ? 'nodes-list nodes-list--empty' : 'nodes-list'}
            role="group"
            aria-label={t('nodes.list.aria')}
          >
            {isEmpty ? (
              <div class="nodes-empty-state" role="status" aria-live="polite">
                <Icon icon={hasSearch ? faMagnifyingGlass : faCircleInfo} className="nodes-empty-icon" />
                <p class="nodes-empty-state-title">
                  {hasSearch ? t('nodes.empty.search.title') : t('nodes.empty.default.title')}
                </p>
                <p class="nodes-empty-state-hint">
                  {hasSearch ? t('nodes.empty.search.hint') : t('nodes.empty.default.hint')}
                </p>
              </div>
            ) : (
              shownNodes.map((node) => {
                const isActive = node.id === selectedNodeId;
                return (
                  <NodeRow
                    key={node.id}
                    node={node}
                    latencyEntry={nodeLatencyById[node.id] ?? null}
                    ariaLabel={t('nodes.select.aria', { name: node.name })}
                    isActive={isActive}
                    onClick={() => onSelectNode(node)}
                    buttonRef={isActive ? activeRowRef : undefined}
                  />
                );
              })
            )}
          </div>
        </section>
      </main>
    </div>
  );
}
