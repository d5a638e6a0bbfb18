// How the settings editors change a widget's setup: always on a copy, never on the record they were given.
import cloneDeep from 'lodash/cloneDeep';
import set from 'lodash/set';
import type { WidgetSetup } from '../../../lib/records';
import { asObject } from './controls';

export type SetupChange = WidgetSetup | ((current: WidgetSetup) => WidgetSetup);

export interface SettingsEditorProps {
  setup: WidgetSetup | undefined;
  onChange(change: SetupChange): void;
}

// Settings that are absent or null read as an empty object, so every field shows its default.
export function settingsOf(setup: WidgetSetup | undefined): Record<string, unknown> {
  return asObject(setup?.settings);
}

const isPlainObject = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

// Key by key: undefined removes a key, null and other values replace it, objects merge into objects.
function deepMerge(target: Record<string, unknown>, partial: Record<string, unknown>) {
  for (const [key, value] of Object.entries(partial)) {
    if (value === undefined) delete target[key];
    else if (isPlainObject(value) && isPlainObject(target[key])) deepMerge(target[key] as Record<string, unknown>, value);
    else target[key] = cloneDeep(value);
  }
}

export function mergeSettings(setup: WidgetSetup, partial: Record<string, unknown>): WidgetSetup {
  const next = cloneDeep(setup ?? {});
  const settings = { ...asObject(next.settings) };
  deepMerge(settings, partial);
  next.settings = settings;
  return next;
}

// Sets one key (path) of the setup; the first change of a setup without settings creates them.
export function setSetupPath(setup: WidgetSetup, path: ReadonlyArray<string | number>, value: unknown): WidgetSetup {
  const next = cloneDeep(setup ?? {});
  if (path[0] === 'settings' && !isPlainObject(next.settings)) next.settings = {};
  if (path[0] === 'assets' && !isPlainObject(next.assets)) next.assets = {};
  set(next, path as Array<string | number>, cloneDeep(value));
  return next;
}
