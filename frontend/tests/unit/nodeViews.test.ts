import { describe, expect, it } from 'vitest';
import {
  buildNodeViews,
  findDynamicRateCase,
  findPackageIndex,
  pickNode,
  rateCaseKeyCandidates,
  resolveNodeRate,
  resolveSpeedLimit,
  toNodeView,
  NODE_FALLBACK_TEXTS,
} from '../../src/state/nodeViews';
import { convertPeriodTimes, parseTimeZoneSpec } from '../../src/state/periodTimes';
import { toFiniteNumber } from '../../src/state/numbers';

const WINTER = { now: new Date('2024-01-15T12:00:00Z') };
const SUMMER = { now: new Date('2024-07-15T12:00:00Z') };

describe('rate-case key candidates', () => {
  it.each([
    [3, ['3']],
    [1.5, ['1.5']],
    ['3\uFF0C5', ['3', '5']],
    ['07', ['07', '7']],
    ['2.50', ['2.50', '2.5']],
    [' a; b|c/d\\e  f\uFF1Bg ', ['a', 'b', 'c', 'd', 'e', 'f', 'g']],
    ['1, 1,01', ['1', '01']],
    ['', []],
    [null, []],
    [Number.NaN, []],
  ])('%j gives %j', (value, expected) => {
    expect(rateCaseKeyCandidates(value)).toEqual(expected);
  });
});

describe('dynamic rate cases', () => {
  const cases = {
    '3': { name: 'Peak', rule: { '08:00-16:00': 2 } },
    '5': { name: 'Night', rule: {} },
    '7': { name: ' Weekend ', rule: { all: '1.5' } },
    '9': { name: '   ', rule: { all: 3 } },
  };

  it('tries the candidates in order, then matches numerically', () => {
    expect(findDynamicRateCase(['3', '5'], cases, null)?.name).toBe('Peak');
    expect(findDynamicRateCase(['4', '5'], cases, null)?.name).toBe('Night');
    expect(findDynamicRateCase(['07'], cases, null)).toEqual({ name: 'Weekend', rules: [{ period: 'all', rateText: '1.5x' }] });
    expect(findDynamicRateCase(['x'], cases, null)).toBeNull();
  });

  it.each([
    ['a full-width comma list', { dynamic_rate_case: '3\uFF0C5' }, { text: 'Peak', source: 'dynamic' }],
    ['a leading zero', { dynamic_rate_case: '07' }, { text: 'Weekend', source: 'dynamic' }],
    ['a case without a name', { dynamic_rate_case: 9, traffic_rate: 2 }, { text: '2x', source: 'traffic' }],
    ['traffic rate 1.25', { traffic_rate: 1.25 }, { text: '1.25x', source: 'traffic' }],
    ['traffic rate 0.333', { traffic_rate: 0.333 }, { text: '0.33x', source: 'traffic' }],
    ['traffic rate as text', { traffic_rate: ' 1.5 ' }, { text: '1.5x', source: 'traffic' }],
    ['traffic rate 0', { traffic_rate: 0 }, { text: '1x', source: 'traffic' }],
    ['negative traffic rate', { traffic_rate: -2 }, { text: '1x', source: 'traffic' }],
    ['blank rate case', { dynamic_rate_case: '  ', traffic_rate: 3 }, { text: '3x', source: 'traffic' }],
  ])('resolveNodeRate: %s', (_name, node, expected) => {
    expect(resolveNodeRate(node, cases, null)).toMatchObject(expected);
  });

  it('converts rule periods with the server time zone', () => {
    const rate = resolveNodeRate({ dynamic_rate_case: 3 }, cases, '+08:00', { ...WINTER, localTimeZone: 'UTC' });
    expect(rate.rules).toEqual([{ period: '00:00-08:00', rateText: '2x' }]);
  });
});

describe('period times', () => {
  it.each([
    ['fixed +08:00', '00:00-08:00', '+08:00', 'UTC', WINTER, '16:00-00:00'],
    ['fixed GMT+8', '08:00', 'GMT+8', 'UTC', WINTER, '00:00'],
    ['fixed -0330', '12:00', 'UTC-0330', 'UTC', WINTER, '15:30'],
    ['fixed Z', '12:00', 'Z', 'Asia/Tokyo', WINTER, '21:00'],
    ['named UTC', '08:00-16:00', 'UTC', 'Asia/Tokyo', WINTER, '17:00-01:00'],
    ['London in winter', '08:00', 'Europe/London', 'Asia/Tokyo', WINTER, '17:00'],
    ['London in summer', '08:00', 'Europe/London', 'Asia/Tokyo', SUMMER, '16:00'],
    ['a zone changing offset that day', '03:30', 'America/New_York', 'UTC', { now: new Date('2024-03-10T12:00:00Z') }, '07:30'],
    ['seconds are kept', '08:00:30', '+08:00', 'UTC', WINTER, '00:00:30'],
    ['24:00 is never converted', '20:00-24:00', '+08:00', 'UTC', WINTER, '12:00-24:00'],
    ['minutes above 59 are no time', '08:60', '+08:00', 'UTC', WINTER, '08:60'],
    ['times inside words stay', 'a08:00 108:00', '+08:00', 'UTC', WINTER, 'a08:00 108:00'],
    ['unknown zone', '00:00-08:00', 'Mars/Olympus', 'UTC', WINTER, '00:00-08:00'],
    ['hours above 23 make no offset', '00:00', '+24:00', 'UTC', WINTER, '00:00'],
    ['no zone', '00:00-08:00', null, 'UTC', WINTER, '00:00-08:00'],
  ])('%s', (_name, text, zone, local, clock, expected) => {
    expect(convertPeriodTimes(text, zone, { ...clock, localTimeZone: local })).toBe(expected);
  });

  it.each([
    ['+8', { kind: 'offset', offsetMinutes: 480 }],
    [' utc-03:30 ', { kind: 'offset', offsetMinutes: -210 }],
    ['GMTZ', { kind: 'offset', offsetMinutes: 0 }],
    ['Asia/Shanghai', { kind: 'named', name: 'Asia/Shanghai' }],
    ['+8:75', null],
    ['', null],
  ])('parseTimeZoneSpec(%j)', (value, expected) => {
    expect(parseTimeZoneSpec(value)).toEqual(expected);
  });
});

