// The core's records and commands, area by area: every command the interface sends is written
// once, in one of these modules.
export * from "./dj";
export * from "./history";
export * from "./library";
export * from "./link";
export * from "./settings";
export * from "./show";
export * from "./stems";
