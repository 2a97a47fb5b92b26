import { describe, expect, it } from 'vitest';
import { loadFlagImageUrl, normalizeFlagCode } from '../../src/flags/flagImages';
import { FLAG_IMAGE_LOADERS } from '../../src/flags/flagLoader';
import {
  formatLatencyText,
  formatSpeedLimitText,
  latencyLevel,
  normalizeLatencyMs,
  toLatencyEntries,
} from '../../src/nodes/latency';
import { buildTagIconItems } from '../../src/nodes/tagIcons';

const PREFIX = 'https://tag.example.invalid/tag/?img=';

describe('latency levels', () => {
  it.each([
    [1, 'connect', 'good'],
    [1299, 'connect', 'good'],
    [1300, 'connect', 'warn'],
    [2499, 'connect', 'warn'],
    [2500, 'connect', 'high'],
    [129, 'tcp', 'good'],
    [130, 'tcp', 'warn'],
    [249, 'tcp', 'warn'],
    [250, 'tcp', 'high'],
    [1299, 'tcp', 'high'],
    [129, undefined, 'good'],
    [250, 'other', 'high'],
    [null, 'connect', 'unknown'],
    [null, 'tcp', 'unknown'],
  ] as const)('%s ms by %s is %s', (ms, mode, level) => {
    expect(latencyLevel(ms, mode)).toBe(level);
  });

  it.each([
    [120, 'tcp', '120 ms'],
    [null, 'connect', '--'],
    [0, 'tcp', null],
    [-5, 'tcp', null],
    [Number.NaN, 'tcp', null],
    [Number.POSITIVE_INFINITY, 'connect', null],
    [120, '', null],
    [120, undefined, null],
  ])('latency text of %s by %j is %j', (ms, mode, text) => {
    expect(formatLatencyText(ms, mode, '--')).toBe(text);
  });

  it('speed-limit text puts the placeholder in for a missing limit', () => {
    expect(formatSpeedLimitText(null, '--', 'Mbps')).toBe('-- Mbps');
    expect(formatSpeedLimitText(100, '--', 'Mbps')).toBe('100 Mbps');
    expect(formatSpeedLimitText(0, '--', 'Mbps')).toBe('0 Mbps');
  });

  it('reply results become entries under trimmed ids, whole milliseconds or null', () => {
    expect([12.5, 12.4, 0, -1, '30', Number.NaN, null].map(normalizeLatencyMs)).toEqual([13, 12, null, null, null, null, null]);
    const results = [
      { nodeId: ' a ', latencyMs: 88.6 },
      { nodeId: 'b', latencyMs: null },
      { nodeId: '', latencyMs: 5 },
      { nodeId: 7, latencyMs: 5 },
      null,
      { nodeId: 'a', latencyMs: 91 },
    ];
    expect(toLatencyEntries('tcp', results)).toEqual({
      a: { latencyMs: 91, mode: 'tcp' },
      b: { latencyMs: null, mode: 'tcp' },
    });
    expect(toLatencyEntries('connect', { nodeId: 'a' })).toEqual({});
  });
});

describe('tag pictures', () => {
  it('one picture per distinct tag word, in order, split at ASCII and full-width separators', () => {
    expect(buildTagIconItems('Netflix, Disney+ / HBO\uff1bNetflix', PREFIX)).toEqual([
      { key: 'netflix', label: 'Netflix', url: `${PREFIX}netflix` },
      { key: 'disney', label: 'Disney+', url: `${PREFIX}disney` },
      { key: 'hbo', label: 'HBO', url: `${PREFIX}hbo` },
    ]);
    expect(buildTagIconItems('a|b\\c;d\uff0ce\nF_1', PREFIX).map((i) => i.key)).toEqual(['a', 'b', 'c', 'd', 'e', 'f_1']);
  });

  it.each([
    ['only Chinese and Cyrillic words', '\u6d41\u5a92\u4f53, \u0432\u0438\u0434\u0435\u043e', PREFIX, []],
    ['a blank tag', '   ', PREFIX, []],
    ['a blank prefix', 'Netflix', '  ', []],
    ['a prefix that is no web address', 'Netflix', 'javascript:alert(1)//', []],
    ['the English fallback tag', 'No tag', PREFIX, ['notag']],
  ])('%s', (_name, tag, prefix, keys) => {
    expect(buildTagIconItems(tag, prefix).map((i) => i.key)).toEqual(keys);
  });
});

describe('flag pictures', () => {
  it.each([
    [' us ', 'us'],
    ['GB', 'gb'],
    ['USA', null],
    ['u1', null],
    ['', null],
    [null, null],
    [undefined, null],
  ])('code %j -> %j', (text, code) => {
    expect(normalizeFlagCode(text)).toBe(code);
  });

  it('the packaged set covers the two-letter codes the lookup reaches', () => {
    const twoLetter = Array.from(FLAG_IMAGE_LOADERS.keys()).filter((name) => /^[a-z]{2}\.svg$/.test(name));
    expect(twoLetter).toHaveLength(257);
    for (const name of ['un.svg', 'xx.svg', 'eu.svg', 'xk.svg', 'gb.svg']) expect(FLAG_IMAGE_LOADERS.has(name)).toBe(true);
  });

  it('loads each code once, remembers codes without a picture, and retries after a failed load', async () => {
    const calls: string[] = [];
    let failNext = true;
    const loaders = new Map<string, () => Promise<string>>([
      ['de.svg', async () => (calls.push('de'), 'url-de')],
      [
        'fr.svg',
        async () => {
          calls.push('fr');
          if (failNext) {
            failNext = false;
            throw new Error('chunk failed');
          }
          return 'url-fr';
        },
      ],
    ]);
    const cache = new Map<string, string | null>();
    expect(await loadFlagImageUrl('DE', loaders, cache)).toBe('url-de');
    expect(await loadFlagImageUrl(' de', loaders, cache)).toBe('url-de');
    expect(await loadFlagImageUrl('zz', loaders, cache)).toBeNull();
    expect(cache.get('zz')).toBeNull();
    expect(await loadFlagImageUrl('usa', loaders, cache)).toBeNull();
    await expect(loadFlagImageUrl('fr', loaders, cache)).rejects.toThrow('chunk failed');
    expect(cache.has('fr')).toBe(false);
    expect(await loadFlagImageUrl('fr', loaders, cache)).toBe('url-fr');
    expect(calls).toEqual(['de', 'fr', 'fr']);
  });
});
