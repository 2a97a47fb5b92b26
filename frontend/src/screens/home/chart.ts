// The runtime card's rate chart, drawn as plain SVG paths.
import type { TrafficSample } from '../../state/traffic';

export const CHART_WIDTH = 320;
export const CHART_HEIGHT = 84;
export const CHART_VERTICAL_INSET = 8;
export const CHART_SAMPLE_COUNT = 36;

const STEP = CHART_WIDTH / (CHART_SAMPLE_COUNT - 1);
const PLOT_HEIGHT = CHART_HEIGHT - 2 * CHART_VERTICAL_INSET;

// One scale for both lines, at least one byte per second.
export function chartScale(samples: readonly TrafficSample[]): number {
  let scale = 1;
  for (const s of samples) scale = Math.max(scale, s.uploadRateBytes, s.downloadRateBytes);
  return scale;
}

// The newest point sits on the right edge; a full set spans the width.
export function buildChartPath(rates: readonly number[], scale: number): string {
  if (rates.length === 0) return '';
  const firstX = CHART_WIDTH - (rates.length - 1) * STEP;
  return rates
    .map((rate, i) => {
      const x = firstX + i * STEP;
      const ratio = scale > 0 ? Math.min(1, Math.max(0, rate / scale)) : 0;
      const y = CHART_VERTICAL_INSET + (1 - ratio) * PLOT_HEIGHT;
      return `${i === 0 ? 'M' : 'L'} ${x.toFixed(2)} ${y.toFixed(2)}`;
    })
    .join(' ');
}

export function chartPaths(samples: readonly TrafficSample[]): { upload: string; download: string } {
  const shown = samples.slice(-CHART_SAMPLE_COUNT);
  const scale = chartScale(shown);
  return {
    upload: buildChartPath(
      shown.map((s) => s.uploadRateBytes),
      scale,
    ),
    download: buildChartPath(
      shown.map((s) => s.downloadRateBytes),
      scale,
    ),
  };
}
