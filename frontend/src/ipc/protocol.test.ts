// The window protocol's names and payloads are checked by the compiler (`npm run typecheck` reads this file
// too): each call marked below must fail to compile, and the others must compile.
import { describe, expect, it } from 'vitest';
import { emit, invoke, listen, subscribe } from './channel';
import { commands, heardEvents, sentEvents } from './protocol';

// Never run: only compiled.
function calls(id: string) {
  emit('actions::action::req', id);
  emit('executor::cancel-all::post');
  emit('profiles::reorder::post', [0, 1]);
  // @ts-expect-error a name the protocol does not have
  emit('actions::action::request', id);
  // @ts-expect-error a payload of the wrong type
  emit('actions::action::req', 1);
  // @ts-expect-error a request that carries an id needs it
  emit('actions::action::req');
  // @ts-expect-error an event without payload takes none
  emit('executor::cancel-all::post', id);

  void listen(`actions::${id}::action`, (e) => e.payload.name.length);
  // @ts-expect-error an action's record is no text
  void listen(`actions::${id}::action`, (e) => e.payload.toUpperCase());
  // @ts-expect-error a per-id name without its id
  void listen('actions::action', () => {});

  subscribe([
    [`c::triggers::trigger::${id}::post`, (e) => e.payload?.active],
    ['notification::notify', () => {}],
  ]);
  // @ts-expect-error one unknown name in the list
  subscribe([['notification::notify', () => {}], ['notification::notified', () => {}]]);

  void invoke('plugin:app|version').then((version) => version.length);
  void invoke('assets_resolve_asset', { path: '/a' });
  // @ts-expect-error a command's arguments are checked
  void invoke('assets_resolve_asset', { file: '/a' });
  // @ts-expect-error a command the protocol does not have
  void invoke('assets_resolve');
}

describe('window protocol', () => {
  it('names each event and command once, in the form "area::item" with "<...>" for a part that varies', () => {
    const names = [...Object.keys(sentEvents), ...Object.keys(heardEvents), ...Object.keys(commands)];
    expect(calls).toBeTypeOf('function');
    for (const name of names) expect(name).toMatch(/^[a-z_:|<>-]+$/);
    expect(Object.keys(heardEvents).filter((name) => name in sentEvents)).toEqual([]);
  });
});
