// The menu-bar panel: how full the disk is, what can go, the dev servers with their ports,
// leftovers to stop, projects only on this computer and the most used snippets to copy. It never
// changes anything itself: it copies, opens a port, or opens the main window on a room.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api, events } from '../../bridge';
import { Icon } from '../../kit';
import { useEvent } from '../../kit/useEvent';
import { keptFolders } from '../../lib/selectors';
import type { Disk, Process, ScanReport, Settings, Snippet } from '../../lib/types';
import {
  chipText,
  COPIED_MS,
  diskView,
  FOOT,
  freeButton,
  leftovers,
  leftoverText,
  NOTHING_BIG,
  onlyHereCount,
  onlyHereText,
  portRows,
  SCAN_FIRST,
  scannedText,
  topSnippets,
  uncheckedCaches,
} from './panel';

interface PanelData {
  report: ScanReport | null | undefined; // undefined until the first answer
  checked: boolean; // the report's caches say whether their tools can clear them now
  disk: Disk | null;
  processes: Process[];
  settings: Settings | null | undefined; // undefined until the first answer
  protectedPaths: string[] | undefined; // undefined until the first answer
  snippets: Snippet[];
}

const open = (room: string) => void api.openRoom(room).catch(() => {});

export function MenubarView() {
  const [data, setData] = useState<PanelData>({
    report: undefined,
    checked: false,
    disk: null,
    processes: [],
    settings: undefined,
    protectedPaths: undefined,
    snippets: [],
  });
  const [copied, setCopied] = useState<string | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout>>();

  // The six reads go together; a failed one keeps what was shown. The report comes twice: as
  // saved, at once, then with its caches checked, which asks their tools and may take seconds.
  const load = () => {
    const keep = <K extends keyof PanelData>(key: K) => (value: PanelData[K]) => setData((d) => ({ ...d, [key]: value }));
    let checked = false;
    api.savedReport().then((report) => {
      // The same scan, already checked, stays as it is shown.
      if (checked) return;
      setData((d) => (d.checked && d.report?.scanned_at === report?.scanned_at ? d : { ...d, report, checked: false }));
    }, () => {});
    api.report().then((report) => {
      checked = true;
      setData((d) => ({ ...d, report, checked: true }));
    }, () => {});
    api.disk().then(keep('disk'), () => {});
    api.running().then(keep('processes'), () => {});
    // Settings that can't be read count as the defaults; a protected list that can't be read
    // leaves the panel offering no clean at all, as a clean would refuse to run.
    api.settings().then(keep('settings'), () => setData((d) => (d.settings === undefined ? { ...d, settings: null } : d)));
    api.protectedList().then(keep('protectedPaths'), () => {});
    api.snippets().then((l) => keep('snippets')(l.snippets), () => {});
  };

  useEffect(() => {
    load();
    const seen = () => {
      if (document.visibilityState === 'visible') load();
    };
    document.addEventListener('visibilitychange', seen);
    return () => document.removeEventListener('visibilitychange', seen);
  }, []);
  useEvent(events.scanDone, load);

  const copy = async (s: Snippet) => {
    try {
      await navigator.clipboard.writeText(s.text);
    } catch {
      return;
    }
    setCopied(s.trigger);
    clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(null), COPIED_MS);
    api.snippetUsed(s.trigger).then(
      (l) => setData((d) => ({ ...d, snippets: l.snippets })),
      () => {},
    );
  };

  const { report, checked, disk, processes, settings, protectedPaths, snippets } = data;
  const prefix = typeof settings?.snippet_prefix === 'string' && settings.snippet_prefix ? settings.snippet_prefix : ';';
  const ports = portRows(processes);
  const left = leftovers(processes);
  const onlyHere = onlyHereCount(report ?? null);
  const top = topSnippets(snippets);
  // Nothing is shown before what it depends on has answered: the meter's mark rests on the
  // settings, what can go on the protected list and the settings' excluded folders.
  const meter = disk && settings !== undefined ? diskView(disk, settings) : null;
  const kept = protectedPaths !== undefined && settings !== undefined ? keptFolders(protectedPaths, settings) : null;
  const free = report && kept ? freeButton(checked ? report : uncheckedCaches(report), kept) : null;

  return (
    <div class="panel-card menubar">
      <header class="mb-head">
        <div class="wordmark mb-wordmark">
          <span class="dust">Dust</span>
          <span class="pail">Pail</span>
        </div>
        <span class="mono dim mb-scanned">{report === undefined ? '' : scannedText(report)}</span>
      </header>

      {meter ? (
        <section class="disk-card">
          <div class="mb-disk-line">
            <span class="mb-big">
              <span class="percent">{meter.percent}</span>% full
            </span>
            <span>{meter.free}</span>
          </div>
          <div
            class={meter.full ? 'meter full' : 'meter'}
            role="meter"
            aria-label="Disk used"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={meter.percent}
          >
            <div class="meter-fill" style={{ width: `${meter.fill}%` }} />
            <div class="meter-mark" style={{ left: `${meter.alert}%` }} />
          </div>
          {report === undefined ? null : report ? (
            kept === null ? null : free ? (
              <button type="button" class="btn mb-free" onClick={() => open('today')}>
                {free}
              </button>
            ) : (
              <p class="mb-calm">{NOTHING_BIG}</p>
            )
          ) : (
            <button type="button" class="btn primary mb-free" onClick={() => open('today')}>
              {SCAN_FIRST}
            </button>
          )}
        </section>
      ) : null}

      {ports.length > 0 || left.length > 0 ? (
        <section class="mb-section mb-ports">
          <h3>Ports</h3>
          {ports.map((p) => (
            <button
              type="button"
              key={p.pid}
              class="mb-row"
              title={`Open localhost:${p.ports[0]}`}
              onClick={() => void api.openPort(p.ports[0]).catch(() => {})}
            >
              <b class="mono">:{p.ports[0]}</b>
              <span class="mb-name">{p.project_name ?? p.name}</span>
              <span class="mb-go">open ↗</span>
            </button>
          ))}
          {left.length > 0 ? (
            <button type="button" class="mb-row mb-leftovers" onClick={() => open('running')}>
              <b class="mono">+{left.length}</b>
              <span class="mb-name">{leftoverText(left.length)}</span>
              <span class="mb-go">review</span>
            </button>
          ) : null}
        </section>
      ) : null}

      {onlyHere > 0 ? (
        <button type="button" class="mb-row mb-warn" onClick={() => open('projects:risk')}>
          <Icon name="alert" size={16} />
          <span>
            <b>{onlyHereText(onlyHere)}</b> Back them up.
          </span>
        </button>
      ) : null}

      {top.length > 0 ? (
        <section class="mb-section mb-snippets">
          <h3>
            Snippets
            <button type="button" class="link-btn mb-all" onClick={() => open('snippets')}>
              All
            </button>
          </h3>
          <div class="mb-chips">
            {top.map((s) => (
              <button type="button" key={s.trigger} class="chip mb-chip" title={s.text} onClick={() => void copy(s)}>
                {chipText(s, prefix, copied)}
              </button>
            ))}
          </div>
        </section>
      ) : null}

      <footer class="mb-foot">
        <img src="/quill/head.svg" alt="" width={28} height={28} />
        <span>{FOOT}</span>
        <button type="button" class="link-btn" onClick={() => open('today')}>
          Open DustPail
        </button>
      </footer>
    </div>
  );
}
