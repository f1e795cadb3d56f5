// The strip at the top of the main column while a scan runs.
import type { ScanProgress } from '../lib/types';
import { stripText } from './texts';

export function ScanStrip({ progress }: { progress: ScanProgress | null }) {
  const t = stripText(progress);
  return (
    <div class="scan-strip" role="status">
      <div class="scan-strip-text">
        <strong>{t.title}</strong>
        {t.detail ? <span class="mono dim">{t.detail}</span> : null}
      </div>
      <div class={t.measuring ? 'meter mint busy' : 'meter mint'}>
        <div class="meter-fill" style={{ width: `${t.fill}%` }} />
      </div>
    </div>
  );
}
