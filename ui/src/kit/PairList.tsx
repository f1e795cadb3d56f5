// A titled list of [name, reason] pairs: what a preview left alone and why.
import { ListSection } from './ListSection';

export function PairList({ class: cls, title, pairs }: { class: string; title: string; pairs: ReadonlyArray<readonly [string, string]> }) {
  if (pairs.length === 0) return null;
  return (
    <ListSection class={cls} title={title}>
      {pairs.map(([name, reason], i) => (
        <li key={i}>
          <b>{name}</b>: {reason}
        </li>
      ))}
    </ListSection>
  );
}
