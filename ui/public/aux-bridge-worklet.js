// The auxiliary audio bridge's tap: collects 1024-frame chunks of interleaved stereo floats
// from its input and hands each full chunk (with its peak) to the main thread, which streams it
// into the DJ engine. Its own output stays silent.
class AuxBridgeProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.frames = (options && options.processorOptions && options.processorOptions.chunkFrames) || 1024;
    this.fresh();
  }

  fresh() {
    this.buf = new Float32Array(this.frames * 2);
    this.fill = 0;
    this.peak = 0;
  }

  push(l, r) {
    const i = this.fill * 2;
    this.buf[i] = l;
    this.buf[i + 1] = r;
    const a = Math.max(Math.abs(l), Math.abs(r));
    if (a > this.peak) this.peak = a;
    if (++this.fill === this.frames) {
      this.port.postMessage({ buf: this.buf.buffer, peak: this.peak }, [this.buf.buffer]);
      this.fresh();
    }
  }

  process(inputs) {
    const input = inputs[0];
    if (!input || input.length === 0) {
      for (let n = 0; n < 128; n++) this.push(0, 0);
      return true;
    }
    const left = input[0];
    const right = input[1] || input[0];
    for (let n = 0; n < left.length; n++) this.push(left[n], right[n]);
    return true;
  }
}

registerProcessor("aux-bridge", AuxBridgeProcessor);
