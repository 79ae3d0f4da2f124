// The notices under the header: the last three, each gone by itself after a while or when the
// singer dismisses it.
import { signal } from "@preact/signals";

export type Tone = "good" | "bad" | "info";

export interface Notice {
  id: number;
  text: string;
  tone: Tone;
}

export const NOTICE_MS = 8000;

export function createNotices(deps: { setTimeout(fn: () => void, ms: number): unknown }) {
  const notices = signal<Notice[]>([]);
  let seq = 0;
  return {
    notices,
    notify(text: string, tone: Tone): void {
      const id = ++seq;
      notices.value = [...notices.value, { id, text, tone }].slice(-3);
      deps.setTimeout(() => (notices.value = notices.value.filter((n) => n.id !== id)), NOTICE_MS);
    },
    dismissNotice(id: number): void {
      notices.value = notices.value.filter((n) => n.id !== id);
    },
  };
}
