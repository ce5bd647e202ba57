// The page of ei-bus view: a snapshot on connect, then only changes; it draws at most once a
// frame, whatever the rate of the bus.
'use strict';

const $ = (id) => document.getElementById(id);
const NS = 1e9;
const LOG_KEEP = 2000;  // rows the page keeps; the history keeps the rest
const LOG_ROW_PX = 18;  // each log row's height (view.css): the table holds only those in sight
const LOG_EVERY_MS = 200;  // the log is redrawn at most this often; the rest every frame
let logDrawnAt = 0;
const PLOT_EVERY_MS = 200;  // the plot is redrawn at most 5 times a second: 50 series cost a frame
let plotDrawnAt = 0;
const HUES = ['#1565c0', '#2e7d32', '#c62828', '#6a1b9a', '#ef6c00', '#00838f', '#4e342e',
              '#ad1457', '#558b2f', '#283593'];

const state = {
  socket: null, now: 0, modules: new Map(), items: new Map(), writable: false,
  plotItem: '', plotWidth: 0, plotPoints: 0, paused: false, pending: [], lastSeq: 0,
  dirty: { modules: true, items: true, log: false, history: true }, history: null,
  player: null, nextId: 1, logRows: [], answers: new Map(), answersToShow: new Map(),
  logAdded: 0, changedItems: new Set(), allItems: true,
};
// The page's own frame counter, read by the benchmark and shown in the header.
window.eiView = { frames: 0, fps: 0, messages: 0, busyMs: {} };
function timed(name, work) {
  const start = performance.now();
  work();
  window.eiView.busyMs[name] = (window.eiView.busyMs[name] || 0) + performance.now() - start;
}

function seconds(ns) { return (ns / NS).toFixed(3); }
function mib(bytes) { return (bytes / 1048576).toFixed(1); }
function notice(text, bad) { const n = $('notice'); n.textContent = text; n.className = bad ? 'refused' : ''; }
function send(object) {
  if (state.socket && state.socket.readyState === WebSocket.OPEN) state.socket.send(JSON.stringify(object));
}

function connect() {
  const token = new URLSearchParams(location.search).get('token');
  const url = 'ws://' + location.host + '/ws' + (token ? '?token=' + encodeURIComponent(token) : '');
  const socket = new WebSocket(url);
  state.socket = socket;
  socket.onmessage = (event) => { window.eiView.messages++; timed('take', () => take(JSON.parse(event.data))); };
  socket.onclose = () => { $('connection').textContent = 'view lost'; setTimeout(connect, 1000); };
}

function take(m) {
  switch (m.type) {
    case 'snapshot': return takeSnapshot(m);
    case 'changes': return takeChanges(m);
    case 'now': state.now = m.now; state.allItems = state.dirty.items = state.dirty.modules = true; return;
    case 'plot': return takePlot(m);
    case 'log': return takeLog(m);
    case 'history': state.history = m.history; state.dirty.history = true; return;
    case 'written': return notice((m.refused ? '' : 'module replied: ') + m.outcome, m.refused || m.outcome !== 'done');
    case 'player': return takePlayer(m);
    case 'error': return notice(m.why, true);
  }
}

function takeSnapshot(m) {
  state.now = m.now;
  state.writable = m.writable;
  document.body.classList.toggle('writable', m.writable);
  $('writable').textContent = m.writable ? 'writes allowed' : 'read only';
  $('connection').textContent = m.connection;
  state.modules = new Map(m.modules.map((x) => [x.key, x]));
  state.items = new Map(m.items.map((x) => [x.key, x]));
  $('items').textContent = '';
  $('modules').tBodies[0].textContent = '';
  state.history = m.history;
  state.logRows = [];
  state.pending = [];
  addRows(m.log);
  if (m.player) takePlayer(m.player);
  state.dirty = { modules: true, items: true, log: true, history: true };
  state.allItems = true;
  if (state.plotItem) requestPlot(state.plotItem);
}

