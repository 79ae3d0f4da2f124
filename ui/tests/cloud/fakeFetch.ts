// A fake fetch for the cloud tests: records each request and answers from a route table;
// a request without a route answers 404.
export interface Seen {
  method: string;
  url: string;
  path: string;
  headers: Record<string, string>;
  body: unknown;
  signal: AbortSignal | null;
}

type Route = { status?: number; body?: unknown } | ((req: Seen) => Promise<Response> | Response);

export function fakeFetch(base = "https://cloud.test") {
  const seen: Seen[] = [];
  const routes = new Map<string, Route>();
  const fetch = async (url: string, init: RequestInit = {}): Promise<Response> => {
    const headers = { ...((init.headers ?? {}) as Record<string, string>) };
    const req: Seen = {
      method: init.method ?? "GET",
      url,
      path: url.startsWith(base) ? url.slice(base.length) : url,
      headers,
      body: typeof init.body === "string" ? JSON.parse(init.body) : undefined,
      signal: init.signal ?? null,
    };
    seen.push(req);
    const r = routes.get(`${req.method} ${req.path}`) ?? routes.get(req.path);
    if (!r) return new Response("no such route", { status: 404 });
    if (typeof r === "function") return r(req);
    const text = r.body === undefined ? "" : typeof r.body === "string" ? r.body : JSON.stringify(r.body);
    return new Response(text === "" && r.status === 204 ? null : text, { status: r.status ?? 200 });
  };
  return {
    base,
    seen,
    fetch,
    route(key: string, r: Route) {
      routes.set(key, r);
    },
    last: () => seen[seen.length - 1],
  };
}
