// The viewer page: one WebSocket to vantorel-web, frames drawn into the canvas as they come,
// mouse and keys turned into view and editor requests. No build step, no outside code.
'use strict';

const $ = (id) => document.getElementById(id);
const state = {
  ws: null, objects: {}, workflow: null, selected: '', ended: false, running: false, paused: false,
  runner: { state: 'off', node: null, nodes: {} },  // as the bridge last had it from the server
  frames: 0, frameTimes: [], latencies: [], stages: [], drawn: 0, status: null, captureName: '',
};
window.viewer = state;  // read by the browser tests

const canvas = $('view');
const ctx = canvas.getContext('2d');

function send(message) {
  if (state.ws && state.ws.readyState === WebSocket.OPEN && !state.ended) state.ws.send(JSON.stringify(message));
}

function banner(text, ended) {
  const b = $('banner');
  b.textContent = text;
  b.hidden = false;
  b.classList.toggle('ended', !!ended);
  clearTimeout(banner.timer);
  if (!ended) banner.timer = setTimeout(() => { if (!state.ended) b.hidden = true; }, 8000);
}

// ---- connection ----

function connect() {
  const ws = new WebSocket(`ws://${location.host}/ws${location.search}`);
  ws.binaryType = 'arraybuffer';
  state.ws = ws;
  ws.onopen = () => send({ op: 'frame' });
  ws.onmessage = (e) => (typeof e.data === 'string' ? onText(JSON.parse(e.data)) : onBinary(e.data));
  ws.onclose = () => {
    if (!state.ended) {
      state.ended = true;
      banner('The connection to vantorel-web was lost: the viewer has ended. Reload once it runs again.', true);
    }
    setControls();
  };
}

function onText(m) {
  switch (m.type) {
    case 'hello':
      canvas.width = m.width; canvas.height = m.height;
      $('stage').style.width = `${m.width}px`;  // the view at the server's frame size
      state.workflow = m.workflow; state.runner = m.runner || state.runner;
      setObjects(m.objects); drawWorkflow(); log(m.lines); onStatus(m.status);
      if (m.selected) send({ op: 'select', name: m.selected });
      if (m.ended) onEnded(m.ended);
      break;
    case 'objects': setObjects(m.objects); break;
    case 'selected': showSelected(m); break;
    case 'status': onStatus(m); break;
    case 'runner': onRunner(m); break;
    case 'log':
      log(m.lines);
      for (const line of m.lines) if (line.s === 'err') banner(`The server reported: ${line.t}`, false);
      break;
    case 'capture': state.captureName = m.name; break;
    case 'error': banner(m.message, false); break;
    case 'ended': onEnded(m.message); break;
  }
}

function onEnded(message) {
  state.ended = true;
  $('wf-state').textContent = '';
  banner(message, true);
  setControls();
}

// Binary messages: kind (1 the view, 2 and 3 a camera's colour and depth), 7 bytes of padding,
// when the bridge had the server's bytes and when it had encoded them (ms since the epoch), JPEG.
const wallNow = () => performance.timeOrigin + performance.now();

async function onBinary(buffer) {
  const received = wallNow();
  const view = new DataView(buffer);
  const kind = view.getUint8(0);
  const had = view.getFloat64(8, true), encoded = view.getFloat64(16, true);
  const blob = new Blob([buffer.slice(24)], { type: 'image/jpeg' });
  if (kind === 1) {
    const bitmap = await createImageBitmap(blob);
    const decoded = wallNow();
    ctx.drawImage(bitmap, 0, 0);
    bitmap.close();
    state.frames += 1;
    state.frameTimes.push(performance.now());
    requestAnimationFrame(() => {
      const painted = wallNow();
      state.latencies.push(painted - had);
      state.stages.push({ encode: encoded - had, transfer: received - encoded, decode: decoded - received, paint: painted - decoded });
      if (state.latencies.length > 1000) { state.latencies.shift(); state.stages.shift(); }
      state.drawn += 1;
    });
    send({ op: 'frame' });
  } else {
    const img = kind === 2 ? $('cap-colour') : $('cap-depth');
    if (img.src) URL.revokeObjectURL(img.src);
    img.src = URL.createObjectURL(blob);
    img.title = state.captureName;
  }
}

// ---- status ----

function fps() {
  const now = performance.now();
  state.frameTimes = state.frameTimes.filter((t) => now - t < 1000);
  return state.frameTimes.length;
}

function onStatus(s) {
  if (!s) return;
  state.status = s; state.running = s.running; state.paused = s.paused;
  showStatus();
  setControls();
}

