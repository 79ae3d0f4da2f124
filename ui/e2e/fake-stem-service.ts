// A small stand-in for the vocal-stem service on 127.0.0.1, speaking the routes the core's
// client calls: sign-in and keys, the account, the track list, uploads, jobs with their review,
// render, cancel, stems, downloads and the title-screen redraw. The test drives each job's status
// itself (advance, setStatus) or lets the service step it on a timer (autoAdvanceMs).
//
//   const service = await startFakeStemService({ accounts: [{ email: "kj@example.com", password: "pw" }] });
//   core = await startCore({ env: { ORVELLA_NIMBRAL_URL: service.url } });
//   ... service.advance(jobId) ... await service.close();
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export type JobStatus =
  | "queued"
  | "separating"
  | "transcribing"
  | "rendering"
  | "awaiting_review"
  | "done"
  | "failed"
  | "purged"
  | "canceled";

export interface FakeWord {
  text: string;
  start: number;
  end: number;
}

export interface FakeJob {
  id: string;
  status: JobStatus;
  error: string | null;
  filename: string;
  artist: string;
  title: string;
  track_no: number;
  duration: number;
  quality: string;
  has_video: boolean;
  duet_mode: boolean;
  words: FakeWord[];
  look_settings: Record<string, unknown> | null;
  // Times in seconds since the epoch; each status change adds an entry.
  history: { t: number; s: JobStatus }[];
  created_at: string;
  updated_at: string | null;
  options: Record<string, string>;
  uploadBytes: number;
}

export interface FakeAccount {
  email: string;
  password: string;
  emailVerified?: boolean;
  apiKey?: string;
}

export interface FakeStemServiceOptions {
  accounts?: FakeAccount[];
  // Every key the service accepts besides the accounts' own (a pasted key).
  keys?: string[];
  // How a sign-in hands over the key: in the answer's user record, or only through the session
  // cookie and a second call to /api/auth/api-key.
  keyInLogin?: boolean;
  // Steps every job through its statuses on its own: queued → separating → transcribing →
  // awaiting_review, and rendering → done.
  autoAdvanceMs?: number;
  // The bytes of every audio file in the service's results (an MP3 makes them playable).
  audio?: Buffer;
  // Words of a new job's transcription.
  words?: string[];
}

export interface ServiceRequest {
  method: string;
  path: string;
  query: Record<string, string>;
  body: unknown;
}

export interface FakeStemService {
  url: string;
  jobs: Map<string, FakeJob>;
  requests: ServiceRequest[];
  renders: { id: string; body: Record<string, unknown> }[];
  // Adds a job as if it had been uploaded earlier; answers it.
  addJob(job: Partial<FakeJob> & { filename: string }): FakeJob;
  setStatus(id: string, status: JobStatus, error?: string | null): void;
  // The next status of the job's way through the service; answers it.
  advance(id: string): JobStatus;
  // Uploads wait from now until the returned release is called (the queue shows them uploading).
  holdUploads(): () => void;
  close(): Promise<void>;
}

const NEXT: Partial<Record<JobStatus, JobStatus>> = {
  queued: "separating",
  separating: "transcribing",
  transcribing: "awaiting_review",
  rendering: "done",
};

const DEFAULT_WORDS = ["Hello", "neon", "city", "we", "sing", "tonight"];

// ---- a zip writer (stored members), enough for a karaoke package ----
const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(data: Buffer): number {
  let c = 0xffffffff;
  for (const b of data) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

export function storedZip(members: { name: string; data: Buffer }[]): Buffer {
  const locals: Buffer[] = [];
  const centrals: Buffer[] = [];
  let offset = 0;
  for (const m of members) {
    const name = Buffer.from(m.name, "utf8");
    const crc = crc32(m.data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6); // UTF-8 names
    local.writeUInt16LE(0, 8); // stored
    local.writeUInt16LE(0, 10);
    local.writeUInt16LE(0x21, 12); // 1980-01-01
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(m.data.length, 18);
    local.writeUInt32LE(m.data.length, 22);
    local.writeUInt16LE(name.length, 26);
    local.writeUInt16LE(0, 28);
    locals.push(local, name, m.data);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt16LE(0, 10);
    central.writeUInt16LE(0, 12);
    central.writeUInt16LE(0x21, 14);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(m.data.length, 20);
    central.writeUInt32LE(m.data.length, 24);
    central.writeUInt16LE(name.length, 28);
    central.writeUInt32LE(offset, 42);
    centrals.push(central, name);
    offset += 30 + name.length + m.data.length;
  }
  const dir = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(members.length, 8);
  end.writeUInt16LE(members.length, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, dir, end]);
}

// A second of CD+G: 300 packets of 24 bytes, all empty instructions.
const CDG = Buffer.alloc(300 * 24);

const stem = (job: FakeJob) => `${job.artist || "Artist"} - ${job.title || "Title"}`;