describe('node views', () => {
  const pkg = { sid: 7, ss_speed_limit: 20, other_speed_limit: 80 };

  it('fills every display field with its fallback', () => {
    expect(toNodeView(pkg, { id: 'n1', country: ' uk ', type: ' VMess', tls: ' ', network: 'ws ' }, {}, null, NODE_FALLBACK_TEXTS)).toEqual({
      id: 'n1',
      name: 'Unnamed node',
      tag: 'No tag',
      countryCode: 'GB',
      nodeTypeLabel: 'VM',
      tls: null,
      network: 'ws',
      encryption: null,
      rateText: '1x',
      rateSource: 'traffic',
      dynamicRateRules: [],
      speedLimit: 80,
    });
    expect(toNodeView(pkg, { id: 'n2', type: 'wireguard' }, {}, null, NODE_FALLBACK_TEXTS)?.nodeTypeLabel).toBeNull();
    expect(toNodeView(pkg, { id: '' }, {}, null, NODE_FALLBACK_TEXTS)).toBeNull();
    expect(toNodeView(pkg, { id: 5 }, {}, null, NODE_FALLBACK_TEXTS)).toBeNull();
  });

  it.each([
    ['the smaller of node and package limit', { speed_limit: 50, type: 'vmess' }, { other_speed_limit: 20 }, 20],
    ['shadowsocks with a trailing blank', { type: 'Shadowsocks ' }, { ss_speed_limit: 10, other_speed_limit: 99 }, 10],
    ['only the node limit', { speed_limit: '30' }, {}, 30],
    ['negative limits are absent', { speed_limit: -1 }, { other_speed_limit: -5 }, null],
    ['zero is a limit', { speed_limit: 0 }, { other_speed_limit: 40 }, 0],
  ])('speed limit: %s', (_name, node, limits, expected) => {
    expect(resolveSpeedLimit(node, limits)).toBe(expected);
  });

  it('keeps the first record of an id unless a later one brings more', () => {
    const cases = { '1': { name: 'Dyn', rule: { all: 2 } } };
    const views = buildNodeViews(
      [
        { node: [{ id: 'a', name: 'A1' }, { id: 'b', name: 'B1', speed_limit: 5 }, 'junk', { name: 'no id' }] },
        { node: 'not a list' },
        { node: [{ id: 'b', name: 'B2', speed_limit: 9 }, { id: 'a', name: 'A2', dynamic_rate_case: 1 }, { id: 'c' }] },
      ],
      cases,
    );
    expect(views.map((v) => [v.id, v.name, v.rateSource])).toEqual([
      ['a', 'A2', 'dynamic'],
      ['b', 'B1', 'traffic'],
      ['c', 'Unnamed node', 'traffic'],
    ]);
  });

  it('resolves the package and node of a stored selection', () => {
    const packages = [{ sid: '11' }, { sid: 12 }, null];
    expect(findPackageIndex(packages, 12)).toBe(1);
    expect(findPackageIndex(packages, 11)).toBe(0);
    expect(findPackageIndex(packages, 99)).toBe(0);
    expect(findPackageIndex(packages, null)).toBe(0);
    const nodes = buildNodeViews([{ node: [{ id: 'x' }, { id: 'y' }] }]);
    expect(pickNode(nodes, 'y')?.id).toBe('y');
    expect(pickNode(nodes, 'gone')?.id).toBe('x');
    expect(pickNode([], 'y')).toBeNull();
  });
});

describe('number reading', () => {
  it.each([
    [12, 12],
    [' 12.5 ', 12.5],
    ['-1e3', -1000],
    ['', null],
    ['  ', null],
    ['12abc', null],
    ['0x10', null],
    [Number.POSITIVE_INFINITY, null],
    [true, null],
    [null, null],
  ])('toFiniteNumber(%j) = %j', (value, expected) => {
    expect(toFiniteNumber(value)).toBe(expected);
  });
});