function showStatus() {
  const s = state.status || { sim_seconds: 0, real_time_factor: 0 };
  let text = `${fps()} fps · sim ${s.sim_seconds.toFixed(2)} s · ${s.real_time_factor.toFixed(2)}× real time`;
  if (s.time_scale !== undefined) text += ` · scale ${s.time_scale}`;
  if (s.paused) text += ' · paused';
  if (state.ended) text += ' · server ended';
  $('status').textContent = text;
}
setInterval(showStatus, 500);

function setControls() {
  const off = state.ended;
  for (const b of document.querySelectorAll('button, select, input')) b.disabled = off;
  if (off) return;
  $('wf-start').disabled = !state.workflow || state.running;
  $('wf-stop').disabled = !state.workflow;
  $('wf-pause').textContent = state.paused ? 'Resume' : 'Pause';
  if (state.running) $('wf-state').textContent = state.paused ? 'paused' : 'running';
}

// ---- log ----

function log(lines) {
  const box = $('log');
  const atEnd = box.scrollTop + box.clientHeight >= box.scrollHeight - 4;
  for (const line of lines || []) {
    const div = document.createElement('div');
    div.textContent = line.t;
    if (line.s === 'err') div.className = 'err';
    else if (line.t === 'Workflow stopped!') div.className = 'stopped';
    else if (line.t === 'Workflow finished.') div.className = 'finished';
    box.appendChild(div);
  }
  while (box.childNodes.length > 1000) box.removeChild(box.firstChild);
  if (atEnd) box.scrollTop = box.scrollHeight;
}

// ---- objects and selection ----

function setObjects(objects) {
  state.objects = objects || {};
  const body = $('objects').tBodies[0];
  body.textContent = '';
  for (const [name, record] of Object.entries(state.objects)) {
    const row = body.insertRow();
    row.insertCell().textContent = name;
    row.insertCell().textContent = record.kind;
    row.dataset.name = name;
    row.classList.toggle('selected', name === state.selected);
    row.onclick = () => send({ op: 'select', name });
    row.ondblclick = () => send({ op: 'centre', name });
    row.title = 'Double-click to turn the view onto it';
  }
  const cameras = Object.entries(state.objects).filter(([, r]) => r.kind === 'Camera3D').map(([n]) => n);
  const select = $('camera');
  const current = select.value;
  select.textContent = '';
  for (const name of cameras) select.add(new Option(name, name));
  if (cameras.includes(current)) select.value = current;
  $('camera-panel').hidden = cameras.length === 0;
}

const degrees = (r) => (r * 180) / Math.PI;
const radians = (d) => (d * Math.PI) / 180;

function showSelected(m) {
  state.selected = m.name || '';
  for (const row of $('objects').tBodies[0].rows) row.classList.toggle('selected', row.dataset.name === state.selected);
  $('selected-panel').hidden = !state.selected;
  if (!state.selected) return;
  const r = m.record;
  $('sel-name').textContent = `${state.selected} (${r.kind})`;
  ['x', 'y', 'z'].forEach((axis, i) => {
    $(`pos-${axis}`).value = Number(r.pos[i]).toFixed(4);
    $(`rot-${axis}`).value = degrees(Number(r.rot[i])).toFixed(2);
  });
  $('new-name').value = state.selected;
  $('record').textContent = JSON.stringify(r, null, 2);
}

function vector(prefix, convert) {
  return ['x', 'y', 'z'].map((axis) => convert(parseFloat($(`${prefix}-${axis}`).value)));
}

$('set-pos').onclick = () => send({ op: 'set_pos', name: state.selected, pos: vector('pos', (v) => v) });
$('set-rot').onclick = () => send({ op: 'set_rot', name: state.selected, rot: vector('rot', radians) });
$('rename').onclick = () => send({ op: 'rename', name: state.selected, new_name: $('new-name').value });
$('remove').onclick = () => {
  const b = $('remove');
  if (b.dataset.armed) { delete b.dataset.armed; b.textContent = 'Remove'; send({ op: 'remove', name: state.selected }); return; }
  b.dataset.armed = '1'; b.textContent = 'Really remove?';
  setTimeout(() => { delete b.dataset.armed; b.textContent = 'Remove'; }, 4000);
};

// ---- workflow ----

// The runner's state as the server reports it: the run's state and each node's.
function onRunner(m) {
  const before = state.runner.state;
  state.runner = m;
  drawWorkflow();
  if (m.state === before) return;
  if (m.state === 'finished') $('wf-state').textContent = 'finished';
  if (m.state === 'stopped') {
    $('wf-state').textContent = 'stopped (see the output)';
    banner('The workflow stopped on a failing node; its trace is in the server output.', false);
  }
}

