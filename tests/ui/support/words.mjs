// What no text on Linux may hold, and everything of a page a person reads or hears.

// The macOS key cap, the Mac's names, its file manager and settings app, and its package
// manager.
export const MAC_WORDS = /⌘|\bMac\b|macOS|Finder|System Settings|brew/i;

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