function takeChanges(m) {
  state.now = m.now;
  if (m.connection) $('connection').textContent = m.connection;
  if (m.history) { state.history = m.history; state.dirty.history = true; }
  for (const x of m.modules || []) state.modules.set(x.key, x);
  for (const x of m.items || []) { state.items.set(x.key, x); state.changedItems.add(x.key); }
  state.dirty.modules = state.dirty.items = true;
  for (const a of m.answers || []) {
    state.answers.set(a.request, a);
    state.answersToShow.set(a.request, a);
    if (state.answers.size > LOG_KEEP) state.answers.delete(state.answers.keys().next().value);
  }
  if (state.answersToShow.size) state.dirty.log = true;
  if (m.log && m.log.length) addRows(m.log);
  if (m.skipped) notice(m.skipped + ' messages passed too fast to show; pause to read them from the history');
  if (m.plot && m.plot.item === state.plotItem) appendPlot(m.plot);
}

function addRows(rows) {
  if (state.paused) { state.pending.push(...rows); $('log-pending').textContent = state.pending.length + ' new while paused'; return; }
  state.logRows.push(...rows);
  state.logAdded += rows.length;
  if (state.logRows.length > LOG_KEEP) state.logRows.splice(0, state.logRows.length - LOG_KEEP);
  state.dirty.log = true;
}

function takeLog(m) {
  if (!m.reset) return addRows(m.log);
  // A new filter: what passes it now, paused or not.
  state.logRows = m.log.slice(-LOG_KEEP);
  state.pending = [];
  $('log-pending').textContent = '';
  state.dirty.log = true;
}

// ---- drawing, once a frame ----
function frame() {
  window.eiView.frames++;
  try {
    if (state.dirty.history && state.history) drawHistory();
    if (state.dirty.modules) timed('modules', drawModules);
    if (state.dirty.items) timed('items', drawItems);
    const now = performance.now();
    if (state.dirty.log && (state.logScrolled || now - logDrawnAt >= LOG_EVERY_MS)) {
      state.logScrolled = false; timed('log', drawLog); logDrawnAt = now; state.dirty.log = false; }
    if (state.dirty.plot && chart && now - plotDrawnAt >= PLOT_EVERY_MS) {
      timed('plot', () => chart.setData(plotData));
      plotDrawnAt = now;
      state.dirty.plot = false;
    }
  } finally {
    state.dirty.modules = state.dirty.items = state.dirty.history = false;
    requestAnimationFrame(frame);  // a fault in one frame is reported, and the next one is drawn
  }
}
let fpsMark = { at: performance.now(), frames: 0 };
setInterval(() => {
  const now = performance.now();
  window.eiView.fps = (window.eiView.frames - fpsMark.frames) * 1000 / (now - fpsMark.at);
  fpsMark = { at: now, frames: window.eiView.frames };
  $('fps').textContent = window.eiView.fps.toFixed(0) + ' fps';
}, 1000);

function drawHistory() {
  const h = state.history;
  $('history-used').textContent = mib(h.used);
  $('history-bound').textContent = mib(h.bound);
  $('history-messages').textContent = h.messages;
  $('history-dropped').textContent = h.dropped;
  if (document.activeElement !== $('history-mb')) $('history-mb').value = Math.round(h.bound / 1048576);
}

function lane(module) {
  const div = document.createElement('div');
  div.className = 'lane';
  const from = module.lane.length ? module.lane[0][0] : state.now;
  const span = Math.max(1, state.now - from);
  module.lane.forEach(([t, s], i) => {
    const end = i + 1 < module.lane.length ? module.lane[i + 1][0] : state.now;
    const part = document.createElement('span');
    part.style.width = (100 * Math.max(0, end - t) / span) + '%';
    part.style.background = HUES[s % HUES.length];
    part.textContent = s;
    part.title = 'state ' + s + ' from ' + seconds(t) + ' s';
    div.appendChild(part);
  });
  return div;
}

function drawModules() {
  // Rows are made once and updated in place: what is typed into a row's controls stays.
  const body = $('modules').tBodies[0];
  for (const m of state.modules.values()) {
    let row = body.querySelector('tr[data-key="' + m.key + '"]');
    if (!row) {
      row = body.insertRow();
      row.dataset.key = m.key;
      row.dataset.module = m.name;
      for (let i = 0; i < 6; i++) row.insertCell();
      row.cells[0].textContent = m.name + (m.instance ? '.' + m.instance : '');
      row.cells[1].className = 'state';
      row.cells[5].className = 'write';
      if (state.writable && (m.server === 300 || m.server === 400)) writeControls(row.cells[5], m.name);
    }
    row.cells[1].textContent = m.state === null ? '-' : m.state;
    row.cells[2].textContent = m.messages;
    row.cells[3].textContent = seconds(state.now - m.last_ns) + ' s ago';
    row.cells[4].replaceChildren(lane(m));
  }
}

