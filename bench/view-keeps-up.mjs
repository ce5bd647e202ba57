// ei-bus view beside `ei-bus monitor --json > /dev/null`, both as the real processes, fed the same
// burst of item notifications on a real nats-server, in pairs run back to back (the order turns
// each pair). A benchmark, not a test.
//
//   node --experimental-websocket bench/view-keeps-up.mjs BUILD_DIR [PAIRS] [BURST]
// BUILD_DIR holds bin/ei-bus and bin/ei_bench_view (the bench preset's); nats-server must be
// installed. BURST (60,000 unless told) stays under libnats's pending limit of 65,536 messages a
// subscription, so that neither tool drops any while it falls behind the publisher.
//
// Each tool hears one message alone, then the burst (ei_bench_view --publish prints when it sent
// each, on the steady clock that every process here shares):
// - monitor: `--count BURST+1`; done when it ends, less its own end after the last message (a
//   `--count 1` run: from the lone message to its end); the CPU time of its threads over the
//   burst is read from /proc every millisecond until it ends (the last reading stands).
// - view: done when it has the last message, read from its page's WebSocket; when it heard the
//   first and the last, from its own stamps in its log, put on the publisher's clock by the lone
//   message; the CPU time of its threads from /proc once it has the last.
// Handled per second: BURST / (done - the burst's start).
//
// Before the pairs, the view's memory: with a history of 8, 32 and 128 MiB (EI_VIEW_MEMORY_MIB),
// fed bursts until it has dropped twice what it keeps, its resident and peak memory beside its
// history's own figures.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir, cpus, loadavg } from 'node:os';
import path from 'node:path';

const build = process.argv[2];
const PAIRS = Number(process.argv[3] || 15);
const BURST = Number(process.argv[4] || 60000);
const BOUND_MS = 30000;
const BUS = path.join(build, 'bin/ei-bus');
const PUBLISHER = path.join(build, 'bin/ei_bench_view');
const TARGET = 0.9;
const MEMORY_MIB = (process.env.EI_VIEW_MEMORY_MIB || '8,32,128').split(',').filter(Boolean).map(Number);

const nowNs = () => process.hrtime.bigint();  // CLOCK_MONOTONIC, as std::chrono::steady_clock
const within = (promise, what) => Promise.race([promise, new Promise((_, reject) =>
  setTimeout(() => reject(new Error(`${what}: not within ${BOUND_MS} ms`)), BOUND_MS))]);

/** The CPU time of every thread of @p pid so far, in ns; null once it has ended. */
function cpuNs(pid) {
  try {
    let total = 0n;
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      total += BigInt(readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]);
    }
    return total;
  } catch {
    return null;
  }
}

function start(program, args, env, ready) {
  const child = spawn(program, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  child.said = '';
  child.ended = new Promise((resolve) => child.once('exit', (code) => resolve({ code, at: nowNs() })));
  const heard = new Promise((resolve, reject) => {
    child.stderr.on('data', (d) => {
      child.said += d;
      const match = child.said.match(ready);
      if (match) resolve(match);
    });
    child.once('exit', (code) => reject(new Error(`${program} ended (${code}): ${child.said}`)));
  });
  return { child, ready: within(heard, `${program} ${args[0]} ready`) };
}

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGINT');
  await within(child.ended, 'the tool\'s stop');
}

function publish(env) {
  const out = execFileSync(PUBLISHER, ['--publish', String(BURST)], { env, timeout: BOUND_MS }).toString();
  const [first, burst] = out.trim().split(' ').map(BigInt);
  return { first, burst };
}

async function startServer(work) {
  const { child, ready } = start('nats-server', ['-a', '127.0.0.1', '-p', '-1'],
                                 process.env, /Listening for client connections on (\S+)/);
  child.stderr.on('data', () => {});  // read on, so that it never waits for us
  const match = await ready;
  return { server: child, url: `nats://${match[1]}` };
}

/** monitor's own end after its last message (its connection's close, its threads' joins). */
async function monitorTail(env) {
  const { child, ready } = start(BUS, ['monitor', '--json', '--count', '1'], env, /ei-bus: monitoring/);
  await ready;
  const sent = publish(env);
  const { code, at } = await within(child.ended, 'monitor --count 1');
  if (code !== 0) throw new Error(`monitor ended with ${code}: ${child.said}`);
  return at - sent.first;
}

