// The line's controls under the rotation view: which column moves, alternation of new and
// returning singers with its ratio, end-of-night removal, and the applause and photo displays.
// The join policy and the ratio are applied when the view opens and after every change; a
// failed application is tried again every second, up to 30 times, and a newer application or
// a closed view drops the older one.
import { signal } from "@preact/signals";
import type { Alternation, JoinPolicy } from "../../services/core";
import { readPref, writePref } from "../../services/prefs/storage";
import { errorText } from "../../bridge";
import type { ShowEnv } from "../common/env";
import type { DisplayMode } from "./rows";

export const RETRY_MS = 1000;
export const MAX_RETRIES = 30;
export const POLICY_FAILED = "Could not apply rotation preference. Try selecting it again.";

const MODE_KEY = "host-queue-display-mode";
const ALTERNATE_KEY = "host-new-returning-rotation";
const RATIO_KEY = "host-new-returning-ratio";
const DIRECTION_KEY = "host-new-returning-direction";
const PHOTOS_KEY = "host-queue-show-photos";

export function storedMode(): DisplayMode {
  return readPref(MODE_KEY) === "names-static" ? "names-static" : "names-move";
}

export const ratioText = (ratio: number, newPerReturning: boolean) =>
  newPerReturning ? `${ratio} new : 1 returning` : `${ratio} returning : 1 new`;

export function policyFor(alternate: boolean, mode: DisplayMode): JoinPolicy {
  if (alternate) return "alternate-new-returning";
  return mode === "names-static" ? "end-of-lap" : "end-of-line";
}

export function createControls(env: ShowEnv) {
  const { core } = env;
  const mode = signal<DisplayMode>(storedMode());
  const alternate = signal(readPref(ALTERNATE_KEY) === "on");
  const ratio = signal(1);
  const newPerReturning = signal(true);
  const policyError = signal("");
  const ratioError = signal("");
  const ratioBusy = signal(false);
  const autoRemoveBusy = signal(false);
  const showPhotos = signal(readPref(PHOTOS_KEY) !== "off");

  let closed = false;
  let policyGeneration = 0;
  let ratioGeneration = 0;
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const later = (fn: () => void) => {
    const t = setTimeout(() => {
      timers.delete(t);
      fn();
    }, RETRY_MS);
    timers.add(t);
  };

  async function applyJoinPolicy(retry = 0, generation = ++policyGeneration): Promise<void> {
    const current = () => !closed && generation === policyGeneration;
    try {
      if (readPref(ALTERNATE_KEY) === null) {
        const answer = await core.getJoinPolicy();
        if (!current()) return;
        alternate.value = answer === "alternate-new-returning";
      }
      await core.setJoinPolicy(policyFor(alternate.value, mode.value));
      if (!current()) return;
      writePref(ALTERNATE_KEY, alternate.value ? "on" : "off");
      policyError.value = "";
    } catch (e) {
      if (!current()) return;
      if (retry < MAX_RETRIES) {
        later(() => current() && void applyJoinPolicy(retry + 1, generation));
      } else {
        console.error("set_join_policy failed:", e);
        policyError.value = POLICY_FAILED;
      }
    }
  }

  async function sendRatio(generation: number): Promise<void> {
    const config: Alternation = { ratio: ratio.value, new_per_returning: newPerReturning.value };
    ratioBusy.value = true;
    try {
      await core.setAlternation(config);
      if (closed || generation !== ratioGeneration) return;
      writePref(RATIO_KEY, String(config.ratio));
      writePref(DIRECTION_KEY, config.new_per_returning ? "new:returning" : "returning:new");
      ratioError.value = "";
    } catch (e) {
      if (closed || generation !== ratioGeneration) return;
      ratioError.value = `Could not apply rotation ratio: ${errorText(e)}`;
    } finally {
      if (generation === ratioGeneration) ratioBusy.value = false;
    }
  }

  // When the view opens: the core's alternation, with what the host stored winning.
  async function applyRatio(retry = 0, generation = ++ratioGeneration): Promise<void> {
    try {
      const answer = await core.getAlternation();
      if (closed || generation !== ratioGeneration) return;
      const storedRatio = readPref(RATIO_KEY);
      const storedDirection = readPref(DIRECTION_KEY);
      if (storedRatio !== null) {
        const n = Number(storedRatio);
        ratio.value = Number.isInteger(n) && n >= 1 && n <= 4 ? n : 1;
      } else {
        ratio.value = Number.isInteger(answer?.ratio) && answer.ratio >= 1 && answer.ratio <= 4 ? answer.ratio : 1;
      }
      newPerReturning.value =
        storedDirection !== null ? storedDirection !== "returning:new" : answer?.new_per_returning !== false;
      await sendRatio(generation);
    } catch (e) {
      if (closed || generation !== ratioGeneration) return;
      if (retry < MAX_RETRIES) later(() => void applyRatio(retry + 1, generation));
      else ratioError.value = `Could not load rotation ratio: ${errorText(e)}`;
    }
  }

  return {
    mode,
    alternate,
    ratio,
    newPerReturning,
    policyError,
    ratioError,
    ratioBusy,
    autoRemoveBusy,
    showPhotos,
    open() {
      closed = false;
      void applyJoinPolicy();
      void applyRatio();
    },
    close() {
      closed = true;
      for (const t of timers) clearTimeout(t);
      timers.clear();
    },
    applyJoinPolicy: () => applyJoinPolicy(),
    applyRatio: () => applyRatio(),
    setMode(next: DisplayMode) {
      mode.value = next;
      writePref(MODE_KEY, next);
      void applyJoinPolicy();
    },
    setAlternate(on: boolean) {
      alternate.value = on;
      writePref(ALTERNATE_KEY, on ? "on" : "off");
      void applyJoinPolicy();
    },
    setRatio(n: number) {
      ratio.value = n;
      return sendRatio(++ratioGeneration);
    },
    setNewPerReturning(on: boolean) {
      newPerReturning.value = on;
      return sendRatio(++ratioGeneration);
    },
    async setAutoRemoveEmpty(enabled: boolean) {
      autoRemoveBusy.value = true;
      try {
        const answer = await core.setAutoRemoveEmpty(enabled);
        const view = env.store.lineView.value;
        if (view) env.store.lineView.value = { ...view, auto_remove_empty: answer === true };
        await env.refresh();
      } catch (e) {
        env.status(`Could not change end-of-night removal: ${errorText(e)}`);
      } finally {
        autoRemoveBusy.value = false;
      }
    },
    async toggleShowApplause() {
      const view = env.store.lineView.value;
      try {
        const answer = await core.setShowApplause(!(view?.show_applause ?? false));
        const now = env.store.lineView.value;
        if (now) env.store.lineView.value = { ...now, show_applause: answer === true };
      } catch (e) {
        console.error("set_show_applause failed:", e);
        env.status(`Couldn't ${view?.show_applause ? "hide" : "show"} the applause meter: ${errorText(e)}`);
      }
    },
    toggleShowPhotos() {
      showPhotos.value = !showPhotos.value;
      writePref(PHOTOS_KEY, showPhotos.value ? "on" : "off");
    },
  };
}