function writeControls(cell, module) {
  const input = document.createElement('input');
  input.type = 'number'; input.min = 0; input.max = 255; input.size = 3; input.className = 'state-input';
  const set = button('set state', () => write({ op: 'set-engine-state', module, state: Number(input.value) },
                                              'set the engine state of ' + module + ' to ' + input.value));
  set.className = 'set-state';
  cell.append(input, set,
    button('start configuration', () => write({ op: 'start-configuration', module }, 'start the configuration of ' + module)),
    button('stop configuration', () => write({ op: 'stop-configuration', module }, 'stop the configuration of ' + module)));
}

function itemControls(cell, item) {
  const input = document.createElement('input');
  input.size = 10; input.className = 'values-input'; input.placeholder = 'values';
  const set = button('set', () => {
    const words = input.value.trim().split(/\s+/);
    const values = words.map(Number);
    if (!words[0] || values.length > 64 || !values.every((v) => Number.isInteger(v) && v >= -2147483648 && v <= 2147483647)) {
      return notice('values are 1 to 64 signed 32-bit numbers, separated by spaces', true);
    }
    write({ op: 'set-item', module: item.module, path: item.resource, item: item.name, values },
          'set ' + item.module + ' ' + item.resource + ' ' + item.name + ' to ' + values.join(' '));
  });
  set.className = 'set-item';
  cell.append(input, set);
}

function button(text, action) {
  const b = document.createElement('button'); b.textContent = text; b.onclick = action; return b;
}

function write(request, what) {
  const value = request.state;
  if (request.op === 'set-engine-state' && !(Number.isInteger(value) && value >= 0 && value <= 255)) {
    return notice('a state is a number from 0 to 255', true);
  }
  if (!confirm('Really ' + what + ' on the bus?')) return;
  send(Object.assign({ type: 'write', id: state.nextId++ }, request));
}

function drawItems() {
  // Rows are kept and updated in place: a tree of thousands of items stays cheap to redraw.
  const box = $('items');
  // Every row when the time moves on (their ages), else only the items that changed.
  const keys = state.allItems ? [...state.items.keys()] : [...state.changedItems];
  state.allItems = false;
  state.changedItems.clear();
  for (const key of keys) {
    const item = state.items.get(key);
    if (!item) continue;
    let row = box.querySelector('tr[data-item="' + CSS.escape(item.key) + '"]');
    if (!row) row = makeItemRow(box, item);
    const changed = state.now - item.changed_ns < 2 * NS;
    row.classList.toggle('changed', changed);
    row.cells[1].textContent = item.values.join(' ');
    row.cells[2].textContent = item.previous.length ? diff(item.previous, item.values) : '';
    row.cells[3].textContent = seconds(state.now - item.last_ns) + ' s';
    row.cells[4].textContent = item.rate.toFixed(1) + '/s';
    row.cells[5].textContent = item.count;
  }
}

function diff(before, after) {
  return after.map((v, i) => (before[i] === undefined ? '+' + v : v - before[i] >= 0 ? '+' + (v - before[i]) : String(v - before[i]))).join(' ');
}

function makeItemRow(box, item) {
  const moduleId = 'tree-' + item.module + '-' + item.instance;
  let module = document.getElementById(moduleId);
  if (!module) {
    module = document.createElement('details'); module.open = true; module.id = moduleId;
    module.innerHTML = '<summary></summary>';
    module.firstChild.textContent = item.module + (item.instance ? '.' + item.instance : '');
    box.appendChild(module);
  }
  let resource = [...module.querySelectorAll('details')].find((d) => d.dataset.resource === item.resource);
  if (!resource) {
    resource = document.createElement('details'); resource.open = true; resource.dataset.resource = item.resource;
    resource.innerHTML = '<summary></summary><table><thead><tr><th>item</th><th>values</th><th>diff</th><th>age</th><th>rate</th><th>count</th><th class="write">write</th></tr></thead><tbody></tbody></table>';
    resource.firstChild.textContent = item.resource;
    module.appendChild(resource);
  }
  const row = resource.querySelector('tbody').insertRow();
  row.dataset.item = item.key;
  row.dataset.name = item.resource + '/' + item.name;
  row.className = 'item';
  for (let i = 0; i < 7; i++) row.insertCell();
  row.cells[0].textContent = item.name;
  row.cells[1].className = 'values';
  row.cells[6].className = 'write';
  if (state.writable && (item.server === 300 || item.server === 400)) itemControls(row.cells[6], item);
  row.onclick = (event) => { if (!event.target.closest('.write')) requestPlot(item.key); };
  return row;
}

