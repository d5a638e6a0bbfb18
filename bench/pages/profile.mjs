// The large profile of the page benchmarks: 5,000 actions (each a container of a keyboard step, a delay, a
// web-hook and a widget step), 2,000 gift triggers (on gifts 5000 and on) and 200 widgets, and where the
// program finds it in a data folder.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

export const ACTIONS = 5000;
export const TRIGGERS = 2000;
const WIDGETS = 200;
const TYPES = ['best_gift', 'game_overlay', 'goal', 'image', 'table', 'table2', 'text', 'timer', 'video', 'x1'];
const hex = (i, width) => i.toString(16).padStart(width, '0');
export const uuid = (kind, i) => `${kind}${hex(i, 7)}-0000-4000-8000-${hex(i, 12)}`;

// Compact, with only the members that must be given, as the profile benchmark writes it; the program reads
// it from the profiles folder at start.
export function bigProfile(extra = { actions: [], events: [] }) {
  const actions = Array.from({ length: ACTIONS }, (_, i) => ({
    id: uuid('a', i),
    name: `action ${i}`,
    icon: null,
    instruction: {
      e: { repeat_count: 1, combo: { t: 'MaxCombo', c: 3 } },
      i: {
        t: 'Container',
        c: {
          execution_method: { t: 'Sequence' },
          instructions: [
            { e: { repeat_count: 2 }, i: { t: 'Keyboard', c: { keys: ['KeyA', 'ShiftLeft'], duration: 0.1 } } },
            { e: { repeat_count: 1 }, i: { t: 'Delay', c: 0.5 } },
            { e: { repeat_count: 1 }, i: { t: 'Webhook', c: { url: `http://127.0.0.1:9/hook?action=${i}` } } },
            { e: { repeat_count: 1 }, i: { t: 'Widget', c: { event: { t: 'Add', c: 1 }, target: uuid('c', i % WIDGETS) } } },
          ],
        },
      },
    },
  }));
  const events = Array.from({ length: TRIGGERS }, (_, i) => ({
    id: uuid('b', i),
    active: true,
    target: [uuid('a', i % ACTIONS)],
    filter: { type: 'tiktok', sub_type: 'gift', gift: 5000 + i, amount: { min: 1, max: 100 }, cooldown: 5 },
  }));
  const widgets = Array.from({ length: WIDGETS }, (_, i) => ({ type: TYPES[i % 10], name: `widget ${i}`, id: uuid('c', i), screen: i % 7 }));
  return { name: 'Big', description: 'bench', id: uuid('e', 1), version: '2.1.0', actions: [...actions, ...extra.actions], events: [...events, ...extra.events], widgets };
}

// Writes the profile (with `extra` actions and triggers after its own) into the data folder `dataDir`.
export function writeBigProfile(dataDir, extra) {
  const folder = join(dataDir, 'profiles', uuid('e', 1));
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'config.json'), JSON.stringify(bigProfile(extra)));
}
