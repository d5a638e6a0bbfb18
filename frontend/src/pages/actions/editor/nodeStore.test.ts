import { describe, expect, it } from 'vitest';
import { NodeStore, rootId } from './nodeStore';
import { depthColour, newInstruction, stepTypes, type Instruction } from './instructions';

const e = (extra: Record<string, unknown> = {}) => ({ repeat_count: 1, detach: null, combo: null, uncancel: null, semaphore: null, ...extra });
const step = (t: string, c: unknown, config = e()): Instruction => ({ i: { t, c }, e: config });
const container = (method: unknown, children: Instruction[], config = e()): Instruction =>
  step('Container', { instructions: children, execution_method: method }, config);

// One of each step and each container method, with weights and every configuration key, as the back end writes them.
const everything = container(
  { t: 'Sequence' },
  [
    step('Keyboard', { keys: ['ControlLeft', 'KeyF'], duration: 0.1 }, e({ combo: { t: 'MaxCombo', c: 3 } })),
    step('Delay', 1.5, e({ repeat_count: 4, detach: true })),
    container(
      { t: 'Random', c: [5, 1, 0] },
      [
        step('Command', { command: 'print("olá")' }),
        step('Webhook', { url: 'https://example.com/hook?x=1' }, e({ uncancel: true })),
        step('Sound', { audio: { name: 'buzina.mp3', asset: 'ab'.repeat(32) }, volume: 40, cut: [0, 1] }),
      ],
      e({ combo: { t: 'RepeatCombo', c: null } }),
    ),
    container({ t: 'Parallel' }, [step('Widget', { target: '0b0c3c1e-8d9b-4c47-9a53-3b1f2b7a9d10', event: { duration: 5, operation: 'add' } })]),
    container({ t: 'FirstEnd' }, [], e({ semaphore: { ec: ['Less', 'Great'], return: true, channel: 2, priority: -3, parallel_limit: 1 } })),
  ],
);

const children = (store: NodeStore, id: string) => store.getNode(id)!.i.c as { instructions: string[]; execution_method: { t: string; c?: number[] } };

describe('node store', () => {
  it('gives back every container and step exactly as it took them, with no editor keys', () => {
    const store = new NodeStore();
    store.populateTree(everything);
    expect(store.compileTree(rootId)).toEqual(everything);
    expect(JSON.stringify(store.compileTree(rootId))).not.toMatch(/"(id|parent)"/);
    // Compiling copies: editing the result leaves the store as it was.
    const compiled = store.compileTree(rootId) as { i: { c: { instructions: Instruction[] } } };
    compiled.i.c.instructions.pop();
    expect(store.compileTree(rootId)).toEqual(everything);
  });

  it('reads the two-element array form and compiles any subtree on its own', () => {
    const store = new NodeStore();
    store.populateTree([everything.i, everything.e] as unknown as Instruction);
    expect(store.compileTree(rootId)).toEqual(everything);
    const random = children(store, rootId).instructions[2];
    expect(store.compileTree(random)).toEqual((everything.i.c as { instructions: Instruction[] }).instructions[2]);
    expect(store.getNode(random)!.parent).toBe(rootId);
  });

  it('adds, removes, replaces and moves children of a Random container together with their weights', () => {
    const store = new NodeStore();
    store.populateTree(container({ t: 'Random', c: [5, 1, 7] }, [step('Delay', 1), step('Delay', 2), step('Delay', 3)]));
    const { instructions: ids } = children(store, rootId);
    const [first, second] = ids;
    store.addChild(rootId, newInstruction('Delay'));
    expect(children(store, rootId).execution_method.c).toEqual([5, 1, 7, 1]);
    store.replaceNode(second, null);
    expect(store.has(second)).toBe(false);
    expect(children(store, rootId).execution_method.c).toEqual([5, 7, 1]);
    store.replaceNode(first, newInstruction('Command'));
    expect(children(store, rootId).execution_method.c).toEqual([5, 7, 1]);
    store.moveChild(rootId, 0, 2);
    const compiled = store.compileTree(rootId) as { i: { c: { instructions: Instruction[]; execution_method: unknown } } };
    expect(compiled.i.c.instructions.map((c) => c.i.c)).toEqual([3, 1, { command: '' }]);
    expect(compiled.i.c.execution_method).toEqual({ t: 'Random', c: [7, 1, 5] });
  });

  it('switches methods: Random weighs every child 1, any other drops the weights', () => {
    const store = new NodeStore();
    store.populateTree(container({ t: 'Sequence' }, [step('Delay', 1), step('Delay', 2), step('Delay', 3)]));
    store.setMethod(rootId, 'Random');
    expect(children(store, rootId).execution_method).toEqual({ t: 'Random', c: [1, 1, 1] });
    store.setMethod(rootId, 'Sequence');
    expect(children(store, rootId).execution_method).toEqual({ t: 'Sequence' });
    store.populateTree(newInstruction('Container'));
    store.setMethod(rootId, 'Random');
    expect(children(store, rootId).execution_method).toEqual({ t: 'Random', c: [] });
  });

  it('removes whole subtrees, and replacing the root populates the store again', () => {
    const store = new NodeStore();
    store.populateTree(everything);
    const nested = children(store, rootId).instructions[2];
    const grandchildren = children(store, nested).instructions;
    store.replaceNode(nested, null);
    for (const id of [nested, ...grandchildren]) expect(store.has(id)).toBe(false);
    store.setCurrent(children(store, rootId).instructions[0]);
    store.replaceNode(rootId, newInstruction('Container'));
    expect(store.current).toBe(rootId);
    expect(store.compileTree(rootId)).toEqual({ i: { t: 'Container', c: { instructions: [], execution_method: { t: 'Sequence' } } }, e: { repeat_count: 1 } });
  });

  it('redraws only what shows the edited node, and keeps the root watchers across a new tree', () => {
    const store = new NodeStore();
    store.populateTree(everything);
    const seen: string[] = [];
    store.watch(rootId, () => seen.push('root'));
    const first = children(store, rootId).instructions[0];
    const stopFirst = store.watch(first, () => seen.push('first'));
    store.updateComp(first);
    store.populateTree(everything);
    store.updateComp(first);
    stopFirst();
    expect(seen).toEqual(['first', 'root']);
  });

  it('makes a new node of every type with a repeat count of 1 and nothing else configured', () => {
    for (const type of stepTypes) {
      const made = newInstruction(type);
      expect(made.i.t).toBe(type);
      expect(made.e).toEqual({ repeat_count: 1 });
    }
    expect(newInstruction('Sound').i.c).toEqual({ audio: { name: 'Select A File', asset: null }, volume: 100, cut: [0, 1] });
  });

  it.each([
    [0, 'rgba(0, 48, 0)'],
    [3, 'rgba(100, 78, 0)'],
    [6, 'rgba(0, 48, 0)'],
    [11, 'rgba(136, 63, 0)'],
  ])('colours depth %i as %s', (depth, colour) => expect(depthColour(depth)).toBe(colour));
});
