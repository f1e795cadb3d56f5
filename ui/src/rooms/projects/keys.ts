// The Projects screen's keys: arrows move the pick, Space chooses the picked project,
// Backspace (or Delete) frees the chosen ones or the picked one, Escape lets go of the
// pick. They belong to the screen only when nothing else has them.
import type { RefObject } from 'preact';
import { useWindowKeys } from '../../shell/hooks';
import type { Project } from '../../lib/types';

function keysAreOurs(e: KeyboardEvent): boolean {
  if (e.metaKey || e.ctrlKey || e.altKey || e.defaultPrevented) return false;
  if (document.querySelector('.sheet, .palette, [data-palette="open"]')) return false;
  const el = document.activeElement as HTMLElement | null;
  if (el && (el.matches('input, textarea, select, [role="menu"], [role="menu"] *') || el.isContentEditable)) return false;
  return true;
}

export interface ProjectKeys {
  rows: readonly Project[];
  picked: string | null;
  pickedProject: Project | undefined;
  list: RefObject<HTMLDivElement>;
  setPicked: (id: string | null) => void;
  toggle: (p: Project) => void;
  freeChosen: (() => void) | null; // null when nothing is chosen
  freeOne: ((p: Project) => void) | null; // null when the picked project can't be freed alone
}

export function useProjectKeys(s: ProjectKeys): void {
  useWindowKeys((e) => {
    if (e.key === 'Escape') {
      if (s.picked !== null && keysAreOurs(e)) {
        e.preventDefault();
        s.setPicked(null);
      }
      return;
    }
    if (!keysAreOurs(e) || s.rows.length === 0) return;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const at = s.rows.findIndex((p) => p.id === s.picked);
      const next = at < 0 ? 0 : e.key === 'ArrowDown' ? Math.min(s.rows.length - 1, at + 1) : Math.max(0, at - 1);
      const id = s.rows[next].id;
      s.setPicked(id);
      requestAnimationFrame(() =>
        s.list.current?.querySelector(`[data-id="${CSS.escape(id)}"]`)?.scrollIntoView({ block: 'nearest' }),
      );
    } else if (e.key === ' ') {
      const el = document.activeElement;
      const onPage = !el || el === document.body || el === document.documentElement;
      if (!s.pickedProject || !(onPage || s.list.current?.contains(el))) return;
      e.preventDefault();
      s.toggle(s.pickedProject);
    } else if (e.key === 'Backspace' || e.key === 'Delete') {
      if (s.freeChosen) {
        e.preventDefault();
        s.freeChosen();
      } else if (s.pickedProject && s.freeOne) {
        e.preventDefault();
        s.freeOne(s.pickedProject);
      }
    }
  });
}
