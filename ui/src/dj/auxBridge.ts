// The interface's own audio graph (sound-effect pads, drums, looper) and its bridge into the DJ
// engine: a main and a headphone bus, a per-source router, a limiter hub, and a worklet that
// taps each bus into 1024-frame chunks streamed with `dj_aux_push`. While the engine takes the
// main stream the page's own output is muted; when it does not, the page plays on the default
// device instead. The headphone bus never plays locally.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import { djCommands as dj } from "../services/core";

export const CHUNK_FRAMES = 1024;
export const MAX_IN_FLIGHT = 8;
export const SILENCE_CUTOFF_MS = 3000;
export const SOUND_THRESHOLD = 0.00001;
export const PROBE_MS = 2000;
export const WORKLET_URL = "/aux-bridge-worklet.js";
export const ROUTE_TIME_CONSTANT = 0.008;
export const MUTE_TIME_CONSTANT = 0.01;
// A worklet module loads in milliseconds; one that has not within this long (a web view that
// holds its worklets back) is reported as unavailable, and taken up should it load after all.
export const WORKLET_LOAD_MS = 5000;
export const BRIDGE_UNAVAILABLE = "Lullmix audio bridge unavailable; web audio stays on the default device:";

export type BusRoute = "main" | "cue";
export type SourceRoute = "main" | "cue" | "both" | "mute";
export type SourceName = "soundboard" | "drums" | "looper";

type Push = (body: ArrayBuffer, headers: Record<string, string>) => Promise<unknown>;

// Chunk streaming: silence is not sent, at most 8 pushes are outstanding, and the main route's
// answers decide whether the page's own output is muted.
export function createAuxPusher(opts: {
  push?: Push;
  now?: () => number;
  rate: () => number;
  onAccepted: (accepted: boolean) => void;
}) {
  const push: Push = opts.push ?? dj.auxPush;
  const now = opts.now ?? (() => performance.now());
  const lastSound: Record<BusRoute, number> = { main: -Infinity, cue: -Infinity };
  let inFlight = 0;
  let accepted = false;
  const setAccepted = (on: boolean) => {
    if (on === accepted) return;
    accepted = on;
    opts.onAccepted(on);
  };
  const headers = (route: BusRoute) => ({ "x-aux-rate": String(opts.rate()), "x-aux-route": route });
  return {
    // Returns whether the chunk was sent.
    chunk(route: BusRoute, buf: ArrayBuffer, peak: number): boolean {
      const t = now();
      if (peak > SOUND_THRESHOLD) lastSound[route] = t;
      if (t - lastSound[route] > SILENCE_CUTOFF_MS) return false;
      if (inFlight >= MAX_IN_FLIGHT) return false;
      inFlight++;
      push(buf, headers(route)).then(
        () => {
          inFlight--;
          if (route === "main") setAccepted(true);
        },
        () => {
          inFlight--;
          if (route === "main") setAccepted(false);
        },
      );
      return true;
    },
    probe(): Promise<void> {
      return push(new ArrayBuffer(0), headers("main")).then(
        () => setAccepted(true),
        () => setAccepted(false),
      );
    },
    accepted: () => accepted,
    inFlight: () => inFlight,
  };
}

export const localOutputLevel = (accepted: boolean): number => (accepted ? 0 : 1);

export function sendGains(route: SourceRoute): { main: number; cue: number } {
  return { main: route === "main" || route === "both" ? 1 : 0, cue: route === "cue" || route === "both" ? 1 : 0 };
}

export function clampThreshold(value: unknown): number {
  const n = typeof value === "number" && Number.isFinite(value) ? value : -6;
  return Math.min(-1, Math.max(-24, n));
}

interface HubChannel {
  input: GainNode;
  comp: DynamicsCompressorNode;
  wet: GainNode;
  dry: GainNode;
}

export interface BridgeDeps {
  createContext: () => AudioContext;
  push?: Push;
  now?: () => number;
  setInterval?: (fn: () => void, ms: number) => unknown;
  setTimeout?: (fn: () => void, ms: number) => unknown;
  clearTimeout?: (handle: unknown) => void;
  workletUrl?: string;
}

