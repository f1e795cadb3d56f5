// The Speed screen (rooms `speed` and `running`): memory and what can be given back without
// closing apps, the background work that slows things down, and everything running, with
// stopping through the stop sheet.
import { useState } from 'preact/hooks';
import { api } from '../../bridge';
import { Room, RoomHead, Waiting, errorText, toastErrors, useCommand } from '../../kit';
import { leftoverPids, processGroups } from '../../lib/selectors';
import type { RoomProps } from '../../shell/context';
import { ask, useRequest } from '../../shell/requests';
import * as store from '../../shell/store';
import { BackgroundCard, MemoryBar, PlanCard } from './Plan';
import {
  STOPPED_ALREADY,
  giveBackLine,
  planItems,
  speedHeading,
  type PlanItem,
} from './rows';
import { RunningCard } from './Running';
import '../../styles/marks.css';
import './speed.css';

export function SpeedScreen({ shell }: RoomProps) {
  const speed = useCommand(() => api.speed(), [], { onError: toastErrors(shell.toast) });
  const [acting, setActing] = useState<string | null>(null);
  const [runningOpen, setRunningOpen] = useState(shell.room === 'running');
  const list = store.processes.value;
  const groups = list ? processGroups(list) : [];
  const leftovers = leftoverPids(groups);

  const stop = (pids: number[]) => shell.openSheet({ kind: 'stop', pids, onFinished: () => speed.reload() });

  // A request to stop the leftovers (Today's, the palette's or a sticker's) opens the stop
  // sheet for them once the list is known.
  useRequest('stop-leftovers', list !== null, () => {
    setRunningOpen(true);
    if (leftovers.length > 0) stop(leftovers);
  });

  const act = (mark: string, call: () => Promise<string>) => {
    setActing(mark);
    call()
      .then((sentence) => shell.toast(sentence), (e: unknown) => shell.toast(errorText(e)))
      .finally(() => {
        setActing(null);
        void speed.reload();
      });
  };

  const onItem = (item: PlanItem) => {
    if (item.action === 'unload' && item.model) act(item.model, () => api.speedOllamaUnload(item.model as string));
    else if (item.action === 'docker') api.openDocker().catch(toastErrors(shell.toast));
    else if (list && leftovers.length === 0) shell.toast(STOPPED_ALREADY);
    else {
      setRunningOpen(true);
      ask('stop-leftovers');
    }
  };

  const view = speed.value;
  const items = view ? planItems(view) : [];
  const line = view ? giveBackLine(view, items) : null;
  // Background work has rows only where the system has Time Machine or Spotlight.
  const background = view !== null && (view.time_machine || view.spotlight);

  return (
    <Room class="speed-room">
      <RoomHead band="sky" quill="rocket.webp" title={view ? speedHeading(view.memory) : 'Speed'}>
        {view && line ? (
          <>
            <p class="give-back">
              {line[0]}
              {line[1] ? <b>{line[1]}</b> : null}
              {line[2]}
            </p>
            <MemoryBar
              view={view}
              onCheck={() => {
                void speed.reload();
                void shell.reloadProcesses();
              }}
            />
          </>
        ) : null}
      </RoomHead>
      {!view ? (
        <Waiting />
      ) : (
        <>
          <PlanCard items={items} acting={acting} onItem={onItem} />
          {background ? <BackgroundCard view={view} acting={acting} act={act} shell={shell} /> : null}
        </>
      )}
      <RunningCard list={list} groups={groups} leftovers={leftovers} open={runningOpen} onOpen={setRunningOpen} stop={stop} shell={shell} />
    </Room>
  );
}
