// The four views. Each is drawn by its own screens; until then they are empty.
import type { ViewName } from './choice';

export function MainView() {
  return null;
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

export const VIEWS: Record<ViewName, () => null> = {
  main: MainView,
  panel: PanelView,
  suggest: SuggestView,
  picker: PickerView,
};
