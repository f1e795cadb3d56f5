// The Today screen: how full the disk is and what can go (the safe plan), what
// needs the user now, and where they left off. It deletes nothing: every action
// opens another room or hands a plan to the shell.
import { api } from '../../bridge';
import { Icon, Room, RoomHead, editorLabel, readEditor, toastErrors, useCommand } from '../../kit';
import { countText, shortAge, sizeParts, sizeText, timeAgo } from '../../lib/format';
import {
  alsoBigCaches,
  backSoFar,
  canGoHeadline,
  canGoTotal,
  cleaningPlans,
  diskBreakdown,
  leftoverPids,
  onlyOnThisMac,
  processGroups,
  recentProjects,
  smallPlans,
  type Plan,
} from '../../lib/selectors';
import type { Disk, ReviewView, ScanReport } from '../../lib/types';
import type { RoomProps, ShellContext } from '../../shell/context';
import { useMinuteNow } from '../../shell/hooks';
import * as store from '../../shell/store';
import {
  diskBar,
  needsOf,
  percentFull,
  queueNames,
  scanIsOld,
  type Need,
} from './today';
import { MACHINE } from '../../lib/platform';

function DiskSection({ report, disk, canGo }: { report: ScanReport; disk: Disk; canGo: number }) {
  const bar = diskBar(disk, canGo);
  const pct = (bytes: number) => `${bar.total > 0 ? (bytes / bar.total) * 100 : 0}%`;
  const breakdown = diskBreakdown(report, disk)
    .map((s) => `${s.label}: ${sizeText(s.bytes)}`)
    .join('\n');
  return (
    <section class="disk" aria-label="Your disk">
      <div class="disk-bar">
        <div class="slice rest" style={{ width: pct(bar.rest) }} title={`Everything else: ${sizeText(bar.rest)}`} />
        <div class="slice can-go" style={{ width: pct(bar.canGo) }} title={`Can go: ${sizeText(bar.canGo)}`} />
        <div class="slice free-slice" style={{ width: pct(bar.free) }} title={`Free: ${sizeText(bar.free)}`} />
      </div>
      <div class="disk-legend" title={breakdown}>
        <span>
          <i class="swatch rest" />
          Everything else <b class="num">{sizeText(bar.rest)}</b>
        </span>
        <span>
          <i class="swatch can-go" />
          Can go <b class="num">{sizeText(bar.canGo)}</b>
        </span>
        <span class="disk-free">
          <b class="num">{sizeText(bar.free)}</b> free of <span class="num">{sizeText(bar.total)}</span>
        </span>
      </div>
    </section>
  );
}

// The band's headline counts only the plans of 250 MB or more; the disk bar counts the small ones
// when there is nothing bigger, so it never shows nothing can go while a clean would free something.
function Band({ shell, report, plans, small }: { shell: ShellContext; report: ScanReport; plans: Plan[]; small: Plan[] }) {
  const head = canGoHeadline(plans);
  const now = useMinuteNow();
  const disk = store.disk.value;
  const percent = percentFull(disk);
  const projects = report.summary?.projects ?? report.projects.length;
  return (
    <RoomHead
      band="night"
      class="today-band"
      titleClass="headline"
      quill="judge.png"
      title={percent === null ? `Here's your ${MACHINE}.` : `Your ${MACHINE} is ${percent}% full.`}
    >
      <p class="can-go-line">
        {head ? (
          <>
            <strong>
              {head.upTo ? 'Up to ' : ''}
              {sizeText(head.bytes)}
            </strong>{' '}
            can go without touching your code.
          </>
        ) : (
          'Nothing big to clean right now.'
        )}
      </p>
      {disk ? <DiskSection report={report} disk={disk} canGo={head?.bytes ?? canGoTotal(small)} /> : null}
      <p class="meta">
        Scanned {timeAgo(report.scanned_at, now)} · {countText(projects, 'project')}
        {scanIsOld(report.scanned_at, now, shell.scanning) ? (
          <>
            {' · '}
            <button type="button" class="link-btn" onClick={shell.startScan}>
              Scan again
            </button>
          </>
        ) : null}
      </p>
    </RoomHead>
  );
}

