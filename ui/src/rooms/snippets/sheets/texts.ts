// The texts of the Snippets screen's sheets (the editor, packs, sending, the export result)
// and the editor's rules. Pure.
import { countText, homePath, timeOf } from '../../../lib/format';
import type { Library, Pack, PackResult, Project, ScanReport, SnippetExport, SnippetKind } from '../../../lib/types';
import { nameOf } from '../rows';

// ---- Snippet editor -------------------------------------------------------------------------

export const NEW_TITLE = 'New snippet';
export const editTitle = (shown: string): string => `Edit ${shown}`;
export const EDITOR_KINDS: { kind: SnippetKind; label: string }[] = [
  { kind: 'prompt', label: 'Prompt' },
  { kind: 'emoji', label: 'Emoji' },
];
export const SHORTCUT = 'Shortcut';
export const NAME_PLACEHOLDER = 'scope';
export const NAME_MAX = 24;
export const taken = (prefix: string, name: string): string => `${prefix}${name} is taken.`;
export const inClaude = (name: string): string => `In Claude Code: /${name}`;
export const NAME_RULE = 'Lowercase letters, numbers and dashes.';
export const textLabel = (kind: SnippetKind): string => (kind === 'prompt' ? 'Prompt' : 'Emoji or text');
export const textPlaceholder = (kind: SnippetKind): string => (kind === 'prompt' ? 'Only change what I asked for.' : '🚀');
export const TEXT_MAX = 4000;
export const CLIPBOARD_NOTE = 'Whatever you copied last is pasted in. Check before you send it to an agent.';
export const FILL_INS = 'Fill-ins:';
export const FILL_IN_CHIPS: { token: string; tip: string }[] = [
  { token: '{clipboard}', tip: 'what you copied' },
  { token: '{cursor}', tip: 'where the cursor ends up' },
  { token: '{date}', tip: 'today' },
];
export const FOLDER = 'Folder ';
export const OPTIONAL = 'optional';
export const FOLDER_PLACEHOLDER = 'e.g. Debugging';
export const FOLDER_MAX = 40;
export const SAVE = 'Save';
export const DELETE = 'Delete';
export const deleteNamed = (shown: string): string => `Delete ${shown}`;
export const saved = (shown: string): string => `Saved ${shown}.`;
export const addedSnippet = (shown: string): string => `Added ${shown}.`;
export const deleted = (shown: string): string => `Deleted ${shown}.`;

// What the shortcut field keeps of what was typed: lower case, a-z, 0-9 and "-", 24 at most.
export const filterName = (typed: string): string =>
  typed
    .toLowerCase()
    .replace(/[^a-z0-9-]/g, '')
    .slice(0, NAME_MAX);

// Whether another snippet than the edited one (its index, or null for a new one) uses the name.
export function nameTaken(library: Library, name: string, editing: number | null): boolean {
  return name !== '' && library.snippets.some((s, i) => i !== editing && nameOf(s.trigger) === name);
}

const NAME_OK = /^[a-z0-9][a-z0-9-]{0,23}$/;

// Save is offered for a valid name that no other snippet uses and a text that isn't blank.
export const canSave = (name: string, text: string, isTaken: boolean): boolean =>
  NAME_OK.test(name) && text.trim() !== '' && !isTaken;

// The line under the shortcut field.
export function nameHint(prefix: string, name: string, kind: SnippetKind, isTaken: boolean): string {
  if (isTaken) return taken(prefix, name);
  if (kind === 'prompt' && name !== '') return inClaude(name);
  return NAME_RULE;
}

// ---- Packs sheet ----------------------------------------------------------------------------

export const PACKS_TITLE = 'Packs';
export const PACKS_SUB = 'Ready-made prompts for the moments you keep retyping. Your own shortcuts are never replaced.';
export const addCount = (n: number): string => `Add ${n}`;
export const ADDED = 'Added';
export const OPEN_FILE = 'Open a pack file…';
export const DONE = 'Done';

