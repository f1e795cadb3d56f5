// The four views. The main window's is the shell; the others are drawn by their own
// screens and are empty until then.
import type { FunctionComponent } from 'preact';
import { Shell } from '../shell/Shell';
import type { ViewName } from './choice';

export function MainView() {
  return <Shell />;
}

export function PanelView() {
  return null;
}

export function SuggestView() {
  return null;
}

export function PickerView() {
  return null;
}

export const VIEWS: Record<ViewName, FunctionComponent> = {
  main: MainView,
  panel: PanelView,
  suggest: SuggestView,
  picker: PickerView,
};
