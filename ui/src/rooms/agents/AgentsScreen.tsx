// The Agents screen: the MCP servers the AI apps can run, the data they keep (old files
// moved to the Trash through a sheet), and the active projects without instructions, for
// which it drafts a CLAUDE.md (a sheet). It reads only names from the agents' settings.
import { useState } from 'preact/hooks';
import { api } from '../../bridge';
import { Room, RoomHead, Waiting, toastErrors, useCommand } from '../../kit';
import { sizeText } from '../../lib/format';
import type { AgentData, AgentReport, McpServer } from '../../lib/types';
import type { RoomProps } from '../../shell/context';
import {
  CHECK_AGAIN,
  DATA_TITLE,
  DRAFT,
  INSTRUCTIONS_TITLE,
  LOADING,
  NO_SERVERS,
  SERVERS_INTRO,
  SERVERS_TITLE,
  SHOWN_PROJECTS,
  TO_SNIPPETS,
  headText,
  headline,
  instructionsText,
  moveLabel,
  noteShown,
  serverPlace,
  serverWhere,
  showAllLabel,
} from './rows';
import '../../styles/marks.css';
import './agents.css';

function ServerRow({ server: s }: { server: McpServer }) {
  return (
    <li class={s.flags.length > 0 ? 'agent-row server-row flagged' : 'agent-row server-row'}>
      <div class="agent-what">
        <span>
          <b>{s.name}</b> <span class="dim">{serverPlace(s)}</span>
        </span>
        <span class="pills">
          {s.running ? <span class="pill small running">running</span> : null}
          <span class="pill small">{serverWhere(s)}</span>
        </span>
        <code class="mono small selectable">{s.what}</code>
        {s.flags.map((f) => (
          <span key={f} class="small flag">
            {f}
          </span>
        ))}
      </div>
    </li>
  );
}

function DataRow({ item: d, onMove }: { item: AgentData; onMove: () => void }) {
  const note = noteShown(d);
  return (
    <li class="agent-row data-row">
      <div class="agent-what">
        <b>{d.label}</b>
        <span class="dim">{d.what}</span>
        {note ? <span class={note === 'dim' ? 'small dim' : 'small'}>{d.note}</span> : null}
      </div>
      <div class="agent-side">
        <span class="num">{sizeText(d.bytes)}</span>
        {d.movable_bytes > 0 ? (
          <button type="button" class="btn small" onClick={onMove}>
            {moveLabel(d)}
          </button>
        ) : null}
      </div>
    </li>
  );
}

function Instructions({ report, showAll, onShowAll, onDraft, onSnippets }: {
  report: AgentReport;
  showAll: boolean;
  onShowAll: () => void;
  onDraft: (name: string, path: string) => void;
  onSnippets: () => void;
}) {
  const list = report.no_instructions;
  const shown = showAll ? list : list.slice(0, SHOWN_PROJECTS);
  return (
    <section class="card agents-card instructions-card">
      <div class="card-head">
        <h2>{INSTRUCTIONS_TITLE}</h2>
        <p class="dim">{instructionsText(report)}</p>
      </div>
      {shown.length > 0 ? (
        <ul class="agent-list">
          {shown.map(([name, path]) => (
            <li key={path} class="agent-row project-row">
              <div class="agent-what">
                <b>{name}</b>
              </div>
              <button type="button" class="btn small" onClick={() => onDraft(name, path)}>
                {DRAFT}
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      {!showAll && list.length > SHOWN_PROJECTS ? (
        <button type="button" class="link-btn show-all" onClick={onShowAll}>
          {showAllLabel(list.length)}
        </button>
      ) : null}
      <button type="button" class="link-btn to-snippets" onClick={onSnippets}>
        {TO_SNIPPETS}
      </button>
    </section>
  );
}

export function AgentsScreen({ shell }: RoomProps) {
  const report = useCommand(() => api.agents(false), [], { onError: toastErrors(shell.toast) });
  const [checking, setChecking] = useState(false);
  const [showAll, setShowAll] = useState(false);
  const r = report.value;

  const checkAgain = () => {
    setChecking(true);
    api
      .agents(true)
      .then((fresh) => report.set(fresh))
      .catch(toastErrors(shell.toast))
      .finally(() => setChecking(false));
  };
  const reload = () => void report.reload();

  if (r === null) {
    return (
      <Room class="agents-room">
        <RoomHead band="butter" quill="laptop.webp" title="" />
        <Waiting>{LOADING}</Waiting>
      </Room>
    );
  }
  return (
    <Room class="agents-room">
      <RoomHead
        band="butter"
        quill="laptop.webp"
        title={headline(r)}
        text={headText(r)}
        actions={
          <button type="button" class="btn" disabled={checking} onClick={checkAgain}>
            {CHECK_AGAIN}
          </button>
        }
      />
      <section class="card agents-card servers-card">
        <div class="card-head">
          <h2>{SERVERS_TITLE}</h2>
          <p class="dim">{SERVERS_INTRO}</p>
        </div>
        {r.servers.length === 0 ? (
          <p class="dim">{NO_SERVERS}</p>
        ) : (
          <ul class="agent-list">
            {r.servers.map((s) => (
              <ServerRow key={`${s.app}:${s.via}:${s.name}`} server={s} />
            ))}
          </ul>
        )}
      </section>
      <section class="card agents-card data-card">
        <div class="card-head">
          <h2>{DATA_TITLE}</h2>
        </div>
        <ul class="agent-list">
          {r.data.map((d) => (
            <DataRow
              key={d.id}
              item={d}
              onMove={() => shell.openSheet({ kind: 'agents-trash', ids: [d.id], onFinished: reload })}
            />
          ))}
        </ul>
      </section>
      <Instructions
        report={r}
        showAll={showAll}
        onShowAll={() => setShowAll(true)}
        onDraft={(name, path) => shell.openSheet({ kind: 'instructions', path, name, onFinished: reload })}
        onSnippets={() => shell.goTo('snippets')}
      />
    </Room>
  );
}
