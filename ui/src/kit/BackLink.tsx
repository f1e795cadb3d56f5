export function BackLink({ onBack }: { onBack?: () => void }) {
  if (!onBack) return null;
  return (
    <button type="button" class="back-link" onClick={onBack}>
      ← Today
    </button>
  );
}
