// ei-bus view in Debian's headless Chromium, against a real nats-server with ei-sim: one scenario
// per run (`node view-test.mjs live|write|capture`), as CTest names them. Every wait is bounded.
import { chromium } from 'playwright-core';
import { spawn, execFileSync } from 'node:child_process';
import http from 'node:http';
import { mkdtempSync, readFileSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};
const BUS = env('EI_BUS_PROGRAM');
const SIM = env('EI_SIM_PROGRAM');
const DEMO = env('EI_DEMO_PROGRAM');
const MODEL = env('EI_DEMO_MODEL');
const BROWSER = env('EI_CHROMIUM');
const ARTEFACTS = env('EI_VIEW_ARTEFACTS');
const WAIT_MS = 15000;
const scenario = process.argv[2];

const busEnvironment = {
  ...process.env,
  ZIN_BUS_URL: readFileSync(path.join(env('EI_TEST_NATS_DIR'), 'url'), 'utf8').trim(),
  ZIN_BUS_ROOT: `view${process.pid}`,  // a bus of this run's own on the shared server
  HOF_TRACE_LEVEL: '0',
};

const children = [];
/** `program arguments` in a process of its own, once its standard error says `ready`. */
function start(program, args, ready) {
  const child = spawn(program, args, { env: busEnvironment, stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  child.output = '';
  child.stdout.on('data', (d) => { child.output += d; });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${program} did not say '${ready}': ${child.output}`)), WAIT_MS);
    child.stderr.on('data', (d) => {
      child.output += d;
      const match = child.output.match(ready);
      if (match) { clearTimeout(timer); resolve({ child, match }); }
    });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`${program} ended (${code}): ${child.output}`)); });
  });
}
function stop(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null) return resolve(child.exitCode);
    const timer = setTimeout(() => { child.kill('SIGKILL'); }, WAIT_MS);
    child.once('exit', (code) => { clearTimeout(timer); resolve(code); });
    child.kill('SIGINT');
  });
}

async function startView(args) {
  const { match } = await start(BUS, ['view', '--listen', '127.0.0.1:0', '--model', MODEL, ...args],
                                /at (http:\/\/\S+);/);
  return match[1];
}
const startSim = () => start(SIM, [], /published the initial update/);

async function openPage(url) {
  const profile = mkdtempSync(path.join(tmpdir(), 'ei-view-chromium-'));
  // A fresh profile; Playwright adds --no-sandbox itself where it runs as root.
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: BROWSER, headless: true, viewport: { width: 1200, height: 760 },
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--no-first-run'],
  });
  const page = context.pages()[0] || await context.newPage();
  page.setDefaultTimeout(WAIT_MS);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(url);
  return { context, page, errors, profile };
}

/**
 * Whether the view takes a WebSocket asked for with @p headers (Host and Origin): 101, or refused
 * (civetweb closes the connection, or answers with an error).
 */
function upgrades(url, headers) {
  const { hostname, port } = new URL(url);
  return new Promise((resolve, reject) => {
    const request = http.request({ hostname, port, path: '/ws', headers: {
      Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
      'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==', ...headers } });
    request.setTimeout(WAIT_MS, () => reject(new Error('no answer to the upgrade')));
    request.on('upgrade', (response, socket) => { socket.destroy(); resolve(true); });
    request.on('response', (response) => { response.resume(); resolve(false); });
    request.on('error', () => resolve(false));
    request.end();
  });
}

/** The status of a GET of the page with @p host as its Host. */
function pageStatus(url, host) {
  const { hostname, port } = new URL(url);
  return new Promise((resolve, reject) => {
    const request = http.get({ hostname, port, path: '/', headers: { Host: host } }, (response) => {
      response.resume();
      resolve(response.statusCode);
    });
    request.on('error', reject);
  });
}

async function origins(url) {
  const own = new URL(url).host;
  assert.equal(await upgrades(url, { Host: own, Origin: `http://${own}` }), true, 'its own page');
  assert.equal(await upgrades(url, { Host: own, Origin: 'http://elsewhere.example' }), false, 'another site');
  assert.equal(await upgrades(url, { Host: own }), false, 'no Origin');
  assert.equal(await pageStatus(url, own), 200);
  assert.equal(await pageStatus(url, `rebound.example:${new URL(url).port}`), 403, 'a rebound name');
}

const stateOf = (page, module) => page.locator(`#modules tr[data-module="${module}"] td.state`);
const itemRow = (page, name) => page.locator(`#items tr[data-name="${name}"]`);

async function live(page, sim) {
  // The modules' states and items, as a host hears them after ei-sim's start.
  await assert.doesNotReject(stateOf(page, 'LOR').filter({ hasText: /^0$/ }).waitFor());
  await itemRow(page, 'engine/boiler/temperature').locator('td.values').filter({ hasText: /^20 21$/ }).waitFor();
  await itemRow(page, 'engine/pump/pressure').locator('td.values').filter({ hasText: /^3$/ }).waitFor();
  await page.screenshot({ path: path.join(ARTEFACTS, 'view-live.png') });

  // A plot has its points: one a publication, one series per index.
  await itemRow(page, 'engine/boiler/temperature').click();
  for (let i = 2; i <= 4; i++) {
    sim.kill('SIGUSR1');  // ei-sim publishes its update again
    await itemRow(page, 'engine/boiler/temperature').locator('td:nth-child(6)').filter({ hasText: new RegExp(`^${i}$`) }).waitFor();
  }
  await page.waitForFunction(() => Number(document.getElementById('plot').dataset.points) >= 4);
  const series = await page.evaluate(() => window.eiView.plotted());
  assert.equal(series.length, 2);
  assert.ok(series[0].length >= 4 && series[0].every((v) => v === 20), JSON.stringify(series));
  assert.ok(series[1].every((v) => v === 21), JSON.stringify(series));
  await page.screenshot({ path: path.join(ARTEFACTS, 'view-plot.png') });
  // A choice of indexes shows only those series.
  await page.fill('#plot-indexes', '1');
  await page.dispatchEvent('#plot-indexes', 'change');
  assert.deepEqual(await page.evaluate(() => chart.series.slice(1).map((s) => s.show)), [false, true]);

  // A filter filters: only the pump's messages stay.
  await page.fill('#filter-item', 'engine/pump/*');
  await page.dispatchEvent('#filter-item', 'change');
  await page.waitForFunction(() => {
    const rows = [...document.querySelectorAll('#log tbody tr')];
    return rows.length > 0 && rows.every((r) => r.cells[2].textContent.includes('engine/pump'));
  });
  const pumpRows = await page.locator('#log tbody tr').count();

  // A paused log keeps what came meanwhile, and shows it on resume.
  await page.click('#log-pause');
  sim.kill('SIGUSR1');
  await page.locator('#log-pending').filter({ hasText: /^1 new while paused$/ }).waitFor();
  assert.equal(await page.locator('#log tbody tr').count(), pumpRows);
  await page.click('#log-pause');
  await page.waitForFunction((before) => document.querySelectorAll('#log tbody tr').length === before + 1, pumpRows);

  // A write without --allow-write: no controls, and the server refuses one sent all the same.
  assert.equal(await page.locator('button.set-state').count(), 0);
  await page.evaluate(() => send({ type: 'write', id: 7, op: 'set-engine-state', module: 'LOR', state: 4 }));
  await page.locator('#notice').filter({ hasText: 'refused by the view: it was started without --allow-write' }).waitFor();
  // Input from a page is checked: a bad one is refused with what was wrong.
  await page.evaluate(() => send({ type: 'plot', item: 'x', width: 100000 }));
  await page.locator('#notice').filter({ hasText: "refused: 'width': not a number from 1 to 8192" }).waitFor();
  await stop(sim);
}

async function write(page) {
  await stateOf(page, 'LOR').filter({ hasText: /^0$/ }).waitFor();
  page.on('dialog', (dialog) => dialog.accept());  // the page asks before it writes
  const row = page.locator('#modules tr[data-module="LOR"]');
  await row.locator('input.state-input').fill('4');
  await row.locator('button.set-state').click();
  await page.locator('#notice').filter({ hasText: 'module replied: done' }).waitFor();
  await stateOf(page, 'LOR').filter({ hasText: /^4$/ }).waitFor();
  // The request is paired with its reply: result and round-trip time.
  await page.locator('#log tbody tr[data-kind="request"] td:nth-child(4)').filter({ hasText: /^result 0x0 in [0-9.]+ ms$/ }).first().waitFor();
  // Setting an item: the module's new value comes back to the tree.
  const setpoint = itemRow(page, 'engine/boiler/setpoint');
  await setpoint.locator('input.values-input').fill('85');
  await setpoint.locator('button.set-item').click();
  await setpoint.locator('td.values').filter({ hasText: /^85$/ }).waitFor();
  await page.screenshot({ path: path.join(ARTEFACTS, 'view-write.png') });
}

async function recordTour(file) {
  const { child: record } = await start(BUS, ['record', file], /SIGINT or SIGTERM stops/);
  const tour = spawn(DEMO, ['--no-time'], { env: busEnvironment, stdio: 'ignore' });
  children.push(tour);
  await new Promise((resolve) => tour.once('exit', resolve));
  // The tour's last notification is WEF's state 8: once the capture has it, it has all.
  const deadline = Date.now() + WAIT_MS;
  let listed = '';
  while (Date.now() < deadline) {
    listed = execFileSync(BUS, ['replay', '--list', '--json', file], { env: busEnvironment }).toString();
    if (listed.includes('"server":400') && /"server":400,[^\n]*"state":8/.test(listed)) break;
    await new Promise((r) => setTimeout(r, 50));  // between two reads of a file being written
  }
  assert.equal(await stop(record), 0);
  return listed.trim().split('\n').map((line) => JSON.parse(line));
}

async function capture(page, messages) {
  // A time between two of LOR's states: the page must show the state and values of then.
  const states = messages.filter((m) => m.kind === 'notification' && m.server === 300 && m.state !== undefined);
  assert.ok(states.length >= 3, JSON.stringify(states));
  const at = states[1].time_ns + Math.floor((states[2].time_ns - states[1].time_ns) / 2);
  const stateThen = states[1].state;
  const setpoints = messages.filter((m) => m.server === 300 && m.item_name === 'setpoint' && m.time_ns <= at);
  await page.locator('#player').waitFor();
  await page.evaluate((t) => send({ type: 'seek', t }), at);
  await page.waitForFunction((t) => Number(document.getElementById('time').dataset.t) === t, at);
  await stateOf(page, 'LOR').filter({ hasText: new RegExp(`^${stateThen}$`) }).waitFor();
  if (setpoints.length) {
    const values = setpoints[setpoints.length - 1].values.join(' ');
    await itemRow(page, 'engine/boiler/setpoint').locator('td.values').filter({ hasText: new RegExp(`^${values}$`) }).waitFor();
  }
  await page.screenshot({ path: path.join(ARTEFACTS, 'view-capture.png') });
  // Played to its end, it shows the tour's last state of WEF, 8.
  await page.evaluate(() => send({ type: 'play', speed: 1000 }));
  await stateOf(page, 'WEF').filter({ hasText: /^8$/ }).waitFor();
}

async function main() {
  mkdirSync(ARTEFACTS, { recursive: true });
  let url;
  let sim;
  let messages;
  const work = mkdtempSync(path.join(tmpdir(), 'ei-view-test-'));
  if (scenario === 'live' || scenario === 'write') {
    url = await startView(scenario === 'write' ? ['--allow-write'] : []);
    ({ child: sim } = await startSim());
  } else if (scenario === 'capture') {
    const file = path.join(work, 'tour.cap');
    messages = await recordTour(file);
    url = await startView(['--capture', file]);
  } else {
    throw new Error(`no scenario '${scenario}': live, write or capture`);
  }
  const { context, page, errors, profile } = await openPage(url);
  try {
    if (scenario === 'live') await origins(url);
    if (scenario === 'live') await live(page, sim);
    if (scenario === 'write') await write(page);
    if (scenario === 'capture') await capture(page, messages);
    assert.deepEqual(errors, []);
  } catch (error) {
    await page.screenshot({ path: path.join(ARTEFACTS, `view-${scenario}-failed.png`) }).catch(() => {});
    throw error;
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
    rmSync(work, { recursive: true, force: true });
  }
}

try {
  await main();
  console.log(`view ${scenario}: passed`);
} catch (error) {
  // What the programs said (a sanitizer's report among it) tells more than the page's time-out.
  for (const child of children) console.error(`--- ${child.spawnargs.join(' ')}:\n${child.output || ''}`);
  throw error;
} finally {
  for (const child of children) await stop(child);
}