export async function startFakeStemService(options: FakeStemServiceOptions = {}): Promise<FakeStemService> {
  const accounts = (options.accounts ?? []).map((a, i) => ({
    emailVerified: true,
    apiKey: `nb_live_key${i + 1}`,
    ...a,
  }));
  const keys = new Set([...(options.keys ?? []), ...accounts.map((a) => a.apiKey)]);
  const sessions = new Map<string, (typeof accounts)[number]>();
  const jobs = new Map<string, FakeJob>();
  const requests: ServiceRequest[] = [];
  const renders: { id: string; body: Record<string, unknown> }[] = [];
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const audio = options.audio ?? Buffer.from("ID3 fake audio bytes");
  let nextJob = 1;
  let nextKey = 100;
  let uploadGate: Promise<void> | null = null;

  const now = () => Date.now() / 1000;

  function setStatus(id: string, status: JobStatus, error: string | null = null): void {
    const job = jobs.get(id);
    if (!job) throw new Error(`no job ${id}`);
    job.status = status;
    job.error = error;
    job.history.push({ t: now(), s: status });
    job.updated_at = new Date().toISOString();
    schedule(job);
  }

  function schedule(job: FakeJob): void {
    const ms = options.autoAdvanceMs;
    const next = NEXT[job.status];
    if (!ms || !next) return;
    const at = job.status;
    const timer = setTimeout(() => {
      timers.delete(timer);
      if (job.status === at) setStatus(job.id, next);
    }, ms);
    timers.add(timer);
  }

  function addJob(partial: Partial<FakeJob> & { filename: string }): FakeJob {
    const id = partial.id ?? `job-${nextJob}`;
    const seq = nextJob++;
    const created = new Date().toISOString();
    const status = partial.status ?? "queued";
    const words = options.words ?? DEFAULT_WORDS;
    const job: FakeJob = {
      id,
      status,
      error: null,
      artist: "",
      title: partial.filename.replace(/\.[^.]*$/, ""),
      track_no: seq,
      duration: 30,
      quality: "standard",
      has_video: true,
      duet_mode: false,
      words: words.map((text, i) => ({ text, start: 1 + i * 0.5, end: 1.4 + i * 0.5 })),
      look_settings: null,
      history: [{ t: now(), s: status }],
      created_at: created,
      updated_at: null,
      options: {},
      uploadBytes: 0,
      ...partial,
    };
    jobs.set(id, job);
    schedule(job);
    return job;
  }

  function advance(id: string): JobStatus {
    const job = jobs.get(id);
    const next = job && NEXT[job.status];
    if (!next) throw new Error(`job ${id} has no next status`);
    setStatus(id, next);
    return next;
  }

  const trackView = (j: FakeJob) => ({
    id: j.id,
    status: j.status,
    filename: j.filename,
    error: j.error,
    history: JSON.stringify(j.history),
    created_at: j.created_at,
    updated_at: j.updated_at,
  });
  const jobView = (j: FakeJob) => ({
    id: j.id,
    status: j.status,
    error: j.error,
    track_no: j.track_no,
    artist: j.artist,
    title: j.title,
    duration: j.duration,
    quality: j.quality,
    has_video: j.has_video,
    duet_mode: j.duet_mode,
    words: j.words,
    look_settings: j.look_settings,
    output_key: j.status === "done" ? `outputs/${j.id}/${stem(j)}.zip` : null,
  });

  async function handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const chunks: Buffer[] = [];
    for await (const c of req) chunks.push(c as Buffer);
    const raw = Buffer.concat(chunks);
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const path = url.pathname;
    const method = req.method ?? "GET";
    const query = Object.fromEntries(url.searchParams);
    const isJson = (req.headers["content-type"] ?? "").includes("json");
    let body: unknown = null;
    if (isJson && raw.length) {
      try {
        body = JSON.parse(raw.toString("utf8"));
      } catch {
        body = null;
      }
    }
    requests.push({ method, path, query, body: isJson ? body : raw.length });

    const send = (status: number, value: unknown, headers: Record<string, string | string[]> = {}) => {
      res.writeHead(status, { "Content-Type": "application/json", ...headers });
      res.end(JSON.stringify(value));
    };
    const bytes = (data: Buffer, type: string) => {
      res.writeHead(200, { "Content-Type": type, "Content-Length": String(data.length) });
      res.end(data);
    };
    const fields = (body ?? {}) as Record<string, unknown>;

    if (method === "POST" && (path === "/api/auth/login" || path === "/api/auth/register")) {
      const email = String(fields.email ?? "");
      const password = String(fields.password ?? "");
      let account = accounts.find((a) => a.email === email);
      if (path === "/api/auth/register") {
        if (account) return send(409, { error: "An account with this email already exists" });
        account = { email, password, emailVerified: false, apiKey: `nb_live_key${nextKey++}` };
        accounts.push(account);
        keys.add(account.apiKey);
      } else if (!account || account.password !== password) {
        return send(401, { error: "Wrong email or password" });
      }
      const session = `s${nextKey++}`;
      sessions.set(session, account);
      const user = options.keyInLogin === false ? { email } : { email, api_key: account.apiKey };
      return send(200, { user }, { "Set-Cookie": `nb_session=${session}; Path=/; HttpOnly` });
    }

    const cookie = /nb_session=([^;]+)/.exec(req.headers.cookie ?? "")?.[1];
    const bearer = /^Bearer (.+)$/.exec(req.headers.authorization ?? "")?.[1];
    const bySession = cookie ? sessions.get(cookie) : undefined;
    if (method === "POST" && path === "/api/auth/api-key" && bySession) {
      return send(200, { api_key: bySession.apiKey });
    }
    if (!bearer || !keys.has(bearer)) return send(401, { error: "Invalid API key" });
    const account = accounts.find((a) => a.apiKey === bearer);

    if (method === "GET" && path === "/api/account") {
      return send(200, {
        email: account?.email ?? "key@nimbral.test",
        emailVerified: account?.emailVerified ?? true,
        credits: 12,
      });
    }
    if (method === "GET" && path === "/api/auth/me") return send(200, { email: account?.email ?? null });
    if (method === "POST" && path === "/api/auth/api-key") {
      keys.delete(bearer);
      const fresh = `nb_live_key${nextKey++}`;
      keys.add(fresh);
      if (account) account.apiKey = fresh;
      return send(200, { api_key: fresh });
    }
    if (method === "POST" && path === "/api/auth/resend-verification")
      return send(200, { message: "Verification email sent again." });
    if (method === "GET" && path === "/api/billing/packages") return send(200, { packages: [] });
    if (method === "GET" && path === "/api/tracks") {
      return send(200, { tracks: [...jobs.values()].map(trackView) });
    }
    if (method === "POST" && path === "/api/retitle") return bytes(raw, "application/octet-stream");
    if (method === "POST" && path === "/api/jobs") {
      if (uploadGate) await uploadGate;
      const job = addJob({
        filename: query.filename ?? "upload",
        artist: query.artist ?? "",
        title: query.title || (query.filename ?? "upload").replace(/\.[^.]*$/, ""),
        quality: query.quality === "high" ? "high" : "standard",
        duet_mode: query.harmony === "1",
        options: query,
        uploadBytes: raw.length,
      });
      return send(200, { id: job.id, status: job.status });
    }

    const m = /^\/api\/jobs\/([^/]+)(\/.*)?$/.exec(path);
    const job = m ? jobs.get(decodeURIComponent(m[1])) : undefined;
    if (!m || !job) return send(404, { error: "Not found" });
    const rest = m[2] ?? "";
    if (method === "GET" && rest === "") return send(200, jobView(job));
    if (method === "GET" && rest === "/review") {
      if (job.status !== "awaiting_review") return send(409, { error: "This track is not waiting for review" });
      return send(200, {
        words: job.words.map((w) => ({ word: w.text, start: w.start, end: w.end })),
        artist: job.artist,
        title: job.title,
      });
    }
    if (method === "POST" && rest === "/render") {
      renders.push({ id: job.id, body: fields });
      if (typeof fields.artist === "string" && fields.artist.trim()) job.artist = fields.artist.trim();
      if (typeof fields.title === "string" && fields.title.trim()) job.title = fields.title.trim();
      if (Array.isArray(fields.words))
        job.words = (fields.words as Record<string, unknown>[]).map((w) => ({
          text: String(w.word ?? w.text ?? ""),
          start: Number(w.start),
          end: Number(w.end),
        }));
      if (fields.look && typeof fields.look === "object") job.look_settings = fields.look as Record<string, unknown>;
      setStatus(job.id, "rendering");
      return send(200, { ok: true, status: "rendering" });
    }
    if (method === "POST" && rest === "/cancel") {
      setStatus(job.id, "canceled");
      return send(200, { ok: true });
    }
    const ready = job.status === "done";
    if (method === "GET" && rest === "/download") {
      if (!ready) return send(409, { error: "Not ready" });
      return bytes(
        storedZip([
          { name: `${stem(job)}.cdg`, data: CDG },
          { name: `${stem(job)}.mp3`, data: audio },
        ]),
        "application/zip",
      );
    }
    if (method === "GET" && rest === "/video") {
      if (!ready || !job.has_video) return send(404, { error: "No video for this track" });
      return bytes(Buffer.from("fake mp4 video"), "video/mp4");
    }
    const stemMatch = /^\/stems\/(music|vocals|harmony)$/.exec(rest);
    if (method === "GET" && stemMatch) {
      if (!ready || (stemMatch[1] === "harmony" && !job.duet_mode)) return send(404, { error: "No such stem" });
      return bytes(audio, "audio/mpeg");
    }
    return send(404, { error: "Not found" });
  }

  const server: Server = createServer((req, res) => {
    handle(req, res).catch((e) => {
      res.writeHead(500, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ error: String(e) }));
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = (server.address() as AddressInfo).port;

  return {
    url: `http://127.0.0.1:${port}`,
    jobs,
    requests,
    renders,
    addJob,
    setStatus,
    advance,
    holdUploads() {
      let release: () => void = () => undefined;
      uploadGate = new Promise<void>((r) => (release = r));
      return () => {
        uploadGate = null;
        release();
      };
    },
    async close() {
      for (const t of timers) clearTimeout(t);
      timers.clear();
      server.closeAllConnections();
      await new Promise<void>((resolve) => server.close(() => resolve()));
    },
  };
}
