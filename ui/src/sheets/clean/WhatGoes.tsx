// The what-goes panel: a set of rebuildable folders grouped by kind, with a bar, how each
// comes back, how much effort that takes and what is never touched.
import { useState } from 'preact/hooks';
import { countText, folderSize, sizeText } from '../../lib/format';
import type { PreviewFolder } from '../../lib/types';
import { kindOf } from './kinds';
import {
  barLabel,
  barParts,
  effortOf,
  groupComesBack,
  groupFolders,
  neverTouched,
  startsOpen,
  type Group,
} from './groups';

export interface WhatGoesProps {
  folders: readonly PreviewFolder[];
  unsaved?: number;
  kept?: readonly string[];
  compact?: boolean;
  hideNeverTouched?: boolean;
}

function GroupRow({ group, open, onToggle }: { group: Group; open: boolean; onToggle: () => void }) {
  const kind = kindOf(group.kind);
  const back = groupComesBack(group);
  return (
    <li class="wg-group">
      <button type="button" class="wg-row" aria-expanded={open} onClick={onToggle}>
        <span class="wg-dot" style={{ background: kind.color }} />
        <span class="wg-what">
          <b>{kind.title}</b>
          <span class="wg-back">
            Comes back: {back.mono ? <code>{back.text}</code> : back.text}
          </span>
        </span>
        <span class="wg-right">
          <span class="wg-size num">{sizeText(group.bytes)}</span>
          <span class="wg-count dim">
            {countText(group.folders.length, 'folder')} {open ? '▴' : '▾'}
          </span>
        </span>
      </button>
      {open ? (
        <div class="wg-folders">
          <p class="dim">{kind.what}</p>
          <ul>
            {group.folders.map((f, i) => (
              <li key={i}>
                <span class="mono selectable">{f.label}</span>
                <span class="num">{folderSize(f.bytes)}</span>
              </li>
            ))}
          </ul>
        </div>
      ) : null}
    </li>
  );
}

export function WhatGoes({ folders, unsaved = 0, kept = [], compact = false, hideNeverTouched = false }: WhatGoesProps) {
  const groups = groupFolders(folders);
  const [open, setOpen] = useState<ReadonlySet<string>>(() =>
    startsOpen(groups, compact) ? new Set([groups[0].kind]) : new Set(),
  );
  if (groups.length === 0) return null;
  const total = groups.reduce((a, g) => a + g.bytes, 0);
  const effort = effortOf(groups);
  const toggle = (kind: string) =>
    setOpen((s) => {
      const next = new Set(s);
      if (next.has(kind)) next.delete(kind);
      else next.add(kind);
      return next;
    });
  return (
    <div class={compact ? 'what-goes compact' : 'what-goes'}>
      <div class="wg-bar" role="img" aria-label={barLabel(groups)}>
        {barParts(groups).map((p) => (
          <span key={p.kind} style={{ flexGrow: p.weight, background: p.color }} />
        ))}
      </div>
      <div class="wg-head">
        <b>What goes</b> <span class="num">{sizeText(total)}</span>
      </div>
      <ul class="wg-groups">
        {groups.map((g) => (
          <GroupRow key={g.kind} group={g} open={open.has(g.kind)} onToggle={() => toggle(g.kind)} />
        ))}
      </ul>
      <p class={`wg-effort effort-${effort.level}`}>
        <b>{effort.lead}</b> {effort.line}
      </p>
      {hideNeverTouched ? null : (
        <div class="wg-never">
          <b>Never touched</b>
          <ul>
            {neverTouched(kept, unsaved).map((item) => (
              <li key={item.text} class={item.warn ? 'warn' : undefined}>
                {item.text}
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}
