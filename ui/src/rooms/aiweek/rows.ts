// The AI week screen's texts and figures, from the week the host read out of the agents' logs.
import { hourWord, minutesText } from '../../lib/format';
import type { AiWeek } from '../../lib/types';
import { MACHINE } from '../../lib/platform';

export const READING = "Reading your agents' logs…";
export const EMPTY_TITLE = 'No AI time this week yet.';
export const EMPTY_TEXT =
  `DustPail reads the logs Claude Code and Codex keep on this ${MACHINE}. Use one this week and your AI week shows up here.`;
export const SHARE_BUTTON = 'Share my AI week';
export const SHARE_TITLE = 'Share your AI week';
export const PROJECTS_NOTE = 'Agents often work on several projects at once, so these can add up to more than your week.';
export const CLOSING =
  `Read from the logs Claude Code and Codex keep on this ${MACHINE}. Only times and counts: no prompt, code or file content is read into DustPail, and nothing leaves this ${MACHINE} unless you share the card.`;
export const PARTIAL = ' Some older logs were skipped to keep this fast.';
export const HOUR_AXIS = ['midnight', '6 am', 'noon', '6 pm'];

export function heroTitle(w: AiWeek): string {
  return `${minutesText(w.active_minutes)} with AI this week.`;
}

// "+12%" (a change of 0 carries the plus too); nothing without a previous week.
export function changeText(active: number, previous: number): string | null {
  if (previous <= 0) return null;
  const change = Math.round(((active - previous) / previous) * 100);
  return `${change >= 0 ? '+' : ''}${change}`;
}

export function heroLine(w: AiWeek): string {
  const parts: string[] = [];
  if (w.days.length > 0) parts.push(`${w.days[0].label} to ${w.days[w.days.length - 1].label}. `);
  const change = changeText(w.active_minutes, w.prev_active_minutes);
  if (change !== null) parts.push(`${change}% vs last week. `);
  if (w.streak_days > 1) parts.push(`${w.streak_days} days in a row. `);
  if (w.peak_hour !== null) parts.push(`Mostly around ${hourWord(w.peak_hour)}.`);
  if (w.agent_minutes >= w.active_minutes + 60) parts.push(` Your agents worked ${minutesText(w.agent_minutes)} in parallel.`);
  return parts.join('').trim();
}

// Each day's bar: its height in per cent of the busiest day (4 at least).
export function dayBars(w: AiWeek): { label: string; text: string; height: number; top: boolean; described: string }[] {
  const busiest = Math.max(0, ...w.days.map((d) => d.minutes));
  return w.days.map((d) => {
    const text = d.minutes > 0 ? minutesText(d.minutes) : '';
    return {
      label: d.label,
      text,
      height: Math.max(4, busiest > 0 ? (d.minutes / busiest) * 100 : 0),
      top: w.busiest_day !== null && w.busiest_day[0] === d.label,
      described: `${d.label}, ${minutesText(d.minutes)}`,
    };
  });
}

// Each hour's cell: its tooltip and opacity against the busiest hour.
export function hourCells(w: AiWeek): { title: string; opacity: number }[] {
  const most = Math.max(0, ...w.hours);
  return w.hours.map((m, hour) => ({
    title: `${hourWord(hour)}: ${minutesText(m)}`,
    opacity: m > 0 && most > 0 ? 0.25 + (0.75 * m) / most : 0.08,
  }));
}

export function busiestLabel(w: AiWeek): string {
  return `Busiest around ${w.peak_hour !== null ? hourWord(w.peak_hour) : '–'}`;
}

export function lateNote(w: AiWeek): string | null {
  return w.late_night_minutes > 30 ? `${minutesText(w.late_night_minutes)} after midnight. Quill saw that.` : null;
}

export function closingLine(w: AiWeek): string {
  return w.partial ? CLOSING + PARTIAL : CLOSING;
}

// The layouts to offer; a failed list offers the verdict card alone.
export function offeredLayouts(layouts: string[] | null | undefined): string[] {
  return layouts && layouts.length > 0 ? layouts : ['ai_week'];
}
