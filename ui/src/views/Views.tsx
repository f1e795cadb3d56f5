// The four views. The main window's is the shell; the others are small views of their own.
import type { FunctionComponent } from 'preact';
import { Shell } from '../shell/Shell';
import type { ViewName } from './choice';
import { MenubarView } from './menubar/MenubarView';
import { PickerView } from './picker/PickerView';
import { SuggestView } from './suggest/SuggestView';

export function MainView() {
  return <Shell />;
}

export const VIEWS: Record<ViewName, FunctionComponent> = {
  main: MainView,
  panel: MenubarView,
  suggest: SuggestView,
  picker: PickerView,
};
