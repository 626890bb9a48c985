// The transport under the command and event layer. Inside the desktop window the page
// talks to the program through the web view's script message handler "tw"; the program
// answers by calling `window.__tw.resolve` and pushes events through `window.__tw.event`.
// Served by the test bridge, the same calls go over same-origin HTTP: POST /ipc/<name>
// and a server-sent event stream at /events.

export type Json = null | boolean | number | string | Json[] | { [k: string]: Json };

interface NativeHandler {
  postMessage(message: string): void;
}

interface Pending {
  resolve(v: unknown): void;
  reject(e: unknown): void;
}

type EventHandler = (payload: unknown) => void;

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, NativeHandler | undefined> };
    __tw?: {
      resolve(id: number, ok: boolean, value: unknown): void;
      event(name: string, payload: unknown): void;
    };
  }
}

const pending = new Map<number, Pending>();
const handlers = new Map<string, Set<EventHandler>>();
let nextId = 1;
let eventSource: EventSource | null = null;

function nativeHandler(): NativeHandler | undefined {
  return typeof window !== 'undefined' ? window.webkit?.messageHandlers?.tw : undefined;
}

export function inDesktopWindow(): boolean {
  return nativeHandler() !== undefined;
}

export function deliverEvent(name: string, payload: unknown) {
  for (const h of [...(handlers.get(name) ?? [])]) {
    try {
      h(payload);
    } catch (e) {
      console.error('[ipc] event handler failed', name, e);
    }
  }
}

if (typeof window !== 'undefined') {
  window.__tw = {
    resolve(id, ok, value) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value);
      else p.reject(value);
    },
    event: deliverEvent,
  };
}

function postNative(message: Record<string, Json>): Promise<unknown> {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    try {
      nativeHandler()!.postMessage(JSON.stringify({ ...message, id }));
    } catch (e) {
      pending.delete(id);
      reject(String(e));
    }
  });
}

async function postBridge(path: string, body: BodyInit, headers: Record<string, string>): Promise<unknown> {
  const res = await fetch(path, { method: 'POST', body, headers, credentials: 'same-origin' });
  const text = await res.text();
  let value: unknown = text;
  try {
    value = JSON.parse(text);
  } catch {
    // A shell failure may come as plain text; it stays a text.
  }
  if (res.ok) return value;
  throw value;
}

export interface CallOptions {
  headers?: Record<string, string>;
  body?: Uint8Array;
}

// One command call: resolves with the command's JSON value, rejects with its error value.
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}, options?: CallOptions): Promise<T> {
  if (inDesktopWindow()) {
    const msg: Record<string, Json> = { kind: 'invoke', cmd, args: args as Json };
    if (options?.headers) msg.headers = options.headers;
    if (options?.body) msg.bodyB64 = bytesToBase64(options.body);
    return postNative(msg) as Promise<T>;
  }
  if (options?.body) {
    const copy = new Uint8Array(options.body);
    return postBridge(`/ipc/${encodeURIComponent(cmd)}`, new Blob([copy]), {
      'content-type': 'application/octet-stream',
      ...(options.headers ?? {}),
    }) as Promise<T>;
  }
  return postBridge(`/ipc/${encodeURIComponent(cmd)}`, JSON.stringify(args), {
    'content-type': 'application/json',
    ...(options?.headers ?? {}),
  }) as Promise<T>;
}

// Shell features that are not commands: native dialogs and the web view's zoom.
export function shell<T = unknown>(feature: string, args: Record<string, unknown> = {}): Promise<T> {
  if (inDesktopWindow()) return postNative({ kind: 'shell', feature, args: args as Json }) as Promise<T>;
  return postBridge(`/shell/${encodeURIComponent(feature)}`, JSON.stringify(args), {
    'content-type': 'application/json',
  }) as Promise<T>;
}

function ensureEventStream() {
  if (inDesktopWindow() || eventSource || typeof EventSource === 'undefined') return;
  eventSource = new EventSource('/events', { withCredentials: false });
  eventSource.onmessage = (m) => {
    try {
      const { event, payload } = JSON.parse(m.data) as { event: string; payload: unknown };
      deliverEvent(event, payload);
    } catch (e) {
      console.error('[ipc] bad event line', e);
    }
  };
}

// Subscribes to a back-end event; answers the unsubscribe operation.
export function listen(name: string, handler: EventHandler): Promise<() => void> {
  let set = handlers.get(name);
  if (!set) handlers.set(name, (set = new Set()));
  set.add(handler);
  ensureEventStream();
  const s = set;
  return Promise.resolve(() => {
    s.delete(handler);
  });
}

export function bytesToBase64(bytes: Uint8Array): string {
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

export function utf8ToBase64(text: string): string {
  return bytesToBase64(new TextEncoder().encode(text));
}