function Sticker({ plan, primary, onOpen }: { plan: Plan; primary: boolean; onOpen: () => void }) {
  const [number, unit] = sizeParts(plan.bytes);
  return (
    <div class="sticker" data-tint={plan.tint} data-plan={plan.id}>
      <Icon name={plan.icon} size={20} />
      <div class="sticker-text">
        <strong>{plan.title}</strong>
        <small>
          {plan.detail}
          {plan.id === 'sleeping' ? <span class="tag">optional</span> : null}
        </small>
      </div>
      <div class="sticker-size">
        {plan.upTo ? <small>up to </small> : null}
        <span class="num">{number}</span>
        <small> {unit}</small>
      </div>
      <button type="button" class={primary ? 'btn small primary' : 'btn small'} onClick={onOpen}>
        {plan.action}
      </button>
    </div>
  );
}

interface SafePlanProps {
  shell: ShellContext;
  report: ScanReport;
  plans: Plan[];
  small: Plan[];
  back: number;
}

// With no plan of 250 MB or more the small ones are listed, none of them the first choice.
function SafePlan({ shell, report, plans, small, back }: SafePlanProps) {
  const alsoBig = alsoBigCaches(report).slice(0, 3);
  return (
    <section class="card safe-plan" aria-labelledby="safe-plan-title">
      <div class="card-head">
        <h2 id="safe-plan-title">Your safe plan</h2>
        <p class="dim">Biggest first. You see what goes before anything is deleted.</p>
      </div>
      {plans.length > 0 ? (
        <div class="stickers">
          {plans.map((plan, i) => (
            <Sticker key={plan.id} plan={plan} primary={i === 0} onOpen={() => shell.openPlan(plan.id)} />
          ))}
        </div>
      ) : small.length > 0 ? (
        <>
          <p class="dim small-plans">Nothing big to clean. Smaller things that can go:</p>
          <div class="stickers">
            {small.map((plan) => (
              <Sticker key={plan.id} plan={plan} primary={false} onOpen={() => shell.openPlan(plan.id)} />
            ))}
          </div>
        </>
      ) : (
        <p class="dim">Nothing safe to clean. Suspiciously tidy.</p>
      )}
      {alsoBig.length > 0 ? (
        <div class="also-big">
          <span>Also big, for you to decide:</span>
          {alsoBig.map((f) => (
            <span key={f.id} class="chip dashed">
              {f.label} {sizeText(f.bytes)}
            </span>
          ))}
        </div>
      ) : null}
      {back > 0 ? (
        <p class="back-so-far">
          <strong>{sizeText(back)}</strong> back so far.{' '}
          <button type="button" class="link-btn" onClick={() => shell.goTo('history')}>
            History and undo
          </button>
        </p>
      ) : null}
    </section>
  );
}

