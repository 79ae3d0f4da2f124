// A command's raw-bytes answer travels as {"raw": "<base64>"} in place of {"ok": ...}; the page
// gets it back as an ArrayBuffer.
export function base64ToBuffer(text: string): ArrayBuffer {
  const chars = atob(text);
  const bytes = new Uint8Array(chars.length);
  for (let i = 0; i < chars.length; i++) bytes[i] = chars.charCodeAt(i);
  return bytes.buffer;
}

// The result of one answer object: its JSON result, its bytes, or a rejection with its error.
export function answerResult(answer: { ok?: unknown; raw?: unknown; error?: unknown }): unknown {
  if ("ok" in answer) return answer.ok;
  if (typeof answer.raw === "string") return base64ToBuffer(answer.raw);
  throw answer.error;
}
