// Which view this page draws, chosen once from the address fragment: the four
// windows load the same page.
export type ViewName = 'main' | 'panel' | 'suggest' | 'picker';

export interface ViewChoice {
  view: ViewName;
  rootClass: 'panel' | 'floating' | null;
}

export function viewFor(hash: string): ViewChoice {
  switch (hash) {
    case '#menubar':
      return { view: 'panel', rootClass: 'panel' };
    case '#suggest':
      return { view: 'suggest', rootClass: 'floating' };
    case '#picker':
      return { view: 'picker', rootClass: 'floating' };
    default:
      return { view: 'main', rootClass: null };
  }
}
