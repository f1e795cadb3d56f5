// The Agents screen's texts, pure so a unit table reads them.
import { countText, sizeText } from '../../lib/format';
import type { AgentData, AgentReport, McpServer } from '../../lib/types';
import { MACHINE } from '../../lib/platform';

export const LOADING = "Reading your agents' settings…";
export const CHECK_AGAIN = 'Check again';
export const SERVERS_TITLE = 'MCP servers';
export const SERVERS_INTRO = "Tools your agents can call. Each one runs with your permissions, so it's worth knowing what's there.";
export const NO_SERVERS = 'None set up in Claude Code, the Claude app, Cursor, Windsurf or Codex.';
export const DATA_TITLE = `What they keep on this ${MACHINE}`;
export const INSTRUCTIONS_TITLE = 'Instructions';
export const ALL_INSTRUCTED = 'Every active project has a CLAUDE.md, AGENTS.md or Cursor rules.';
export const DRAFT = 'Draft CLAUDE.md…';
export const TO_SNIPPETS = 'Or add your house rules from Snippets';
export const SHOWN_PROJECTS = 8;

export const flaggedCount = (servers: readonly McpServer[]) => servers.filter((s) => s.flags.length > 0).length;

export function headline(report: AgentReport): string {
  const flagged = flaggedCount(report.servers);
  return flagged > 0
    ? `${countText(flagged, 'MCP server')} worth a look.`
    : `${countText(report.servers.length, 'MCP server')}, all fine.`;
}

export function headText(report: AgentReport): string {
  const apps = [...new Set(report.servers.map((s) => s.app))];
  const bytes = report.data.reduce((sum, d) => sum + d.bytes, 0);
  return (
    'The tools your AI apps can run' +
    (report.servers.length > 0 ? ` (${apps.join(', ')})` : '') +
    `, the ${sizeText(bytes)} they keep on this ${MACHINE}, and the projects that give them no instructions. ` +
    'DustPail reads only names from their settings, never a key.'
  );
}

export const serverPlace = (s: McpServer) => `${s.app} · ${s.via}`;
export const serverWhere = (s: McpServer) => (s.kind === 'remote' ? 'online' : `on this ${MACHINE}`);

export const moveLabel = (d: AgentData) => `Move ${sizeText(d.movable_bytes)} to Trash…`;

// How the data entry's note is shown: plain when something can move, dimmed when nothing can.
export function noteShown(d: AgentData): 'plain' | 'dim' | null {
  if (d.movable_bytes > 0) return 'plain';
  return d.note ? 'dim' : null;
}

export function instructionsText(report: AgentReport): string {
  const n = report.no_instructions.length;
  if (n === 0) return ALL_INSTRUCTED;
  return `${n} of ${countText(report.active_projects, 'active project')} have no CLAUDE.md, AGENTS.md or Cursor rules, so your agent starts from zero each time.`;
}

export const showAllLabel = (n: number) => `Show all ${n}`;
