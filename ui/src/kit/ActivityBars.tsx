import { countText } from '../lib/format';
import { activityBars } from './bars';

export function ActivityBars({ weekly }: { weekly: readonly number[] }) {
  const bars = activityBars(weekly);
  return (
    <div class="activity">
      <div class="bars" role="img" aria-label={bars.label}>
        {bars.shown.map((n, i) => (
          <div
            key={i}
            class={n > 0 ? 'bar' : 'bar empty'}
            style={{ height: `${bars.heights[i]}%` }}
            title={countText(n, 'commit')}
          />
        ))}
      </div>
      <div class="bars-caption">{bars.caption}</div>
    </div>
  );
}
