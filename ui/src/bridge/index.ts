export * from "./bridge";
export * from "./types";
