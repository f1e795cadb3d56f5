// The Snippets header's paragraph: what typing a shortcut does, or how to turn it on, and
// the picker's keys.
import { Fragment } from 'preact';
import type { Snippet } from '../../lib/types';
import {
  BECOMES,
  OFF_TEXT,
  ON_PILL,
  ON_REST,
  ON_TYPE,
  SEARCHES_ALL,
  demoText,
  keyCaps,
  shortcut,
} from './rows';

function KeyCaps({ value }: { value: string }) {
  return (
    <span class="key-caps">
      {keyCaps(value).map((cap, i) => (
        <Fragment key={i}>
          {i > 0 ? ' ' : null}
          <span class="kbd">{cap}</span>
        </Fragment>
      ))}
    </span>
  );
}

// The header's paragraph, with the picker shortcut when there is one.
export function HeadText({ on, example, top, picker, prefix }: { on: boolean; example: string; top: Snippet | null; picker: string; prefix: string }) {
  const more = picker ? (
    <>
      {' '}
      <KeyCaps value={picker} />
      {SEARCHES_ALL}
    </>
  ) : null;
  if (on) {
    return (
      <span class="snip-head-text">
        <span class="pill small on-pill">{ON_PILL}</span>
        {ON_TYPE}
        <code class="mono">{example}</code>
        {ON_REST}
        {more}
      </span>
    );
  }
  return (
    <span class="snip-head-text">
      {OFF_TEXT}
      {more}
      {top ? (
        <span class="snip-demo">
          <code class="mono">{shortcut(top.trigger, prefix)}</code>
          <span class="dim">{BECOMES}</span>
          <span class="demo-text">{demoText(top.text)}</span>
        </span>
      ) : null}
    </span>
  );
}
