// The overlay page. "?screen=<n>" shows screen n (a broadcasting program's browser source); "?handler=true"
// is the widget editor's canvas. "?io=<port>" names the Socket.IO port when it is not the usual one.
import { io } from 'socket.io-client';
import { attachEditor } from './editor';
import { isSize, Stage } from './stage';
import './style.css';

const params = new URLSearchParams(location.search);
const editor = params.get('handler') === 'true';
const screenText = params.get('screen') ?? '0';
const port = /^\d{1,5}$/.test(params.get('io') ?? '') ? params.get('io') : '8101';
const host = location.hostname || '127.0.0.1';

document.body.classList.add(editor ? 'editor' : 'overlay');
const root = document.getElementById('stage')!;
// The editor's page runs on the thread of the front end that frames it: its widgets are drawn a few a frame
// there. A broadcast's page draws each as it comes.
const EDITOR_WIDGETS_PER_FRAME = 5;
const stage = editor ? new Stage(root, null, EDITOR_WIDGETS_PER_FRAME) : new Stage(root, Number.parseInt(screenText, 10) || 0);

const socket = io(`http://${host}:${port}/widgets`, {
  query: editor ? { handler: 'true' } : { screen: screenText },
  transports: ['websocket', 'polling'],
  reconnectionDelayMax: 3000,
});

function ask(ids: string[]) {
  for (const id of ids) {
    socket.emit('widgets::widget::req', id);
    socket.emit('widgets::setup::req', id);
  }
}

function reportSize() {
  if (!editor) socket.emit('screen::screen-size::post', { width: Math.round(innerWidth), height: Math.round(innerHeight) });
}
let resizeTimer: ReturnType<typeof setTimeout> | undefined;
addEventListener('resize', () => {
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(reportSize, 300);
});

// A connect, the first or one after the program restarted, makes the next list ask every widget again:
// the program's runtime data starts afresh with it, so what this page drew before may be stale.
let askAll = false;

socket.on('connect', () => {
  document.body.dataset.connected = 'true';
  askAll = true;
  socket.emit('widgets::widget-list::req');
  if (editor) {
    socket.emit('screen::screen-size::req');
    socket.emit('screen::screen-scale::req');
    socket.emit('screen::selected-widget::req');
  } else {
    reportSize();
  }
});
socket.on('disconnect', () => {
  document.body.dataset.connected = 'false';
});

socket.on('widgets::widget-list', (ids: unknown) => {
  if (!Array.isArray(ids)) return;
  // The editor is sent the list of its screen when the front end chooses another one, but not that
  // screen's size: it asks, so it never draws one screen at another's size.
  if (editor) socket.emit('screen::screen-size::req');
  const fresh = stage.setList(ids.filter((id): id is string => typeof id === 'string'));
  ask(askAll ? stage.ids() : fresh);
  askAll = false;
});
socket.on('widgets::widget::put', (widget: unknown) => {
  if (stage.put(widget)) ask([(widget as { id: string }).id]);
});
socket.on('setup', (id: unknown, data: unknown) => {
  if (typeof id === 'string') stage.setup(id, data);
});

// Every "execute" is acknowledged, by every page, once its effect has ended or been stopped.
const running = new Map<number, AbortController>();
const stoppedEarly: number[] = [];
socket.on('execute', (id: unknown, execution: unknown, payload: unknown, ack?: () => void) => {
  const done = () => {
    running.delete(execution as number);
    if (typeof ack === 'function') ack();
  };
  if (typeof id !== 'string' || typeof execution !== 'number') return done();
  const controller = new AbortController();
  if (stoppedEarly.includes(execution)) controller.abort();
  running.set(execution, controller);
  stage.execute(id, payload, controller.signal).catch((error) => console.error(error)).finally(done);
});
socket.on('stop', (execution: unknown) => {
  if (typeof execution !== 'number') return;
  const controller = running.get(execution);
  if (controller) return controller.abort();
  stoppedEarly.push(execution);  // the stop overtook its "execute"
  if (stoppedEarly.length > 64) stoppedEarly.shift();
});

if (editor) {
  socket.on('screen::screen-size::post', (size: unknown) => {
    if (!isSize(size)) return;
    root.style.width = `${size.width}px`;
    root.style.height = `${size.height}px`;
  });
  socket.on('screen::screen-scale', (scale: unknown) => {
    if (typeof scale === 'number' && scale > 0) document.body.style.setProperty('--canvas-scale', String(scale));
  });
  socket.on('screen::selected-widget::post', (id: unknown) => stage.select(typeof id === 'string' ? id : null));
  attachEditor(stage, socket);
}

setInterval(() => stage.tick(Date.now()), 250);
