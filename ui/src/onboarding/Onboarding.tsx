// The first run: welcome, folders, the first scan and the verdict.
import type { ScanProgress, Settings, ShellContext } from '../shell/context';

export interface OnboardingProps {
  shell: ShellContext;
  progress: ScanProgress | null;
  onSettings: (s: Settings) => void;
  onFinish: () => void;
}

export function Onboarding(_: OnboardingProps) {
  return <div class="onboarding" />;
}
