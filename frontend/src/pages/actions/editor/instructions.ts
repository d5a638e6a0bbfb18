// The instruction tree as the back end stores it ({i: {t, c}, e}), the new node of each step type and the
// readings the editor shares (combo rule shown, depth colours).
import { uuidV4 } from '../../../lib/uuid';

export type ComboRule = 'RepeatCombo' | 'MaxCombo';
export type Comparison = 'Less' | 'Same' | 'Great';
export type MethodName = 'Sequence' | 'Parallel' | 'Random' | 'FirstEnd';

export interface Semaphore {
  ec: Comparison[];
  return: boolean;
  channel: number;
  priority: number;
  parallel_limit: number;
}

// Every option may be absent or null (the stored form writes a missing option as null).
export interface ExecutionConfig {
  repeat_count?: number | null;
  combo?: { t: ComboRule; c?: number | null } | null;
  detach?: boolean | null;
  uncancel?: boolean | null;
  semaphore?: Semaphore | null;
  [key: string]: unknown;
}

export interface ExecutionMethod {
  t: MethodName;
  c?: number[];
}

export interface ContainerContent {
  instructions: unknown[];
  execution_method: ExecutionMethod;
}

export interface Instruction {
  i: { t: string; c: unknown };
  e?: ExecutionConfig;
}

export const stepTypes = ['Keyboard', 'Webhook', 'Command', 'Widget', 'Sound', 'Delay', 'Container'] as const;
export type StepType = (typeof stepTypes)[number];
// The kinds drawn as a step's row; a container is drawn as a frame around its children.
export type LeafStepType = Exclude<StepType, 'Container'>;

// A new web hook points nowhere real until the user types its address.
export const placeholderWebhookUrl = 'https://example.com/webhook';

export function newInstruction(type: StepType): Instruction {
  const e: ExecutionConfig = { repeat_count: 1 };
  switch (type) {
    case 'Keyboard':
      return { i: { t: 'Keyboard', c: { keys: ['ControlLeft', 'KeyF'], duration: 0.1 } }, e };
    case 'Webhook':
      return { i: { t: 'Webhook', c: { url: placeholderWebhookUrl } }, e };
    case 'Command':
      return { i: { t: 'Command', c: { command: '' } }, e };
    case 'Widget':
      return { i: { t: 'Widget', c: { target: null, event: {} } }, e };
    case 'Sound':
      return { i: { t: 'Sound', c: { audio: { name: 'Select A File', asset: null }, volume: 100, cut: [0, 1] } }, e };
    case 'Delay':
      return { i: { t: 'Delay', c: 1 }, e };
    case 'Container':
      return { i: { t: 'Container', c: { instructions: [], execution_method: { t: 'Sequence' } } }, e };
  }
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

// The object form; the two-element array form [i, e] is read too.
export function asInstruction(value: unknown): Instruction | null {
  if (Array.isArray(value) && value.length === 2) return asInstruction({ i: value[0], e: value[1] });
  if (!isObject(value) || !isObject(value.i) || typeof value.i.t !== 'string') return null;
  return value as unknown as Instruction;
}

export function isContainer(instruction: Instruction): instruction is Instruction & { i: { t: 'Container'; c: ContainerContent } } {
  return instruction.i.t === 'Container' && isObject(instruction.i.c) && Array.isArray(instruction.i.c.instructions);
}

// The rule the executor applies: without one, a node runs at most once per start (Max Combo 1), at the
// root as well.
export function comboShown(config: ExecutionConfig | undefined): { rule: ComboRule; max: number | null } {
  const combo = config?.combo;
  if (!combo) return { rule: 'MaxCombo', max: null };
  return { rule: combo.t, max: typeof combo.c === 'number' ? combo.c : null };
}

export const depthColours = [
  'rgba(0, 48, 0)',
  'rgba(96, 0, 0)',
  'rgba(9, 0, 102)',
  'rgba(100, 78, 0)',
  'rgba(94, 0, 90)',
  'rgba(136, 63, 0)',
];

export const depthColour = (depth: number) => depthColours[depth % depthColours.length];

export const newNodeId = () => uuidV4();