function drawLog() {
  // A window on the kept rows, newest first: the table holds only the rows in sight, so that a
  // draw costs those few whatever the rate; the box's height stands for all of them.
  const box = $('log-box');
  const total = state.logRows.length;
  $('log-space').style.height = (total + 1) * LOG_ROW_PX + 'px';
  // A reader scrolled down keeps his rows in sight while new ones come on top.
  if (box.scrollTop > 0 && state.logAdded) box.scrollTop += state.logAdded * LOG_ROW_PX;
  state.logAdded = 0;
  const first = Math.min(Math.floor(box.scrollTop / LOG_ROW_PX), Math.max(0, total - 1));
  const count = Math.ceil(box.clientHeight / LOG_ROW_PX);
  const rows = document.createDocumentFragment();
  for (let i = first; i < Math.min(total, first + count); i++) rows.appendChild(logRow(state.logRows[total - 1 - i]));
  $('log').style.top = first * LOG_ROW_PX + 'px';
  $('log').tBodies[0].replaceChildren(rows);
  state.answersToShow.clear();  // logRow() shows each row's answer
}

function logRow(r) {
  const row = document.createElement('tr');
  row.dataset.seq = r.seq; row.dataset.kind = r.kind;
  if (r.item) row.dataset.item = r.item;
  row.insertCell().textContent = r.seq;
  row.insertCell().textContent = seconds(r.t);
  // Long lines cost the layout most: the row shows the start, its title the whole.
  const text = row.insertCell();
  text.textContent = r.text.length > 180 ? r.text.slice(0, 180) + '…' : r.text;
  if (r.text.length > 180) text.title = r.text;
  const a = state.answers.get(r.seq);
  const reply = r.paired ? r : a ? { reply_result: a.result, rtt_ns: a.rtt_ns, paired: a.reply } : null;
  showReply(row.insertCell(), r.kind, reply);
  return row;
}

function showReply(cell, kind, reply) {
  if (reply && kind === 'request') {
    cell.textContent = 'result 0x' + reply.reply_result.toString(16) + ' in ' + (reply.rtt_ns / 1e6).toFixed(2) + ' ms';
    cell.className = reply.reply_result !== 0 ? 'refused' : '';
  } else if (reply && kind === 'reply') {
    cell.textContent = 'to #' + reply.paired + ' in ' + (reply.rtt_ns / 1e6).toFixed(2) + ' ms';
  }
}

// ---- the plot: uPlot, one series per index of the item's values ----
let chart = null;
let plotData = [[]];
function requestPlot(key) {
  state.plotItem = key;
  document.querySelectorAll('#items tr.selected').forEach((r) => r.classList.remove('selected'));
  const row = $('items').querySelector('tr[data-item="' + CSS.escape(key) + '"]');
  if (row) row.classList.add('selected');
  state.plotWidth = Math.max(100, Math.min(8192, Math.round($('plot-box').clientWidth)));
  send({ type: 'plot', item: key, width: state.plotWidth });
}

/** The indexes chosen for the plot ("0-3,7"); empty: all. */
function chosenIndexes(count) {
  const text = $('plot-indexes').value.trim();
  if (!text) return null;
  const chosen = new Set();
  for (const part of text.split(',')) {
    const m = part.trim().match(/^(\d+)(?:-(\d+))?$/);
    if (!m) { notice('indexes: "' + part + '" is not N or N-M', true); return null; }
    const from = Number(m[1]); const to = m[2] === undefined ? from : Number(m[2]);
    for (let i = from; i <= Math.min(to, count - 1); i++) chosen.add(i);
  }
  return chosen;
}

