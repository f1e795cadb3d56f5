// A titled list inside a sheet or a panel: a heading (with an optional dim count after
// it) over a list whose items the caller gives. Its spacing is the `list-section` rule of
// app.css, so every sheet's lists sit alike; `class` adds the sheet's own.
import type { ComponentChildren } from 'preact';

export interface ListSectionProps {
  class: string;
  title: ComponentChildren;
  count?: ComponentChildren;
  children: ComponentChildren;
}

export function ListSection({ class: cls, title, count, children }: ListSectionProps) {
  return (
    <section class={`list-section ${cls}`}>
      <h3>
        {title}
        {count !== undefined ? <span class="dim">{count}</span> : null}
      </h3>
      <ul>{children}</ul>
    </section>
  );
}
