// The traffic card of Home: the session clock, the two rates, the totals and
// the trend chart of the last 24 samples. Figures stay left to right in
// right-to-left languages.
import { useEffect, useState } from 'preact/hooks';
import { useTexts } from '../i18n/useTexts';
import { useStore } from '../scenes/useStore';
import { appStore } from '../store/appState';
import {
  CHART_SAMPLES,
  chartLabels,
  chartScale,
  formatBytes,
  formatRate,
  sessionClock,
  shownRates,
  trafficChartStore,
  trafficUnavailableStore,
  watchTraffic,
  type ChartSample,
} from '../flows/traffic';
import './traffic.css';

const WIDTH = 480;
const HEIGHT = 120;

function line(samples: readonly ChartSample[], pick: (sample: ChartSample) => number, scale: number): string {
  const step = WIDTH / (CHART_SAMPLES - 1);
  const offset = CHART_SAMPLES - samples.length;
  return samples
    .map((sample, i) => `${((offset + i) * step).toFixed(1)},${(HEIGHT - (Math.min(pick(sample), scale) / scale) * HEIGHT).toFixed(1)}`)
    .join(' ');
}

export function HomeTraffic() {
  const t = useTexts();
  const traffic = useStore(appStore, (s) => s.traffic);
  const phase = useStore(appStore, (s) => s.runtimeUiPhase);
  const startedAt = useStore(appStore, (s) => s.connectionStartedAt);
  const samples = useStore(trafficChartStore, (s) => s.samples);
  const failed = useStore(trafficUnavailableStore, (s) => s.unavailable);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => watchTraffic(), []);
  useEffect(() => {
    const clock = setInterval(() => setNow(Date.now()), 1_000);
    return () => clearInterval(clock);
  }, []);
  const rates = shownRates(traffic);
  const scale = chartScale(Math.max(0, ...samples.map((s) => Math.max(s.down, s.up))));
  // Unknown rates show "--"; the sentence only when a reading said why, not
  // while a new connection waits for its first measured window.
  const unavailable = phase === 'connected' && traffic.rateState === 'unknown' && failed;
  return (
    <section class="card traffic-card" data-rate-state={traffic.rateState}>
      <div class="traffic-clock">
        <span class="muted">{t('home.connectionTime')}</span>
        <strong data-field="session-clock">
          <bdi dir="ltr">{sessionClock(phase, startedAt, now)}</bdi>
        </strong>
      </div>
      <dl class="traffic-figures">
        <div>
          <dt>{t('home.downloadSpeed')}</dt>
          <dd data-field="down-rate"><bdi dir="ltr">{formatRate(rates.down)}</bdi></dd>
        </div>
        <div>
          <dt>{t('home.uploadSpeed')}</dt>
          <dd data-field="up-rate"><bdi dir="ltr">{formatRate(rates.up)}</bdi></dd>
        </div>
        <div>
          <dt>{t('home.downloadTotal')}</dt>
          <dd data-field="down-total"><bdi dir="ltr">{formatBytes(traffic.downTotal)}</bdi></dd>
        </div>
        <div>
          <dt>{t('home.uploadTotal')}</dt>
          <dd data-field="up-total"><bdi dir="ltr">{formatBytes(traffic.upTotal)}</bdi></dd>
        </div>
      </dl>
      {unavailable && <p class="muted traffic-unavailable">{t('home.trafficUnavailable')}</p>}
      <figure class="traffic-chart">
        <figcaption class="muted">{t('home.trafficTrend')}</figcaption>
        <div class="traffic-plot">
          <ol class="traffic-axis">
            {chartLabels(scale).map((label, i) => (
              <li key={i}>
                <bdi dir="ltr">{label}</bdi>
              </li>
            ))}
          </ol>
          <svg viewBox={`0 0 ${WIDTH} ${HEIGHT}`} preserveAspectRatio="none" role="img" aria-label={t('home.trafficTrend')}>
            <polyline class="traffic-line-down" points={line(samples, (s) => s.down, scale)} />
            <polyline class="traffic-line-up" points={line(samples, (s) => s.up, scale)} />
          </svg>
        </div>
      </figure>
    </section>
  );
}
