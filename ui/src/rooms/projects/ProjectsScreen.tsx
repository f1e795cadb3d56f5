// The Projects room as the shell mounts it.
import type { RoomProps } from '../../shell/context';
import { Projects } from './Projects';
import { isFilter } from './rows';

export function ProjectsScreen({ shell }: RoomProps) {
  if (!shell.report) return null;
  return (
    <Projects
      report={shell.report}
      protectedPaths={shell.protectedPaths}
      kept={shell.kept}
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