export function createWebAudioBridge(deps: BridgeDeps) {
  let ctx: AudioContext | null = null;
  let main: GainNode | null = null;
  let local: GainNode | null = null;
  let cue: GainNode | null = null;
  let hub: Record<BusRoute, HubChannel> | null = null;
  let limiter = { enabled: true, threshold: -6 };
  const routes: Record<SourceName, SourceRoute> = { soundboard: "main", drums: "main", looper: "main" };
  const sources = new Map<SourceName, { input: GainNode; main: GainNode; cue: GainNode }>();
  const every = deps.setInterval ?? ((fn: () => void, ms: number) => setInterval(fn, ms));
  const after = deps.setTimeout ?? ((fn: () => void, ms: number) => setTimeout(fn, ms));
  const cancel = deps.clearTimeout ?? ((h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>));
  // Why the page's audio does not reach the engine, for the operator; null while it can.
  const problem = signal<string | null>(null);
  const unavailable = (reason: unknown) => {
    console.error(BRIDGE_UNAVAILABLE, reason);
    problem.value = `${BRIDGE_UNAVAILABLE} ${errorText(reason)}`;
  };
  const pusher = createAuxPusher({
    push: deps.push,
    now: deps.now,
    rate: () => ctx?.sampleRate ?? 44100,
    onAccepted: (on) => local?.gain.setTargetAtTime(localOutputLevel(on), ctx!.currentTime, MUTE_TIME_CONSTANT),
  });

  async function tap(bus: GainNode, route: BusRoute): Promise<boolean> {
    const c = ctx!;
    let late = false;
    const timer = after(() => {
      late = true;
      unavailable(`the audio worklet did not load within ${WORKLET_LOAD_MS / 1000} s`);
    }, WORKLET_LOAD_MS);
    let node: AudioWorkletNode;
    try {
      await c.audioWorklet.addModule(deps.workletUrl ?? WORKLET_URL);
      node = new AudioWorkletNode(c, "aux-bridge", {
        numberOfInputs: 1,
        numberOfOutputs: 1,
        outputChannelCount: [2],
        channelCount: 2,
        channelCountMode: "explicit",
        processorOptions: { chunkFrames: CHUNK_FRAMES },
      });
    } catch (e) {
      cancel(timer);
      // Said once: a load that timed out and then failed only gets its real reason shown.
      if (late) problem.value = `${BRIDGE_UNAVAILABLE} ${errorText(e)}`;
      else unavailable(e);
      return false;
    }
    cancel(timer);
    if (late) problem.value = null;
    node.port.onmessage = (e: MessageEvent<{ buf: ArrayBuffer; peak: number }>) =>
      void pusher.chunk(route, e.data.buf, e.data.peak);
    bus.connect(node);
    node.connect(c.destination);
    return true;
  }

  function getContext(): AudioContext {
    if (!ctx) {
      ctx = deps.createContext();
      main = ctx.createGain();
      local = ctx.createGain();
      local.gain.value = 1;
      main.connect(local);
      local.connect(ctx.destination);
      void tap(main, "main").then((ok) => {
        if (!ok) return;
        void pusher.probe();
        every(() => void pusher.probe(), PROBE_MS);
      });
    }
    if (ctx.state === "suspended") void ctx.resume().catch(() => undefined);
    return ctx;
  }

  function cueBus(): GainNode {
    const c = getContext();
    if (!cue) {
      cue = c.createGain();
      void tap(cue, "cue");
    }
    return cue;
  }

  function applyLimiter(): void {
    if (!hub || !ctx) return;
    for (const ch of Object.values(hub)) {
      ch.comp.threshold.setTargetAtTime(limiter.threshold, ctx.currentTime, ROUTE_TIME_CONSTANT);
      ch.wet.gain.setTargetAtTime(limiter.enabled ? 1 : 0, ctx.currentTime, ROUTE_TIME_CONSTANT);
      ch.dry.gain.setTargetAtTime(limiter.enabled ? 0 : 1, ctx.currentTime, ROUTE_TIME_CONSTANT);
    }
  }

  function hubChannels(): Record<BusRoute, HubChannel> {
    if (!hub) {
      const c = getContext();
      const make = (bus: GainNode): HubChannel => {
        const input = c.createGain();
        const comp = c.createDynamicsCompressor();
        comp.threshold.value = limiter.threshold;
        comp.knee.value = 0;
        comp.ratio.value = 20;
        comp.attack.value = 0.001;
        comp.release.value = 0.12;
        const wet = c.createGain();
        const dry = c.createGain();
        wet.gain.value = limiter.enabled ? 1 : 0;
        dry.gain.value = limiter.enabled ? 0 : 1;
        input.connect(comp).connect(wet).connect(bus);
        input.connect(dry).connect(bus);
        return { input, comp, wet, dry };
      };
      hub = { main: make(main!), cue: make(cueBus()) };
    }
    return hub;
  }

  return {
    getContext,
    mainBus: () => (getContext(), main!),
    cueBus,
    sourceInput(source: SourceName): GainNode {
      let s = sources.get(source);
      if (!s) {
        const c = getContext();
        const h = hubChannels();
        const g = sendGains(routes[source]);
        s = { input: c.createGain(), main: c.createGain(), cue: c.createGain() };
        s.main.gain.value = g.main;
        s.cue.gain.value = g.cue;
        s.input.connect(s.main).connect(h.main.input);
        s.input.connect(s.cue).connect(h.cue.input);
        sources.set(source, s);
      }
      return s.input;
    },
    setRoute(source: SourceName, route: SourceRoute): void {
      routes[source] = route;
      const s = sources.get(source);
      if (!s || !ctx) return;
      const g = sendGains(route);
      s.main.gain.setTargetAtTime(g.main, ctx.currentTime, ROUTE_TIME_CONSTANT);
      s.cue.gain.setTargetAtTime(g.cue, ctx.currentTime, ROUTE_TIME_CONSTANT);
    },
    setLimiter(enabled: boolean, threshold: unknown): void {
      limiter = { enabled, threshold: clampThreshold(threshold) };
      applyLimiter();
    },
    hubStatus() {
      const reduction = !hub || !limiter.enabled ? 0 : Math.max(0, -hub.main.comp.reduction, -hub.cue.comp.reduction);
      return { routes: { ...routes }, enabled: limiter.enabled, threshold: limiter.threshold, reduction };
    },
    bridgeLatency: () => (pusher.accepted() && ctx ? CHUNK_FRAMES / ctx.sampleRate + 2048 / 44100 : 0),
    problem,
    pusher,
  };
}

export type WebAudioBridge = ReturnType<typeof createWebAudioBridge>;

let shared: WebAudioBridge | null = null;

// The window's one graph, made on first use.
export function webAudioBridge(): WebAudioBridge {
  if (!shared) shared = createWebAudioBridge({ createContext: () => new AudioContext({ latencyHint: "interactive" }) });
  return shared;
}
