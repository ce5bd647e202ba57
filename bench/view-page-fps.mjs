// The page of ei-bus view under load, in Debian's headless Chromium: one item of 50 values heard
// 1,000 times a second (a capture played at its pace), plotted as 50 series, while the page's own
// frame counter (window.eiView.frames) is read over a window. A benchmark, not a test.
//
//   node bench/view-page-fps.mjs BUILD_DIR [SECONDS]
// BUILD_DIR holds bin/ei-bus and bin/ei_bench_view (the bench preset's). Needs npm ci in
// tests/browser (playwright-core) and /usr/bin/chromium.
import { createRequire } from 'node:module';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const require = createRequire(new URL('../tests/browser/package.json', import.meta.url));
const { chromium } = require('playwright-core');
const build = process.argv[2];
const windowSeconds = Number(process.argv[3] || 10);
const SERIES = 50;
const RATE = 1000;

const work = mkdtempSync(path.join(tmpdir(), 'ei-view-fps-'));
const capture = path.join(work, 'load.cap');
execFileSync(path.join(build, 'bin/ei_bench_view'),
             ['--write-capture', capture, String(windowSeconds + 30), String(RATE), String(SERIES)]);
const view = spawn(path.join(build, 'bin/ei-bus'),
                   ['view', '--capture', capture, '--listen', '127.0.0.1:0', '--history', '512'],
                   { stdio: ['ignore', 'ignore', 'pipe'] });
const url = await new Promise((resolve, reject) => {
  let said = '';
  const timer = setTimeout(() => reject(new Error(`ei-bus view said: ${said}`)), 30000);
  view.stderr.on('data', (d) => {
    said += d;
    const m = said.match(/at (http:\/\/\S+);/);
    if (m) { clearTimeout(timer); resolve(m[1]); }
  });
});
const profile = mkdtempSync(path.join(tmpdir(), 'ei-view-fps-chromium-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium', headless: true, viewport: { width: 1400, height: 900 },
  args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
         '--disable-sync', '--no-first-run'],
});
try {
  const page = context.pages()[0] || await context.newPage();
  page.setDefaultTimeout(30000);
  page.on('pageerror', (e) => console.log('page error:', String(e)));
  await page.goto(url);
  await page.locator('#player').waitFor();
  await page.evaluate(() => send({ type: 'seek', t: 1e9 }));  // a second in: the item is known
  await page.locator('#items tr.item').first().click();
  await page.waitForFunction((n) => window.eiView.plotted().length === n, SERIES);
  if (process.env.EI_FPS_NO_LOG) await page.evaluate(() => send({ type: 'filter', kind: 'other' }));
  if (process.env.EI_FPS_NO_PLOT) await page.evaluate(() => send({ type: 'unplot' }));
  await page.evaluate(() => send({ type: 'play', speed: 1 }));
  await page.waitForTimeout(3000);  // warm-up: the benchmark's own pause, not a test's wait
  // Chromium's own account of the window: where the renderer's time went (seconds of it).
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const rendererTimes = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics
    .filter((m) => /Duration$/.test(m.name)).map((m) => [m.name, m.value]));
  const timesBefore = await rendererTimes();
  const before = await page.evaluate(() => ({ frames: window.eiView.frames, messages: window.eiView.messages, count: state.items.values().next().value.count, at: performance.now() }));
  await page.waitForTimeout(windowSeconds * 1000);
  const after = await page.evaluate(() => ({ frames: window.eiView.frames, messages: window.eiView.messages, count: state.items.values().next().value.count, at: performance.now(), points: state.plotPoints, busy: window.eiView.busyMs }));
  const timesAfter = await rendererTimes();
  const elapsed = (after.at - before.at) / 1000;
  const renderer_s_per_s = Object.fromEntries(Object.keys(timesAfter)
    .map((k) => [k.replace('Duration', ''), +((timesAfter[k] - timesBefore[k]) / elapsed).toFixed(3)]));
  console.log(JSON.stringify({
    series: SERIES,
    updates_per_second: (after.count - before.count) / elapsed,
    fps: (after.frames - before.frames) / elapsed,
    socket_messages_per_second: (after.messages - before.messages) / elapsed,
    plot_points_at_end: after.points,
    window_s: elapsed,
    busy_ms: after.busy,
    renderer_s_per_s,
    view_rss_mib: Number(readFileSync(`/proc/${view.pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]) / 1024,
  }));
} finally {
  await context.close();
  view.kill('SIGINT');
  rmSync(profile, { recursive: true, force: true });
  rmSync(work, { recursive: true, force: true });
}
