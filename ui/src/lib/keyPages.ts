// The providers' key pages and the GitHub web host, from the same data file the app
// embeds, so every link drawn here is one `open_key_page` or `open_github` accepts.
import data from '../../../app/commands/key_pages.json';

export interface KeyPage {
  provider: string;
  kinds: string[];
  url: string;
}

export const KEY_PAGES: readonly KeyPage[] = data.pages;
export const GITHUB_HOST: string = data.github_host;

// The page of the provider that issues keys of this kind, or undefined.
export function keyPageOf(kind: string): KeyPage | undefined {
  return KEY_PAGES.find((p) => p.kinds.includes(kind));
}

// One page per provider of the kinds, in the order the kinds first name them.
export function keyPagesFor(kinds: readonly string[]): KeyPage[] {
  const out: KeyPage[] = [];
  for (const kind of kinds) {
    const page = keyPageOf(kind);
    if (page && !out.includes(page)) out.push(page);
  }
  return out;
}