function showChosen() {
  if (!chart) return;
  const chosen = chosenIndexes(chart.series.length - 1);
  for (let s = 1; s < chart.series.length; s++) chart.setSeries(s, { show: !chosen || chosen.has(s - 1) });
}

function makeChart(seriesCount) {
  if (chart) chart.destroy();
  const box = $('plot-box');
  const series = [{ label: 's' }];
  for (let s = 0; s < seriesCount; s++) {
    series.push({ label: 'value ' + s, stroke: HUES[s % HUES.length], width: 1, points: { show: false } });
  }
  chart = new uPlot({
    width: box.clientWidth, height: box.clientHeight - 30, series,
    scales: { x: { time: false } }, legend: { show: seriesCount <= 12 },
    axes: [{ label: 's' }, {}],
  }, plotData, box);
  showChosen();
}

function takePlot(m) {
  if (m.item !== state.plotItem) return;
  const item = state.items.get(m.item);
  $('plot-title').textContent = item ? item.module + ' ' + item.resource + '/' + item.name : m.item;
  plotData = [m.t.map((t) => t / NS), ...m.series];
  if (!chart || chart.series.length !== m.series.length + 1) makeChart(m.series.length);
  state.plotPoints = m.t.length;
  $('plot-points').textContent = m.t.length + ' points of ' + m.count;
  $('plot').dataset.points = m.t.length;
  state.dirty.plot = true;
}

function appendPlot(p) {
  if (!chart || p.series.length !== plotData.length - 1) return requestPlot(state.plotItem);
  for (const t of p.t) plotData[0].push(t / NS);
  p.series.forEach((values, s) => { for (const v of values) plotData[s + 1].push(v); });
  state.plotPoints += p.t.length;
  $('plot').dataset.points = state.plotPoints;
  $('plot-points').textContent = state.plotPoints + ' points';
  // Thinned again on the server once the points pass a few per pixel: a tab left open stays light.
  if (state.plotPoints > 3 * state.plotWidth) requestPlot(state.plotItem);
  state.dirty.plot = true;
}

/** The plotted values of each series, for the tests: [[v, ...], ...]. */
window.eiView.plotted = () => plotData.slice(1);

// ---- the capture's player ----
function takePlayer(p) {
  state.player = p;
  $('player').hidden = false;
  $('slider').max = p.end;
  if (document.activeElement !== $('slider')) $('slider').value = p.t;
  $('time').textContent = seconds(p.t) + ' s';
  $('end').textContent = seconds(p.end) + ' s';
  $('damage').textContent = p.damage ? 'damaged: ' + p.damage : '';
  $('time').dataset.t = p.t;
}

// ---- the controls ----
let sentFilter = '';
function sendFilter() {
  const module = $('filter-module').value;
  const filter = JSON.stringify({ type: 'filter', server: module ? Number(module) : null, kind: $('filter-kind').value, item: $('filter-item').value.slice(0, 200) });
  if (filter !== sentFilter) { sentFilter = filter; send(JSON.parse(filter)); }
}
$('filter-module').onchange = $('filter-kind').onchange = sendFilter;
$('filter-item').onchange = sendFilter;
$('log-box').onscroll = () => { state.dirty.log = state.logScrolled = true; };
$('log-pause').onclick = () => {
  state.paused = !state.paused;
  $('log-pause').textContent = state.paused ? 'resume' : 'pause';
  if (!state.paused) {
    const pending = state.pending; state.pending = [];
    $('log-pending').textContent = '';
    addRows(pending);
  }
};
$('history-set').onclick = () => {
  const value = Number($('history-mb').value);
  if (!(Number.isInteger(value) && value >= 1 && value <= 16384)) return notice('the history is 1 to 16384 MiB', true);
  send({ type: 'history', bytes: value * 1048576 });
};
$('plot-indexes').onchange = showChosen;
$('slider').onchange = () => send({ type: 'seek', t: Number($('slider').value) });
$('play').onclick = () => send({ type: 'play', speed: Number($('speed').value) });
$('pause').onclick = () => send({ type: 'pause' });
$('speed').onchange = () => { if (state.player && state.player.playing) send({ type: 'play', speed: Number($('speed').value) }); };

connect();
requestAnimationFrame(frame);