async function monitorRun(env) {
  const tail = await monitorTail({ ...env, ZIN_BUS_ROOT: env.ZIN_BUS_ROOT + 't' });
  const { child, ready } = start(BUS, ['monitor', '--json', '--count', String(BURST + 1)], env, /ei-bus: monitoring/);
  await ready;
  let cpu = null;
  const sampler = setInterval(() => { cpu = cpuNs(child.pid) ?? cpu; }, 1);
  const before = cpuNs(child.pid);
  const sent = publish(env);
  const { code, at } = await within(child.ended, 'monitor --count');
  clearInterval(sampler);
  if (code !== 0) throw new Error(`monitor ended with ${code}: ${child.said}`);
  return { rate: BURST / (Number(at - tail - sent.burst) / 1e9), cpuPerMessageNs: Number(cpu - before) / BURST };
}

/** The page's side of the view: its WebSocket, and the newest figures it was told. */
function openPage(url) {
  const socket = new WebSocket(url.replace('http://', 'ws://') + 'ws', { headers: { Origin: url.replace(/\/$/, '') } });
  const page = { socket, count: 0, waiters: [], replies: [] };
  socket.onmessage = (event) => {
    const m = JSON.parse(event.data);
    for (const x of m.modules || []) if (x.server === 300) page.count = x.messages;
    if (m.history) page.history = m.history;
    if (m.type === 'log') page.replies.push(m);
    page.waiters = page.waiters.filter((w) => !w());
  };
  page.until = (done, what) => within(new Promise((resolve) => {
    const check = () => { if (done()) { resolve(); return true; } return false; };
    if (!check()) page.waiters.push(check);
  }), what);
  page.ask = async (request) => {
    const before = page.replies.length;
    socket.send(JSON.stringify(request));
    await page.until(() => page.replies.length > before, `an answer to ${request.type}`);
    return page.replies[page.replies.length - 1];
  };
  return new Promise((resolve, reject) => { socket.onopen = () => resolve(page); socket.onerror = reject; });
}

async function viewRun(env) {
  const { child, ready } = start(BUS, ['view', '--listen', '127.0.0.1:0'], env, /at (http:\/\/\S+);/);
  const url = (await ready)[1];
  try {
    const page = await openPage(url);
    // The log's rows only when asked for: the page takes no part of the view's work meanwhile.
    await page.ask({ type: 'filter', kind: 'other' });
    const before = cpuNs(child.pid);
    const sent = publish(env);
    await page.until(() => page.count >= BURST + 1, 'the view\'s count');
    const seenAt = nowNs();  // a tick (50 ms) late at most: a check on the stamps below
    const cpu = cpuNs(child.pid);
    await page.ask({ type: 'filter' });
    const rows = [...(await page.ask({ type: 'log', since: 0 })).log,
                  ...(await page.ask({ type: 'log', since: BURST })).log];
    const lone = rows.find((r) => r.seq === 1);
    const last = rows.find((r) => r.seq === BURST + 1);
    if (!lone || !last) throw new Error('the view\'s log lacks its first or last message');
    const doneAt = sent.first + BigInt(last.t - lone.t);
    page.socket.close();
    if (doneAt > seenAt) throw new Error('the view\'s stamps put its last message after the page saw it');
    return { rate: BURST / (Number(doneAt - sent.burst) / 1e9), seenRate: BURST / (Number(seenAt - sent.burst) / 1e9),
             cpuPerMessageNs: Number(cpu - before) / BURST };
  } finally {
    await stop(child);
  }
}

/** kB of a process's memory from /proc/PID/status: VmRSS (now) or VmHWM (its peak). */
const memoryKb = (pid, field) => Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`${field}:\\s+(\\d+)`))[1]);

/**
 * The view with a history of @p mib MiB, fed bursts until it has dropped at least twice what it
 * holds: its memory then, beside its memory before the first message and its history's figures.
 */