function drawWorkflow() {
  const list = $('wf-nodes');
  list.textContent = '';
  const doc = state.workflow;
  if (!doc || !doc.declare) { list.textContent = 'This scene has no workflow.'; setControls(); return; }
  // Nodes in the order a run meets them, then any that no run reaches.
  const order = [];
  const visit = (id) => {
    if (!id || order.includes(id) || !(id in doc.declare)) return;
    order.push(id);
    const node = doc.declare[id];
    visit(node.next);
    for (const branch of node.alt || []) visit(branch.next);
  };
  visit(doc.run);
  for (const id of Object.keys(doc.declare)) visit(id);
  for (const id of order) {
    const node = doc.declare[id];
    const li = document.createElement('li');
    li.dataset.id = id;
    li.dataset.state = (state.runner.nodes || {})[id] || 'idle';
    if (li.dataset.state !== 'idle') li.classList.add(li.dataset.state);
    const links = [];
    if (node.next) links.push(`→ ${node.next}`);
    for (const branch of node.alt || []) links.push(`on ${branch.err} → ${branch.next}`);
    li.textContent = `${id}: ${node.name}.${node.fun} `;
    const span = document.createElement('span');
    span.className = 'links';
    span.textContent = links.join(', ');
    li.appendChild(span);
    list.appendChild(li);
  }
  setControls();
}

$('wf-start').onclick = () => { $('wf-state').textContent = ''; send({ op: 'workflow', action: 'start' }); };
$('wf-stop').onclick = () => { $('wf-state').textContent = ''; send({ op: 'workflow', action: 'stop' }); };
$('wf-pause').onclick = () => send({ op: 'workflow', action: state.paused ? 'resume' : 'pause' });

// ---- cameras ----

$('capture').onclick = () => { if ($('camera').value) send({ op: 'capture', name: $('camera').value }); };

// ---- the view: mouse and keys ----

const drag = { active: false, mode: '', x: 0, y: 0, moved: 0, dx: 0, dy: 0 };

function normalised(e) {
  const box = canvas.getBoundingClientRect();
  return { x: Math.min(Math.max((e.clientX - box.left) / box.width, 0), 1), y: Math.min(Math.max((e.clientY - box.top) / box.height, 0), 1) };
}

function flushDrag() {
  if (!drag.dx && !drag.dy) return;
  const scale = canvas.width / canvas.getBoundingClientRect().width;
  if (drag.mode === 'rotate') send({ op: 'rotate', x: drag.dx * 0.4, y: drag.dy * 0.8 });
  else send({ op: 'pan', x: drag.dx * scale, y: drag.dy * scale });
  drag.dx = 0; drag.dy = 0;
}
setInterval(flushDrag, 40);

canvas.addEventListener('contextmenu', (e) => e.preventDefault());
canvas.addEventListener('mousedown', (e) => {
  drag.active = true; drag.moved = 0; drag.x = e.clientX; drag.y = e.clientY;
  drag.mode = e.button === 2 || e.shiftKey ? 'pan' : 'rotate';
  canvas.classList.add('dragging');
  canvas.focus();
  e.preventDefault();
});
window.addEventListener('mousemove', (e) => {
  if (!drag.active) return;
  const dx = e.clientX - drag.x, dy = e.clientY - drag.y;
  drag.x = e.clientX; drag.y = e.clientY;
  drag.moved += Math.abs(dx) + Math.abs(dy);
  if (drag.moved > 4) { drag.dx += dx; drag.dy += dy; }
});
window.addEventListener('mouseup', (e) => {
  if (!drag.active) return;
  drag.active = false;
  canvas.classList.remove('dragging');
  flushDrag();
  if (drag.moved <= 4 && e.button === 0 && !e.shiftKey) {
    const p = normalised(e);
    const shape = $('add-shape').value;
    send(shape ? { op: 'add', shape, x: p.x, y: p.y } : { op: 'pick', x: p.x, y: p.y });
  }
});
canvas.addEventListener('wheel', (e) => {
  e.preventDefault();
  send({ op: 'zoom', f: Math.min(Math.max(Math.exp(e.deltaY * 0.001), 0.5), 2) });
}, { passive: false });

$('view-default').onclick = () => send({ op: 'view', name: 'default' });
$('view-fit').onclick = () => send({ op: 'view', name: 'fit' });
for (const b of document.querySelectorAll('[data-view]')) b.onclick = () => send({ op: 'view', name: b.dataset.view });
$('add-shape').onchange = () => canvas.classList.toggle('adding', !!$('add-shape').value);
window.addEventListener('keydown', (e) => {
  if (e.target.tagName === 'INPUT' || e.target.tagName === 'SELECT') return;
  if (e.key === 'Home' || e.key === '0') send({ op: 'view', name: 'default' });
  else if (e.key === 'f' || e.key === 'F') send({ op: 'view', name: 'fit' });
});

connect();
