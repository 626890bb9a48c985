// Shared helpers of the end-to-end suites: starting the program, temp folders, calls.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function tempDir(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

export function cleanup(dir) {
  try {
    rmSync(dir, { recursive: true, force: true });
  } catch {
    // best effort
  }
}

// Starts `tarnwerk-desktop --test-bridge` and waits for its address line.
export function startBridge(binary, env) {
  return new Promise((resolve, reject) => {
    const proc = spawn(binary, ['--test-bridge'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    const timer = setTimeout(() => reject(new Error(`bridge did not start: ${err}`)), 20000);
    proc.stderr.on('data', (d) => (err += d));
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /TW_TEST_BRIDGE (http:\/\/[^/]+)\/\?token=([0-9a-f]+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ proc, base: m[1], token: m[2], url: `${m[1]}/?token=${m[2]}` });
      }
    });
    proc.on('exit', (code) => reject(new Error(`bridge exited with ${code}: ${err}`)));
  });
}

export async function ipc(bridge, cmd, args = {}) {
  const res = await fetch(`${bridge.base}/ipc/${cmd}`, {
    method: 'POST',
    headers: { 'x-tw-token': bridge.token, 'content-type': 'application/json' },
    body: JSON.stringify(args),
  });
  const value = JSON.parse(await res.text());
  return res.ok ? { ok: value } : { error: value };
}

export async function post(bridge, path, body) {
  const res = await fetch(`${bridge.base}${path}`, {
    method: 'POST',
    headers: { 'x-tw-token': bridge.token, 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`${path}: ${res.status} ${await res.text()}`);
}

// Runs a program to its end; answers its exit code and how long it took.
export function runToEnd(binary, args, env, timeoutMs = 10000) {
  return new Promise((resolve) => {
    const started = Date.now();
    const proc = spawn(binary, args, { env, stdio: 'ignore' });
    const timer = setTimeout(() => proc.kill('SIGKILL'), timeoutMs);
    proc.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, ms: Date.now() - started });
    });
  });
}

export function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms))),
  ]).finally(() => clearTimeout(timer));
}
