// The main window's console, handed down to the views of its tabs. The console is built by the
// window's root, which names its type here (ConsoleRegistry), so the views below it reach it
// without this layer importing the root.
import { createContext } from "preact";
import { useContext } from "preact/hooks";

// Filled in by the root: `declare module ".../services/console/context" { interface
// ConsoleRegistry { console: Console } }`.
// eslint-disable-next-line @typescript-eslint/no-empty-object-type -- an interface to be merged into
export interface ConsoleRegistry {}

export type RegisteredConsole = ConsoleRegistry extends { console: infer C } ? C : never;

export const ConsoleContext = createContext<RegisteredConsole | null>(null);

export function useConsole(): RegisteredConsole {
  const c = useContext(ConsoleContext);
  if (!c) throw new Error("useConsole outside the main window");
  return c;
}
