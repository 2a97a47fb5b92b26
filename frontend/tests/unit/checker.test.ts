import { describe, expect, it } from 'vitest';
import { probeService, unwrapReply } from '../../src/screens/checker/engine';
import {
  checkerLevel,
  expandIpv6,
  groupByExitIp,
  joinIspAndOrganization,
  normalizeIpInfo,
  padProbes,
  parseReachabilityRows,
  parseSplitRows,
  parseSrflxAddress,
  parseStunList,
  pickMajority,
  reachabilityStats,
  runInBatches,
  safeHttpUrl,
  withNonceToken,
  withProbeToken,
  type ProbeSample,
  type SplitRow,
} from '../../src/screens/checker/model';

const ok = (ms: number): ProbeSample => ({ duration: ms, level: checkerLevel(ms) });
const failed: ProbeSample = { duration: null, level: 'high' };

describe('reachabilityStats', () => {
  it.each<[string, ProbeSample[], object]>([
    ['no samples', [], { successRatePercent: null, successRateLevel: 'unknown', stabilityState: 'unknown' }],
    ['placeholders only', padProbes([]), { attemptCount: 0, successRatePercent: null, stabilityState: 'unknown' }],
    ['two samples are too few for stability', [ok(100), ok(900)], { successRatePercent: 100, stabilityState: 'unknown' }],
    ['ten of 100 ms', Array(10).fill(ok(100)), { successRatePercent: 100, successRateLevel: 'good', stabilityState: 'stable' }],
    [
      'nine of 100 ms and a failure',
      [...Array(9).fill(ok(100)), failed],
      { successRatePercent: 90, successRateLevel: 'good', stabilityState: 'stable', stabilityLevel: 'good' },
    ],
    [
      'eight of 100 ms and two failures',
      [...Array(8).fill(ok(100)), failed, failed],
      { successRatePercent: 80, successRateLevel: 'warn', stabilityState: 'fair', stabilityLevel: 'warn' },
    ],
    ['100, 300, 100: variation about 0.57', [ok(100), ok(300), ok(100)], { stabilityState: 'fair' }],
    ['100, 300, 100, 300: variation 0.5', [ok(100), ok(300), ok(100), ok(300)], { stabilityState: 'fair' }],
    ['variation 0.6 or more', [ok(100), ok(100), ok(1000)], { stabilityState: 'unstable', stabilityLevel: 'high' }],
    ['all failed', Array(10).fill(failed), { successRatePercent: 0, successRateLevel: 'high', stabilityState: 'unstable' }],
    [
      'failure rate 0.5',
      [...Array(5).fill(ok(100)), ...Array(5).fill(failed)],
      { successRatePercent: 50, successRateLevel: 'high', stabilityState: 'unstable' },
    ],
    [
      'a 0 ms probe is an attempt, not a success',
      [ok(0), ok(100), ok(100), ok(100)],
      { attemptCount: 4, successCount: 3, successRatePercent: 75, stabilityState: 'fair' },
    ],
  ])('%s', (_name, samples, expected) => {
    expect(reachabilityStats(samples)).toMatchObject(expected);
  });
});

describe('probeService', () => {
  const script = (plan: Array<number | 'fail'>) => {
    let index = 0;
    return () => {
      const step = plan[index++];
      return step === 'fail' || step === undefined ? Promise.reject(new Error('x')) : Promise.resolve(step);
    };
  };

  it.each<[string, Array<number | 'fail'>, number]>([
    ['ten of 100 ms', Array(10).fill(100), 100],
    ['a failure costs 8000 ms', [...Array(9).fill(100), 'fail'], 890],
    ['two failures', [...Array(8).fill(100), 'fail', 'fail'], 1680],
    ['durations are rounded, halves up', [...Array(9).fill(100), 100.5], 100],
    ['a 0 ms probe enters the average as 0', [0, ...Array(9).fill(100)], 90],
  ])('%s', async (_name, plan, average) => {
    const samples: ProbeSample[] = [];
    await expect(probeService(script(plan), (s) => samples.push(s))).resolves.toBe(average);
    expect(samples).toHaveLength(10);
  });

  it('reports each sample as it arrives and fails when no probe returned', async () => {
    const samples: ProbeSample[] = [];
    await expect(probeService(script([]), (s) => samples.push(s))).rejects.toThrow();
    expect(samples).toEqual(Array(10).fill(failed));
    const rounded: ProbeSample[] = [];
    await probeService(script([2499.5, 0, 1299.4]), (s) => rounded.push(s));
    expect(rounded.slice(0, 3)).toEqual([
      { duration: 2500, level: 'high' },
      { duration: 0, level: 'unknown' },
      { duration: 1299, level: 'good' },
    ]);
  });

  it('asks no further probe once the run is over', async () => {
    let asked = 0;
    let current = true;
    const probe = () => {
      asked += 1;
      if (asked === 3) current = false;
      return Promise.resolve(100);
    };
    await expect(probeService(probe, () => undefined, () => current)).rejects.toThrow();
    expect(asked).toBe(3);
  });
});

