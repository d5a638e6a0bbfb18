// The editor's flat, mutable store of the tree being edited. Components edit a node in place and then
// signal it, so only the components showing that node draw again; the nested form is built only when
// compiling (save, execute, copy).
import { createContext, useContext, useLayoutEffect, useReducer } from 'react';
import { asInstruction, isContainer, newNodeId, type ExecutionMethod, type Instruction } from './instructions';

export const rootId = 'root';

// A node as stored: the instruction with its children replaced by their ids, plus where it sits.
export interface TreeNode extends Instruction {
  id: string;
  parent: string | null;
}

export type ActionMenuChoice = 'copy' | 'duplicate' | 'delete' | 'id';
export type OpenActionMenu = (anchor: Element) => Promise<ActionMenuChoice>;

type Redraw = () => void;

const copy = <T>(value: T): T => structuredClone(value);

export class NodeStore {
  private readonly nodes = new Map<string, TreeNode>();
  private readonly signals = new Map<string, Set<Redraw>>();
  private readonly currentSignals = new Set<Redraw>();
  current = rootId;
  // The Actions page's menu, carried here for the page's rows.
  openActionMenu: OpenActionMenu = () => Promise.reject(new Error('no action menu'));

  populateTree(instruction: Instruction) {
    const rootSignals = this.signals.get(rootId);
    this.nodes.clear();
    this.signals.clear();
    if (rootSignals) this.signals.set(rootId, rootSignals);
    this.pushNode(instruction, null);
    this.setCurrent(rootId);
    this.updateComp(rootId);
  }

  pushNode(instruction: Instruction, parent: string | null): string {
    const node = copy(asInstruction(instruction) ?? instruction) as TreeNode;
    node.id = parent === null ? rootId : newNodeId();
    node.parent = parent;
    if (isContainer(node)) {
      node.i.c.instructions = node.i.c.instructions.map((child) => this.pushNode(child as Instruction, node.id));
    }
    this.nodes.set(node.id, node);
    return node.id;
  }

  getNode(id: string): TreeNode | undefined {
    return this.nodes.get(id);
  }

  has(id: string) {
    return this.nodes.has(id);
  }

  // Registers `redraw` for the node; the returned function withdraws it.
  watch(id: string, redraw: Redraw): () => void {
    const set = this.signals.get(id) ?? new Set();
    set.add(redraw);
    this.signals.set(id, set);
    return () => {
      set.delete(redraw);
    };
  }

  updateComp(id: string) {
    for (const redraw of [...(this.signals.get(id) ?? [])]) redraw();
  }

  removeNode(id: string) {
    const node = this.nodes.get(id);
    this.nodes.delete(id);
    this.signals.delete(id);
    if (node && isContainer(node)) for (const child of node.i.c.instructions as string[]) this.removeNode(child);
  }

  compileTree(node: string | TreeNode): Instruction {
    const source = typeof node === 'string' ? this.nodes.get(node) : node;
    if (!source) throw new Error(`no node ${String(node)}`);
    const { id: _id, parent: _parent, ...instruction } = copy(source);
    if (isContainer(instruction)) {
      instruction.i.c.instructions = (instruction.i.c.instructions as string[]).map((child) => this.compileTree(child));
    }
    return instruction;
  }

  setCurrent(id: string) {
    if (!this.nodes.has(id) || id === this.current) return;
    const before = this.current;
    this.current = id;
    this.updateComp(before);
    this.updateComp(id);
    for (const redraw of [...this.currentSignals]) redraw();
  }

  watchCurrent(redraw: Redraw): () => void {
    this.currentSignals.add(redraw);
    return () => {
      this.currentSignals.delete(redraw);
    };
  }

  // --- container edits ---

  // The new child goes last; under Random it gets the weight 1.
  addChild(containerId: string, instruction: Instruction) {
    const container = this.containerNode(containerId);
    if (!container) return;
    const { c } = container.i;
    c.instructions.push(this.pushNode(instruction, containerId));
    if (c.execution_method.t === 'Random') setWeight(c.execution_method, c.instructions.length - 1, 1);
    this.updateComp(containerId);
  }

  // The child at `index` by a new instruction (keeping its weight) or by nothing (dropping its weight).
  replaceChild(containerId: string, index: number, instruction: Instruction | null) {
    const container = this.containerNode(containerId);
    if (!container) return;
    const { c } = container.i;
    const children = c.instructions as string[];
    if (index < 0 || index >= children.length) return;
    this.removeNode(children[index]);
    if (instruction) {
      children[index] = this.pushNode(instruction, containerId);
    } else {
      children.splice(index, 1);
      if (c.execution_method.t === 'Random') c.execution_method.c?.splice(index, 1);
    }
    this.updateComp(containerId);
  }

  // A node by another or by nothing; the root is replaced by populating the store again.
  replaceNode(id: string, instruction: Instruction | null) {
    const node = this.nodes.get(id);
    if (!node) return;
    if (node.parent === null) {
      if (instruction) this.populateTree(instruction);
      return;
    }
    const container = this.containerNode(node.parent);
    if (!container) return;
    this.replaceChild(node.parent, (container.i.c.instructions as string[]).indexOf(id), instruction);
  }

  moveChild(containerId: string, from: number, to: number) {
    const container = this.containerNode(containerId);
    if (!container) return;
    const { c } = container.i;
    const children = c.instructions as string[];
    if (from === to || from < 0 || to < 0 || from >= children.length || to >= children.length) return;
    children.splice(to, 0, ...children.splice(from, 1));
    const weights = c.execution_method.t === 'Random' ? c.execution_method.c : undefined;
    if (weights && from < weights.length) weights.splice(Math.min(to, weights.length), 0, ...weights.splice(from, 1));
    this.updateComp(containerId);
  }

  setMethod(containerId: string, method: ExecutionMethod['t']) {
    const container = this.containerNode(containerId);
    if (!container) return;
    const { c } = container.i;
    c.execution_method = method === 'Random' ? { t: 'Random', c: c.instructions.map(() => 1) } : { t: method };
    this.updateComp(containerId);
  }

  private containerNode(id: string) {
    const node = this.nodes.get(id);
    return node && isContainer(node) ? node : undefined;
  }
}

function setWeight(method: ExecutionMethod, index: number, weight: number) {
  const weights = method.c ?? (method.c = []);
  while (weights.length < index) weights.push(1);
  weights[index] = weight;
}

export const NodeStoreContext = createContext<NodeStore>(new NodeStore());
export const useNodeStore = () => useContext(NodeStoreContext);

// The node, and a redraw whenever it is signalled, while the calling component is shown.
export function useNode(id: string): TreeNode | undefined {
  const store = useNodeStore();
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  useLayoutEffect(() => store.watch(id, redraw), [store, id]);
  return store.getNode(id);
}

// The selected id, redrawn when the selection moves.
export function useCurrent(): string {
  const store = useNodeStore();
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  useLayoutEffect(() => store.watchCurrent(redraw), [store]);
  return store.current;
}