function NeedsCard({ shell, needs }: { shell: ShellContext; needs: Need[] }) {
  const act = (n: Need) =>
    'risk' in n.target ? shell.openProjects('risk') : n.id === 'leftovers' ? shell.requestStop() : shell.goTo(n.target.room);
  return (
    <section class="card needs" aria-labelledby="needs-title">
      <div class="card-head row-head">
        <h2 id="needs-title">{needs.length > 0 ? 'Needs you' : 'All clear'}</h2>
        {needs.length > 0 ? <span class="badge hot">{needs.length}</span> : null}
      </div>
      {needs.length === 0 ? (
        <div class="all-clear">
          <img
            src="/quill/all-clear.png"
            width={180}
            height={113}
            alt="Quill relaxing in a hammock between a laptop and a mug"
          />
          <p>No leaked keys, no code at risk, nothing left running. Quill approves.</p>
        </div>
      ) : (
        <ul class="need-list">
          {needs.map((n) => (
            <li key={n.id} class="need" data-tone={n.tone} data-need={n.id}>
              <i class="dot" aria-hidden="true" />
              <Icon name={n.icon} size={16} />
              <strong title={n.detail} aria-describedby={`need-${n.id}`}>
                {n.title}
              </strong>
              <span id={`need-${n.id}`} class="visually-hidden">
                {n.detail}
              </span>
              <button type="button" class="btn small" onClick={() => act(n)}>
                {n.action}
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function ReviewTeaser({ shell, review }: { shell: ShellContext; review: ReviewView }) {
  const queue = review.queue ?? [];
  const onList = review.on_list ?? [];
  const streak = typeof review.week?.streak === 'number' ? review.week.streak : 0;
  const editor = readEditor();
  const open = (path: string) => api.openProject(path, editor).catch(toastErrors(shell.toast));
  return (
    <section class="card review-teaser" aria-labelledby="review-title">
      <div class="card-head row-head">
        <h2 id="review-title">
          Weekly review: {queue.length > 0 ? countText(queue.length, 'project') : 'On your list'}
        </h2>
        {streak > 1 ? <span class="pill">{streak}-week streak</span> : null}
      </div>
      {queue.length > 0 ? <p>{queueNames(queue.map((p) => p.name))}</p> : null}
      {onList.slice(0, 3).map((entry) => (
        <p key={entry.path} class="on-list">
          <span class="tag">finishing</span> <strong>{entry.name}</strong>{' '}
          <button type="button" class="link-btn" onClick={() => open(entry.path)}>
            {editorLabel(editor)} ↗
          </button>
        </p>
      ))}
      {queue.length > 0 ? (
        <div>
          <button type="button" class="btn small" onClick={() => shell.goTo('review')}>
            Start (about 2 min)
          </button>
        </div>
      ) : null}
    </section>
  );
}

function LeftOff({ shell, report }: { shell: ShellContext; report: ScanReport }) {
  const recent = recentProjects(report, 4);
  const now = useMinuteNow();
  return (
    <section class="card left-off" aria-labelledby="left-off-title">
      <h2 id="left-off-title">Where you left off</h2>
      <div class="recent">
        {recent.map((p) => {
          const subject = p.last_subject || 'no commits yet';
          const age = shortAge(p.last_activity_at, now);
          return (
            <button
              key={p.id}
              type="button"
              class="recent-project"
              aria-label={`${p.name}: ${subject}, ${age} ago`}
              onClick={() => shell.openProjects('all', p.id)}
            >
              <strong>{p.name}</strong>
              <span class="subject">{p.last_subject ? `"${p.last_subject}"` : 'no commits yet'}</span>
              <span class="age num">{age}</span>
            </button>
          );
        })}
      </div>
    </section>
  );
}

export function TodayScreen({ shell }: RoomProps) {
  const memory = useCommand(api.memory, []).value;
  // The back-so-far total is read again whenever the shell reloads the report (after a
  // scan or a clean), so a clean started here shows up at once.
  const report = store.report.value;
  const history = useCommand(api.history, [report]).value;

  if (!report) return <div class="room" />;
  const plans = cleaningPlans(report, store.kept.value);
  const small = plans.length > 0 ? [] : smallPlans(report, store.kept.value);
  const processes = store.processes.value;
  const needs = needsOf({
    leaks: store.leaks.value,
    atRisk: onlyOnThisMac(report).length,
    memory,
    leftovers: processes ? leftoverPids(processGroups(processes)).length : 0,
  });
  const review = store.review.value;
  const teaser = review && ((review.queue?.length ?? 0) > 0 || (review.on_list?.length ?? 0) > 0);
  return (
    <Room class="today">
      <Band shell={shell} report={report} plans={plans} small={small} />
      <div class="today-grid">
        <div class="today-main">
          <SafePlan shell={shell} report={report} plans={plans} small={small} back={backSoFar(history)} />
          <LeftOff shell={shell} report={report} />
        </div>
        <div class="today-side">
          <NeedsCard shell={shell} needs={needs} />
          {teaser ? <ReviewTeaser shell={shell} review={review} /> : null}
        </div>
      </div>
    </Room>
  );
}