describe('address texts', () => {
  it.each([
    ['2001:DB8::1', '2001:db8:0:0:0:0:0:1'],
    [' 2001:0db8:0000:0000:0000:0000:0000:0001 ', '2001:db8:0:0:0:0:0:1'],
    ['::1', '0:0:0:0:0:0:0:1'],
    ['::', '0:0:0:0:0:0:0:0'],
    ['1:2:3:4:5:6:7::8', '1:2:3:4:5:6:7::8'],
    ['1:2:3:4:5:6:7', '1:2:3:4:5:6:7'],
    ['1::2::3', '1::2::3'],
    ['12345::1', '12345::1'],
    ['203.0.113.7', '203.0.113.7'],
  ])('expandIpv6(%j) = %j', (input, expected) => {
    expect(expandIpv6(input)).toBe(expected);
  });

  it.each([
    ['candidate:1 1 udp 1686052607 203.0.113.7 50000 typ srflx raddr 10.0.0.2 rport 50000', '203.0.113.7'],
    ['candidate:1 1 udp 1686052607 2001:db8::5 50000 typ srflx raddr :: rport 0', '2001:db8::5'],
    ['candidate:1 1 udp 2122260223 10.0.0.2 50000 typ host generation 0', ''],
    ['candidate:1 1 udp 1 abc.local 50000 typ srflx raddr 0', ''],
    ['candidate:1 1 udp 1 203.0.113.7 typ srflx', ''],
  ])('parseSrflxAddress(%j) = %j', (input, expected) => {
    expect(parseSrflxAddress(input)).toBe(expected);
  });

  it.each<[string[], string]>([
    [['203.0.113.7', '203.0.113.7', '198.51.100.2', '203.0.113.7'], '203.0.113.7'],
    [['203.0.113.7', '198.51.100.2'], ''],
    [['a', 'a', 'b', 'b'], ''],
    [['a'], 'a'],
    [[], ''],
    // One address written in different ways counts as one.
    [['2001:db8::5', '2001:DB8::5', '2001:db8:0:0:0:0:0:5'], '2001:db8::5'],
    [['2001:DB8:0::5', '2001:0db8:0000:0000:0000:0000:0000:0005', '2001:db8::6'], '2001:DB8:0::5'],
    [['2001:db8::5', '2001:db8::6'], ''],
  ])('pickMajority(%j) = %j', (values, expected) => {
    expect(pickMajority(values)).toBe(expected);
  });

  it.each([
    ['Example Net', 'EXAMPLE NET', 'Example Net'],
    ['Example Net', 'Example Holding', 'Example Net - Example Holding'],
    [' Example Net ', '', 'Example Net'],
    [null, ' Example Holding ', 'Example Holding'],
    [undefined, undefined, ''],
  ])('joinIspAndOrganization(%j, %j) = %j', (isp, org, expected) => {
    expect(joinIspAndOrganization(isp, org)).toBe(expected);
  });

  it('normalizeIpInfo takes the organization when there is no isp, and empties the rest', () => {
    expect(normalizeIpInfo({ isp: null, organization: 'Org', asn: 'AS1', countryCode: 'DE', region: null })).toEqual({
      asn: 'AS1',
      isp: 'Org',
      asnOrganization: '',
      country: '',
      countryCode: 'DE',
      region: '',
    });
    expect(normalizeIpInfo('nope').isp).toBe('');
  });
});

describe('configuration entries', () => {
  it('drops STUN entries that are not non-blank texts and trims the rest', () => {
    expect(parseStunList([' stun:a.test:3478 ', '', '  ', 7, null, 'stun:b.test'])).toEqual([
      'stun:a.test:3478',
      'stun:b.test',
    ]);
    expect(parseStunList({ urls: [] })).toEqual([]);
  });

  it('gives one row per entry with trimmed texts and fallbacks, and none for a non-list', () => {
    const rows = parseReachabilityRows([{ name: ' Site ', logo: ' https://l.test/a.png ', test_url: ' https://s.test/ ' }, {}, 'x']);
    expect(rows?.map((r) => [r.id, r.name, r.logo, r.testUrl, r.status])).toEqual([
      ['reachable:0', 'Site', 'https://l.test/a.png', 'https://s.test/', 'loading'],
      ['reachable:1', '-', '', '', 'loading'],
      ['reachable:2', '-', '', '', 'loading'],
    ]);
    expect(parseReachabilityRows({})).toBeNull();
    expect(parseSplitRows([{ name: '  ', trace: ' https://t.test/trace ' }])?.[0]).toMatchObject({
      id: 'split:0',
      name: '-',
      trace: 'https://t.test/trace',
      logo: '',
    });
    expect(parseSplitRows('nope')).toBeNull();
  });

  it.each([
    ['https://l.test/a.png', 'https://l.test/a.png'],
    ['http://l.test/a.png', 'http://l.test/a.png'],
    ['javascript:alert(1)', null],
    ['data:image/png;base64,AAAA', null],
    ['//l.test/a.png', null],
    ['file:///etc/passwd', null],
    ['', null],
  ])('safeHttpUrl(%j) = %j', (input, expected) => {
    expect(safeHttpUrl(input)).toBe(expected);
  });
});

