// The editor canvas: the front end frames this page with "?handler=true". A click selects a widget, a
// drag moves an unlocked one; both go back to the program, which tells every page.
import type { Socket } from 'socket.io-client';
import type { Stage } from './stage';

export function attachEditor(stage: Stage, socket: Socket) {
  let drag: { id: string; startX: number; startY: number; x: number; y: number; moved: boolean } | null = null;

  stage.root.addEventListener('pointerdown', (event) => {
    const frame = (event.target as HTMLElement).closest<HTMLElement>('.frame');
    const id = frame?.dataset.id ?? null;
    stage.select(id);
    socket.emit('screen::selected-widget::post', id);
    const record = id ? stage.get(id)?.record : null;
    if (!id || !record || record.bounds.isLocked) return;
    drag = { id, startX: event.clientX, startY: event.clientY, x: record.bounds.x, y: record.bounds.y, moved: false };
    frame!.setPointerCapture(event.pointerId);
    event.preventDefault();
  });

  stage.root.addEventListener('pointermove', (event) => {
    if (!drag) return;
    const entry = stage.get(drag.id);
    if (!entry?.record) return;
    // Pointer positions inside the frame are in the page's own pixels, whatever the canvas's scale.
    const dx = event.clientX - drag.startX;
    const dy = event.clientY - drag.startY;
    drag.moved ||= Math.abs(dx) + Math.abs(dy) >= 2;
    entry.record.bounds.x = Math.round(drag.x + dx);
    entry.record.bounds.y = Math.round(drag.y + dy);
    stage.place(entry.frame, entry.record);
  });

  const finish = () => {
    if (!drag) return;
    const { id, moved } = drag;
    drag = null;
    const entry = stage.get(id);
    if (!moved || !entry?.raw || !entry.record) return;
    const raw = structuredClone(entry.raw);
    const bounds = typeof raw.bounds === 'object' && raw.bounds !== null ? (raw.bounds as Record<string, unknown>) : {};
    raw.bounds = { ...bounds, x: entry.record.bounds.x, y: entry.record.bounds.y };
    entry.raw = raw;
    socket.emit('widgets::widget::put', raw);
  };
  stage.root.addEventListener('pointerup', finish);
  stage.root.addEventListener('pointercancel', finish);
}
