// The Snippets screen's toolbar: prompts or emoji, the search box, and the folder chips of
// the shown kind.
import type { Library, SnippetKind } from '../../lib/types';
import { ALL_FOLDERS, FOLDERS_LABEL, KINDS, KIND_LABEL, countOf, searchPlaceholder } from './rows';

export interface Filter {
  kind: SnippetKind;
  search: string;
  folder: string | null;
}

// `onFilter` gets the change, applied to the newest filter: a key typed before the screen has
// drawn a switch keeps both.
export function Toolbar({ lib, filter, folders, onFilter }: {
  lib: Library | null;
  filter: Filter;
  folders: string[];
  onFilter: (change: Partial<Filter>) => void;
}) {
  const { kind, search, folder } = filter;
  return (
    <>
      <div class="snippets-toolbar">
        <div class="switch" role="group" aria-label={KIND_LABEL}>
          {KINDS.map((k) => (
            <button type="button" key={k.kind} aria-pressed={kind === k.kind} onClick={() => onFilter({ kind: k.kind, folder: null })}>
              {k.label} <span class="mono">{countOf(lib, k.kind)}</span>
            </button>
          ))}
        </div>
        <input
          type="search"
          class="snippets-search"
          placeholder={searchPlaceholder(kind)}
          aria-label={searchPlaceholder(kind)}
          value={search}
          onInput={(e) => onFilter({ search: (e.currentTarget as HTMLInputElement).value })}
        />
      </div>
      {folders.length > 0 ? (
        <div class="chips folder-chips" role="group" aria-label={FOLDERS_LABEL}>
          <span class="small dim">{FOLDERS_LABEL}</span>
          <button type="button" class="chip" aria-pressed={folder === null} onClick={() => onFilter({ folder: null })}>
            {ALL_FOLDERS}
          </button>
          {folders.map((f) => (
            <button type="button" key={f} class="chip" aria-pressed={folder === f} onClick={() => onFilter({ folder: folder === f ? null : f })}>
              {f}
            </button>
          ))}
        </div>
      ) : null}
    </>
  );
}
