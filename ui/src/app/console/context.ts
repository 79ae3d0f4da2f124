import { createContext } from "preact";
import { useContext } from "preact/hooks";
import type { Console } from "./console";

export const ConsoleContext = createContext<Console | null>(null);

export function useConsole(): Console {
  const c = useContext(ConsoleContext);
  if (!c) throw new Error("useConsole outside the main window");
  return c;
}