// How many of the pack's snippets the library doesn't have yet (by name).
export function missingFrom(library: Library, pack: Pack): number {
  const names = new Set(library.snippets.map((s) => nameOf(s.trigger)));
  return pack.snippets.filter((s) => !names.has(nameOf(s.trigger))).length;
}

// The toast after a pack went in.
export function packAdded(result: PackResult, shown: (trigger: string) => string): string {
  if (result.added.length === 0) return 'You already have all of them.';
  const kept = result.kept.length > 0 ? ` Kept your own ${result.kept.map(shown).join(', ')}.` : '';
  return `Added ${countText(result.added.length, 'snippet')}.${kept}`;
}

export const fileTitle = (pack: Pack): string => `Add "${pack.name}"?`;
export function fileSub(pack: Pack, kept: string[], shown: (trigger: string) => string): string {
  const own = kept.length > 0 ? ` Your own ${kept.map(shown).join(', ')} stay as they are.` : '';
  return `${countText(pack.snippets.length, 'snippet')} from a file.${own}`;
}
export const READ_FIRST = "Read the text before adding: a pack is someone else's words, typed as yours.";
export const BACK = 'Back';
export const ADD_THEM = 'Add them';

// ---- Send sheet -----------------------------------------------------------------------------

export const SEND_TITLE = 'Send your snippets';
export const SEND_SUB = 'So agents follow them without you typing them, or so a friend can use them too.';
export const CANCEL = 'Cancel';
export const SLASH_TITLE = 'Slash commands in Claude Code';
export const SLASH_TEXT = 'Type /scope in any Claude Code chat. Updates the ones DustPail made.';
export const RULES_CHOICE = 'House rules in a project';
export const RULES_CHOICE_TEXT = 'Written into CLAUDE.md, AGENTS.md or Cursor rules, so the agent follows them every time.';
export const FRIEND_TITLE = 'A file for a friend';
export const FRIEND_TEXT = 'Save your snippets as a pack anyone can add.';
export const MY_SNIPPETS = 'My snippets';
export const friendSaved = (path: string): string => `Saved ${path.split('/').pop() ?? path}. Send it to a friend.`;

export const RULES_TITLE = 'House rules in a project';
export const RULES_SUB = 'Pick the project, the file, and the prompts the agent should always follow.';
export const PROJECT = 'Project';
export const FILE = 'File';
export const RULES_TARGETS: { target: string; label: string }[] = [
  { target: 'claude', label: 'CLAUDE.md' },
  { target: 'agents', label: 'AGENTS.md' },
  { target: 'cursor', label: 'Cursor rules' },
];
export const PREVIEW = 'Preview';
export const rulesTitle = (file: string, exists: boolean): string => (exists ? `Update ${file}` : `Create ${file}`);
export const RULES_PREVIEW_SUB = 'Only this block is added or replaced. Everything else in the file stays exactly as it is.';
export const ADD_RULES = 'Add house rules';
export const rulesAdded = (file: string): string => `House rules added to ${file}.`;

// ---- Export sheet ---------------------------------------------------------------------------

export const exportTitle = (e: SnippetExport): string =>
  e.written.length > 0 ? `${countText(e.written.length, 'command')} in Claude Code` : 'Nothing sent';
export const EXPORT_SUB =
  'Type / in any Claude Code chat. Anything you add after the command is passed along, like /scope fix the header.';
export const SAVED_IN = 'Saved in ';
export const ONLY_OURS = '. DustPail only changes the files it made there.';
export const removedText = (e: SnippetExport): string =>
  e.removed.length > 0 ? ` Removed ${e.removed.join(', ')} (deleted snippets).` : '';
export const LEFT_ALONE = 'Left alone';
export const exportFolder = (folder: string, home: string | null): string => homePath(folder, home);

// The send sheet's project menu: the report's projects that aren't dead, most recently active
// first.
export function projectChoices(report: ScanReport | null): Project[] {
  return (report?.projects ?? [])
    .filter((p) => p.state !== 'dead')
    .sort((a, b) => (timeOf(b.last_activity_at) ?? 0) - (timeOf(a.last_activity_at) ?? 0));
}
