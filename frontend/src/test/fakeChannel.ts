// An in-memory event channel for component tests: records what the page emits and invokes, lets the
// test publish events as the back end would, and answers commands with what the test gives.
import { act } from '@testing-library/react';
import { installChannel, type EventChannel, type FrameworkEvent } from '../ipc/channel';

export interface Emitted {
  event: string;
  payload: unknown;
  // How many listeners were registered, by name, when it was sent (listen-then-ask checks).
  listening: ReadonlyMap<string, number>;
}

type Handler = (event: FrameworkEvent<unknown>) => void;

export class FakeChannel implements EventChannel {
  readonly emitted: Emitted[] = [];
  readonly invoked: Array<{ command: string; args: Record<string, unknown> | undefined }> = [];
  private readonly handlers = new Map<string, Set<Handler>>();
  private readonly commands = new Map<string, (args: Record<string, unknown> | undefined) => unknown>();

  listen<T>(event: string, handler: (event: FrameworkEvent<T>) => void) {
    const set = this.handlers.get(event) ?? new Set();
    set.add(handler as Handler);
    this.handlers.set(event, set);
    return Promise.resolve(() => {
      set.delete(handler as Handler);
    });
  }

  emit(event: string, payload?: unknown) {
    this.emitted.push({ event, payload, listening: this.listenerCounts() });
    return Promise.resolve();
  }

  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
    this.invoked.push({ command, args });
    const answer = this.commands.get(command);
    if (!answer) return Promise.reject(`Command ${command} not found`);
    try {
      return Promise.resolve(answer(args) as T);
    } catch (error) {
      return Promise.reject(error);
    }
  }

  convertFileSrc(path: string) {
    return `asset://localhost/${encodeURIComponent(path)}`;
  }

  // The back end answers `command` with what `answer` returns (or throws).
  answer(command: string, answer: (args: Record<string, unknown> | undefined) => unknown) {
    this.commands.set(command, answer);
  }

  // The back end publishes `event` to the page; runs inside act() so React settles.
  publish(event: string, payload: unknown) {
    act(() => {
      for (const handler of [...(this.handlers.get(event) ?? [])]) handler({ event, payload });
    });
  }

  // Several events delivered in one batch, as the window's transport may hand them over, with React
  // settling only after the last.
  publishTogether(events: ReadonlyArray<readonly [string, unknown]>) {
    act(() => {
      for (const [event, payload] of events) {
        for (const handler of [...(this.handlers.get(event) ?? [])]) handler({ event, payload });
      }
    });
  }

  listeners(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  emittedNamed(event: string): unknown[] {
    return this.emitted.filter((e) => e.event === event).map((e) => e.payload);
  }

  clear() {
    this.emitted.length = 0;
    this.invoked.length = 0;
  }

  private listenerCounts() {
    return new Map([...this.handlers].map(([name, set]) => [name, set.size] as const));
  }
}

// A fresh fake, installed as the page's channel until the test ends.
export function installFakeChannel(): FakeChannel {
  const fake = new FakeChannel();
  installChannel(fake);
  return fake;
}

// Lets pending promise continuations (listen registrations, then requests) run.
export async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  });
}
