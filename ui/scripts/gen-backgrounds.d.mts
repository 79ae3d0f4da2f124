// The painter of the title-screen thumbnails, as the tests call it.
export declare const WIDTH: number;
export declare const HEIGHT: number;
export declare const QUALITY: number;
export declare const BACKGROUNDS: readonly string[];
export declare function paintBackground(id: string): { width: number; height: number; data: Uint8Array };
export declare function encodeBackground(id: string): Buffer;
export declare function writeBackgrounds(dir: string): string[];
