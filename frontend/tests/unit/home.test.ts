import { describe, expect, it } from 'vitest';
import { buildChartPath, chartPaths } from '../../src/screens/home/chart';
import { formatBitRate, formatByteAmount, formatDuration } from '../../src/screens/home/format';
import { appendTrafficSample, toTrafficReading, trafficSampleBetween, type TrafficSample } from '../../src/state/traffic';

describe('chart path', () => {
  it.each([
    ['no rates', [], 10, ''],
    ['one point on the right edge', [5], 10, 'M 320.00 42.00'],
    ['0 and half the scale', [0, 5], 10, 'M 310.86 76.00 L 320.00 42.00'],
    ['clamped above the scale and below zero', [20, -3], 10, 'M 310.86 8.00 L 320.00 76.00'],
    ['a non-positive scale draws the floor', [4], 0, 'M 320.00 76.00'],
  ])('%s', (_name, rates, scale, expected) => {
    expect(buildChartPath(rates, scale)).toBe(expected);
  });

  it('36 samples span the width; older ones are not drawn', () => {
    const rates = Array.from({ length: 40 }, (_, i) => i);
    const samples: TrafficSample[] = rates.map((r, i) => ({ uploadRateBytes: 0, downloadRateBytes: r, ts: i }));
    const { download, upload } = chartPaths(samples);
    expect(download.startsWith('M 0.00 ')).toBe(true);
    expect(download.split(' L ')).toHaveLength(36);
    expect(download.endsWith('L 320.00 8.00')).toBe(true);
    // One scale for both lines: all-zero upload lies on the floor.
    expect(upload.split(' L ').every((point) => point.endsWith(' 76.00'))).toBe(true);
  });

  it('all-zero rates use a scale of 1 and lie on the bottom inset', () => {
    const samples = [0, 0].map((_, i) => ({ uploadRateBytes: 0, downloadRateBytes: 0, ts: i }));
    expect(chartPaths(samples)).toEqual({ upload: 'M 310.86 76.00 L 320.00 76.00', download: 'M 310.86 76.00 L 320.00 76.00' });
  });
});

describe('formatters', () => {
  it.each([
    [0, '0', 'B'],
    [-5, '0', 'B'],
    [Number.NaN, '0', 'B'],
    [1023, '1023', 'B'],
    [1024, '1.00', 'KB'],
    [15_360, '15.0', 'KB'],
    [1_536_000, '1.46', 'MB'],
    [150 * 1024 ** 3, '150', 'GB'],
    [5000 * 1024 ** 4, '5000', 'TB'],
  ])('formatByteAmount(%d) = %s %s', (bytes, value, unit) => {
    expect(formatByteAmount(bytes)).toEqual({ value, unit });
  });

  it.each([
    [0, '0', 'Mbps'],
    [0.4, '0', 'Mbps'],
    [Number.POSITIVE_INFINITY, '0', 'Mbps'],
    [125_000, '1', 'Mbps'],
    [1_362_500, '10.9', 'Mbps'],
    [124_000_000, '992', 'Mbps'],
    [125_000_000, '1', 'Gbps'],
    [200_000_000, '1.6', 'Gbps'],
  ])('formatBitRate(%d) = %s %s', (rate, value, unit) => {
    expect(formatBitRate(rate)).toEqual({ value, unit });
  });

  it.each([
    [0, '00:00:00'],
    [-3, '00:00:00'],
    [59.9, '00:00:59'],
    [3725, '01:02:05'],
    [360_000, '100:00:00'],
  ])('formatDuration(%d) = %s', (seconds, expected) => {
    expect(formatDuration(seconds)).toBe(expected);
  });
});

describe('traffic samples', () => {
  const reading = (up: number, down: number, ts: number) => ({ uploadTotalBytes: up, downloadTotalBytes: down, ts });

  it.each([
    ['no earlier reading', null, reading(10, 10, 2000), null],
    ['the same time', reading(0, 0, 2000), reading(10, 10, 2000), null],
    ['an earlier time', reading(0, 0, 3000), reading(10, 10, 2000), null],
    ['two seconds', reading(0, 0, 1000), reading(4000, 8000, 3000), { uploadRateBytes: 2000, downloadRateBytes: 4000, ts: 3000 }],
    ['400 ms counts as a second', reading(0, 0, 1000), reading(500, 900, 1400), { uploadRateBytes: 500, downloadRateBytes: 900, ts: 1400 }],
    ['falling totals give 0', reading(9000, 9000, 1000), reading(100, 9500, 2000), { uploadRateBytes: 0, downloadRateBytes: 500, ts: 2000 }],
  ])('%s', (_name, previous, next, expected) => {
    expect(trafficSampleBetween(previous, next)).toEqual(expected);
  });

  it.each([
    ['a full reply', { uploadTotalBytes: 5, downloadTotalBytes: 7, ts: 99 }, reading(5, 7, 99)],
    ['missing and negative totals, ts 0', { uploadTotalBytes: -4, ts: 0 }, reading(0, 0, 1234)],
    ['numeric text is not a number here', { uploadTotalBytes: '5', downloadTotalBytes: 1, ts: '9' }, reading(0, 1, 1234)],
    ['no data', null, reading(0, 0, 1234)],
  ])('reading from %s', (_name, data, expected) => {
    expect(toTrafficReading(data, 1234)).toEqual(expected);
  });

  it('keeps the newest 36 samples', () => {
    let samples: TrafficSample[] = [];
    for (let i = 1; i <= 37; i += 1) samples = appendTrafficSample(samples, { uploadRateBytes: i, downloadRateBytes: i, ts: i });
    expect(samples).toHaveLength(36);
    expect(samples[0]?.ts).toBe(2);
    expect(samples[35]?.ts).toBe(37);
  });
});
