// The Projects room as the shell mounts it.
import type { RoomProps } from '../../shell/context';
import * as store from '../../shell/store';
import { Projects } from './Projects';
import { isFilter } from './rows';

export function ProjectsScreen({ shell }: RoomProps) {
  const report = store.report.value;
  if (!report) return null;
  return (
    <Projects
      report={report}
      protectedPaths={store.protectedPaths.value}
      kept={store.kept.value}
      scanning={shell.scanning}
      onReload={() => void shell.reloadAll()}
      onScan={shell.startScan}
      toast={shell.toast}
      filter={isFilter(shell.projectsFilter) ? shell.projectsFilter : 'all'}
      picked={shell.projectsPick}
      openSheet={shell.openSheet}
    />
  );
}
