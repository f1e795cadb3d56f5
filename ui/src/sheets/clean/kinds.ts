// The kinds of rebuildable folder: what each one is, how it comes back, how much effort
// that takes and its colour in the what-goes panel.

export type Effort = 'none' | 'light' | 'heavy';

export interface Kind {
  title: string;
  what: string;
  comesBack: string;
  effort: Effort;
  color: string;
}

const KINDS: Readonly<Record<string, Kind>> = {
  dependencies: {
    title: 'Downloaded packages',
    what: 'node_modules: libraries your project installed. None of your code lives here.',
    comesBack: 'One install brings them back',
    effort: 'light',
    color: 'var(--lilac)',
  },
  'rust build': {
    title: 'Rust build files',
    what: 'target: compiled output from cargo. Rebuilt from your code.',
    comesBack: 'Rebuilt by cargo build, a few minutes the first time',
    effort: 'heavy',
    color: '#ffd25e',
  },
  'build cache': {
    title: 'Build cache',
    what: '.next, .turbo, .vite and friends: speed-ups your tools make for themselves.',
    comesBack: 'Rebuilt the next time you run dev or build',
    effort: 'none',
    color: 'var(--mint)',
  },
  'build output': {
    title: 'Build output',
    what: 'dist, build, out: the finished files your build command makes from your code.',
    comesBack: 'Made again by your build command',
    effort: 'none',
    color: '#8fd3f4',
  },
  'python environment': {
    title: 'Python packages',
    what: '.venv: the libraries installed for this project.',
    comesBack: 'One install brings them back',
    effort: 'light',
    color: 'var(--lilac)',
  },
  'python cache': {
    title: 'Python cache',
    what: '__pycache__ and test caches Python makes by itself.',
    comesBack: 'Made again automatically',
    effort: 'none',
    color: 'var(--mint)',
  },
  'test coverage': {
    title: 'Test coverage reports',
    what: 'coverage: reports from your last test run.',
    comesBack: 'Made again when you run the tests',
    effort: 'none',
    color: 'var(--mint)',
  },
  'gradle cache': {
    title: 'Gradle cache',
    what: '.gradle: build cache for Android and Java.',
    comesBack: 'Rebuilt on the next build',
    effort: 'light',
    color: '#ffd25e',
  },
  cocoapods: {
    title: 'iOS pods',
    what: 'Pods: libraries for the iOS app.',
    comesBack: 'pod install brings them back',
    effort: 'light',
    color: 'var(--lilac)',
  },
  'dart tools': {
    title: 'Dart tools',
    what: ".dart_tool: Flutter's generated files.",
    comesBack: 'flutter pub get brings them back',
    effort: 'light',
    color: 'var(--lilac)',
  },
};

export function kindOf(kind: string): Kind {
  if (Object.hasOwn(KINDS, kind)) return KINDS[kind];
  return {
    title: kind ? kind[0].toUpperCase() + kind.slice(1) : 'Rebuildable folders',
    what: 'Files your tools made, not your code.',
    comesBack: 'Comes back with a build or install',
    effort: 'light',
    color: 'var(--line)',
  };
}