describe('request tokens', () => {
  it('appends the token with ? or & and makes every URL unique', () => {
    const a = withProbeToken('https://s.test/x');
    const b = withProbeToken('https://s.test/x');
    expect(a).toMatch(/^https:\/\/s\.test\/x\?_checker_probe=\d+_[0-9a-f-]{36}$/);
    expect(a).not.toBe(b);
    expect(withNonceToken('https://t.test/trace?a=1')).toMatch(/^https:\/\/t\.test\/trace\?a=1&_checker_nonce=\d+_/);
  });
});

describe('runInBatches', () => {
  it('runs groups one after another and stops starting groups when told', async () => {
    let active = 0;
    let peak = 0;
    const order: number[] = [];
    await runInBatches([1, 2, 3, 4, 5], 2, async (item) => {
      active += 1;
      peak = Math.max(peak, active);
      await new Promise((r) => setTimeout(r, 1));
      order.push(item);
      active -= 1;
    });
    expect(peak).toBe(2);
    expect(order.slice(0, 2).sort()).toEqual([1, 2]);
    expect(order.slice(4)).toEqual([5]);

    const started: number[] = [];
    await runInBatches([1, 2, 3, 4], 2, async (item) => void started.push(item), () => started.length < 2);
    expect(started).toEqual([1, 2]);
  });
});

describe('groupByExitIp', () => {
  const row = (id: number, over: Partial<SplitRow>): SplitRow => ({
    id: `split:${id}`,
    name: `S${id}`,
    trace: 't',
    logo: '',
    ip: '',
    isp: '',
    country: '',
    countryCode: '',
    ipStatus: 'loading',
    ispStatus: 'loading',
    countryStatus: 'loading',
    ...over,
  });

  it('groups rows by address in first-seen order; later rows fill only what is missing', () => {
    const groups = groupByExitIp([
      row(0, { ip: '203.0.113.9', ipStatus: 'ready', ispStatus: 'failed', countryStatus: 'failed' }),
      row(1, { ipStatus: 'failed', ispStatus: 'failed', countryStatus: 'failed' }),
      row(2, { ip: '198.51.100.4', isp: 'B Net', country: 'Germany', countryCode: 'DE', ispStatus: 'ready', countryStatus: 'ready' }),
      row(3, { ip: '203.0.113.9', isp: 'A Net', country: 'Japan', countryCode: 'JP', ispStatus: 'ready', countryStatus: 'ready' }),
      row(4, { ip: '203.0.113.9', isp: 'Other', country: 'France', countryCode: 'FR', ispStatus: 'ready', countryStatus: 'ready' }),
    ]);
    expect(groups.map((g) => [g.key, g.rows.map((r) => r.id)])).toEqual([
      ['ip:203.0.113.9', ['split:0', 'split:3', 'split:4']],
      ['ip:198.51.100.4', ['split:2']],
    ]);
    expect(groups[0]).toMatchObject({
      ip: '203.0.113.9',
      isp: 'A Net',
      country: 'Japan',
      countryCode: 'JP',
      ipStatus: 'ready',
      ispStatus: 'ready',
      countryStatus: 'ready',
    });
  });

  it('keeps the first row statuses while no row has a value', () => {
    const [group] = groupByExitIp([row(0, { ip: '203.0.113.9', ispStatus: 'loading', countryStatus: 'failed' })]);
    expect(group).toMatchObject({ ipStatus: 'ready', ispStatus: 'loading', countryStatus: 'failed' });
  });
});

describe('unwrapReply', () => {
  it('gives the data of an ok reply and fails with the error message otherwise', () => {
    expect(unwrapReply({ ok: true, data: [1], error: null })).toEqual([1]);
    expect(unwrapReply({ ok: true, data: null, error: null })).toBeNull();
    expect(() => unwrapReply({ ok: false, data: null, error: { code: 'X', message: 'boom' } })).toThrow('boom');
    expect(() => unwrapReply({ ok: false, data: null, error: null })).toThrow('IPC request failed');
    expect(() => unwrapReply(undefined)).toThrow('IPC request failed');
  });
});
