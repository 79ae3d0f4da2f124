// A small stand-in for the account's cloud API on 127.0.0.1: it answers the browser's CORS
// preflight, hands every other request (with its whole body) to the test's routes, answers what
// they return as JSON, and "not here" (404) for what they leave. Calls are recorded in order.
//
//   const cloud = await startFakeCloud((call) => (call.path === "/api/gigs" ? [200, GIGS] : undefined));
//   ... cloud.url ... cloud.calls ... await cloud.close();
import { type IncomingMessage, type ServerResponse, createServer } from "node:http";
import type { AddressInfo } from "node:net";

export interface CloudCall {
  method: string;
  path: string;
  auth: string | undefined;
  body: string;
}

// A status and the JSON body; null sends an empty body.
export type CloudReply = [status: number, body: unknown];

export interface FakeCloud {
  url: string;
  // Every request but the preflights, as they arrived.
  calls: CloudCall[];
  close(): Promise<void>;
}

export interface FakeCloudOptions {
  // Answer the relay's WebSocket upgrades with 503, so the show stays offline and retries.
  relayDown?: boolean;
}

function answer(res: ServerResponse, [status, body]: CloudReply): void {
  res.writeHead(status, {
    "Access-Control-Allow-Origin": "*",
    "Access-Control-Allow-Headers": "Authorization, Content-Type",
    "Access-Control-Allow-Methods": "GET, POST, PUT, DELETE",
    "Content-Type": "application/json",
  });
  res.end(body === null ? "" : JSON.stringify(body));
}

export async function startFakeCloud(
  routes: (call: CloudCall) => CloudReply | undefined,
  options: FakeCloudOptions = {},
): Promise<FakeCloud> {
  const calls: CloudCall[] = [];
  const server = createServer((req: IncomingMessage, res: ServerResponse) => {
    let body = "";
    req.on("data", (d) => (body += String(d)));
    req.on("end", () => {
      if (req.method === "OPTIONS") return answer(res, [204, null]);
      const call: CloudCall = {
        method: req.method ?? "GET",
        path: req.url ?? "/",
        auth: req.headers.authorization,
        body,
      };
      calls.push(call);
      answer(res, routes(call) ?? [404, { error: "not here" }]);
    });
  });
  if (options.relayDown) server.on("upgrade", (_req, socket) => socket.end("HTTP/1.1 503 Service Unavailable\r\n\r\n"));
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", () => resolve()));
  return {
    url: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    calls,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}
