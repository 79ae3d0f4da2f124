// The core's list answers as the page reads them: anything but an array is an empty list.
export const asList = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
