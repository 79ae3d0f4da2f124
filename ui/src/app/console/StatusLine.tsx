import { useConsole } from "../../services/console/context";

export function StatusLine() {
  const { store } = useConsole();
  const text = store.status.value;
  return (
    <div class={`status-line${text ? " has-text" : ""}`} role="status" aria-live="polite" data-testid="status-line">
      {text}
    </div>
  );
}
