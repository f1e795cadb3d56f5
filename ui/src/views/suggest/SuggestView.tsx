// The suggestion list at the caret: shows what the expander sends and nothing else. It never
// takes the focus; the expander moves the selection and picks from the keys it watches.
import { useState } from 'preact/hooks';
import { events } from '../../bridge';
import { useEvent } from '../../kit/useEvent';
import type { SuggestItems } from '../../lib/types';

export function SuggestView() {
  const [view, setView] = useState<SuggestItems | null>(null);
  useEvent(events.suggest, (payload) => setView(payload));
  if (!view || !Array.isArray(view.items) || view.items.length === 0) return null;
  return (
    <div class="suggest-card">
      <ul role="listbox" aria-label="Suggestions">
        {view.items.map((item, i) => (
          <li
            key={`${i}${item.label}`}
            role="option"
            aria-selected={i === view.sel}
            class={i === view.sel ? 'suggest-row selected' : 'suggest-row'}
          >
            <b class="mono">{item.label}</b>
            <span class="suggest-detail">{item.detail}</span>
          </li>
        ))}
      </ul>
      <footer class="suggest-foot">
        <span class="kbd">↵</span> pick <span class="kbd">esc</span> close
      </footer>
    </div>
  );
}
