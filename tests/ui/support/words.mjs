// What no text on Linux may hold, and everything of a page a person reads or hears.

// The macOS key cap, the Mac's names, its file manager, terminal app (a text that sends the
// person to it; "Open in Terminal" opens the desktop's terminal) and settings app, its package
// manager, the simulators only a Mac has, and the posting service's one-letter name (which
// reads as the X Window System here).
export const MAC_WORDS = /⌘|\bMac\b|macOS|Finder|System Settings|brew|(?:(?<!open )in|from) Terminal\b|simulators?\b|\b(?:on|for|open|opening) X(?!\w|\.\w)/i;

// The page's lines that hold a macOS word: of the rendered text and of the titles,
// placeholders, labels and pictures' texts.
export async function macWords(page) {
  const text = await page.evaluate(() => {
    const out = [document.title, document.body.innerText];
    for (const e of document.querySelectorAll('[title], [placeholder], [aria-label], [alt], [aria-description]')) {
      for (const a of ['title', 'placeholder', 'aria-label', 'alt', 'aria-description']) {
        const v = e.getAttribute(a);
        if (v) out.push(v);
      }
    }
    return out.join('\n');
  });
  return text.split('\n').filter((line) => MAC_WORDS.test(line)).map((line) => line.trim());
}
