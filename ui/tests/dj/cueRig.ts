// The cue operations as the pads call them, gathered for the tests.
export { clearCue, createPadGesture, padTexts, setCue } from "../../src/dj/cues";
export { fetchCues as fetchCuesFor } from "../../src/dj/stores";