async function memoryRun(env, mib) {
  const { child, ready } = start(BUS, ['view', '--listen', '127.0.0.1:0', '--history', String(mib)], env, /at (http:\/\/\S+);/);
  const url = (await ready)[1];
  try {
    const page = await openPage(url);
    await page.ask({ type: 'filter', kind: 'other' });
    const idleKb = memoryKb(child.pid, 'VmRSS');
    let sent = 0;
    while (sent === 0 || page.history.dropped < 2 * page.history.messages) {
      publish(env);
      sent += BURST + 1;
      await page.until(() => page.count >= sent && page.history, 'the view\'s count');
    }
    const h = page.history;
    return { history_mib: mib, messages_sent: sent, kept: h.messages, dropped: h.dropped,
             used_mib: +(h.used / 1048576).toFixed(2), bound_mib: h.bound / 1048576,
             rss_idle_mib: +(idleKb / 1024).toFixed(1), rss_mib: +(memoryKb(child.pid, 'VmRSS') / 1024).toFixed(1),
             peak_rss_mib: +(memoryKb(child.pid, 'VmHWM') / 1024).toFixed(1) };
  } finally {
    await stop(child);
  }
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2; };
const range = (xs) => `${Math.min(...xs).toFixed(3)} .. ${Math.max(...xs).toFixed(3)}`;

const work = mkdtempSync(path.join(tmpdir(), 'ei-view-keeps-up-'));
const { server, url } = await startServer(work);
const loadBefore = loadavg();
const pairs = [];
const memory = [];
try {
  for (const mib of MEMORY_MIB) {
    memory.push(await memoryRun({ ...process.env, ZIN_BUS_URL: url, HOF_TRACE_LEVEL: '0', ZIN_BUS_ROOT: `keepsupm${mib}` }, mib));
    console.error(`memory: ${JSON.stringify(memory[memory.length - 1])}`);
  }
  for (let i = 0; i < PAIRS; i++) {
    const env = { ...process.env, ZIN_BUS_URL: url, HOF_TRACE_LEVEL: '0' };
    const run = (tool) => (tool === 'monitor' ? monitorRun : viewRun)({ ...env, ZIN_BUS_ROOT: `keepsup${i}${tool[0]}` });
    const order = i % 2 ? ['view', 'monitor'] : ['monitor', 'view'];
    const got = {};
    for (const tool of order) got[tool] = await run(tool);
    pairs.push({ ...got, ratio: got.view.rate / got.monitor.rate });
    console.error(`pair ${i + 1}: view ${got.view.rate.toFixed(0)}/s (seen by its page at ${got.view.seenRate.toFixed(0)}/s), monitor ${got.monitor.rate.toFixed(0)}/s, ratio ${pairs[i].ratio.toFixed(3)}`);
  }
} finally {
  await stop(server);
  rmSync(work, { recursive: true, force: true });
}
const column = (f) => pairs.map(f);
console.log(JSON.stringify({
  burst: BURST, pairs: pairs.length, cpus: cpus().length,
  load_before: loadBefore.map((x) => +x.toFixed(1)), load_after: loadavg().map((x) => +x.toFixed(1)),
  date: new Date().toISOString(),
  commit: execFileSync('git', ['rev-parse', '--short', 'HEAD'], { cwd: path.dirname(new URL(import.meta.url).pathname) }).toString().trim(),
  view_per_s: { median: median(column((p) => p.view.rate)), range: range(column((p) => p.view.rate)) },
  monitor_per_s: { median: median(column((p) => p.monitor.rate)), range: range(column((p) => p.monitor.rate)) },
  view_cpu_ns_per_message: median(column((p) => p.view.cpuPerMessageNs)),
  monitor_cpu_ns_per_message: median(column((p) => p.monitor.cpuPerMessageNs)),
  ratio: { median: median(column((p) => p.ratio)), range: range(column((p) => p.ratio)),
           met: `${column((p) => p.ratio).filter((r) => r >= TARGET).length}/${pairs.length}`, target: TARGET },
  view_at_least_100k: `${column((p) => p.view.rate).filter((r) => r >= 100000).length}/${pairs.length}`,
  memory,
}, null, 1));
