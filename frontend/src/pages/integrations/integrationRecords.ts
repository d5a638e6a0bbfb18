// An installed integration package as the Integrations page reads it: its manifest, the registry's busy
// state, and the rules that turn them into the row's controls.

export interface Manifest {
  namespace: string;
  name: string;
  // The store and the registry give a number; older packages may give a dotted text.
  version: string | number;
  flags: string[];
  [key: string]: unknown;
}

export type BusyState =
  | { t: 'Standby' }
  | { t: 'Deploying' | 'Updating' | 'Uninstalling'; c: [string, string] }
  | { t: 'Executing'; c: Array<[string, string]> };

export interface IntegrationStatus {
  busy: BusyState;
  deployed: boolean;
}

export const standbyStatus: IntegrationStatus = { busy: { t: 'Standby' }, deployed: true };

export const isLibrary = (manifest: Manifest) => Array.isArray(manifest.flags) && manifest.flags.includes('dependency');

// Dot-separated versions compare part by part, numbers as numbers ("1.10.0" is after "1.2.0"); a part that
// is not a number compares as text, and a missing part counts as 0.
export function compareVersions(a: string | number, b: string | number): number {
  const left = String(a).split('.');
  const right = String(b).split('.');
  for (let i = 0; i < Math.max(left.length, right.length); i += 1) {
    const x = left[i] ?? '0';
    const y = right[i] ?? '0';
    const nx = /^\d+$/.test(x) ? Number(x) : NaN;
    const ny = /^\d+$/.test(y) ? Number(y) : NaN;
    if (!Number.isNaN(nx) && !Number.isNaN(ny)) {
      if (nx !== ny) return nx < ny ? -1 : 1;
    } else if (x !== y) {
      return x < y ? -1 : 1;
    }
  }
  return 0;
}

export interface RowControls {
  deploy: boolean;
  execute: boolean;
  stop: boolean;
  settings: boolean;
  update: boolean;
  uninstall: boolean;
}

export function rowControls(args: {
  namespace: string;
  manifest: Manifest;
  status: IntegrationStatus;
  configArrived: boolean;
  storeManifest: Manifest | null;
  downloading: boolean;
}): RowControls {
  const { namespace, manifest, status, configArrived, storeManifest, downloading } = args;
  const busy = status.busy ?? { t: 'Standby' };
  const t = busy.t;
  const runsHere = t === 'Executing' && Array.isArray(busy.c) && busy.c.some((entry) => Array.isArray(entry) && entry[0] === namespace);
  return {
    deploy: t === 'Standby' && !downloading,
    execute: t === 'Standby' || t === 'Deploying' || t === 'Updating' || t === 'Uninstalling' || (t === 'Executing' && !runsHere),
    stop: runsHere,
    settings: t !== 'Uninstalling' && configArrived && !isLibrary(manifest),
    update:
      storeManifest !== null &&
      (typeof storeManifest.version === 'string' || typeof storeManifest.version === 'number') &&
      compareVersions(storeManifest.version, manifest.version) > 0 &&
      !downloading,
    uninstall: t === 'Standby',
  };
}

export interface BusyDisplay {
  progress?: number;
  message?: string;
}

// Progress and message come on two events; the display goes only when both have been cleared.
export function withBusyProgress(display: BusyDisplay | null, progress: unknown): BusyDisplay | null {
  if (progress === null && display?.message === undefined) return null;
  const next: BusyDisplay = { ...display };
  if (typeof progress === 'number') next.progress = progress;
  else delete next.progress;
  return next;
}

export function withBusyMessage(display: BusyDisplay | null, message: unknown): BusyDisplay | null {
  if (message === null && display?.progress === undefined) return null;
  const next: BusyDisplay = { ...display };
  if (typeof message === 'string') next.message = message;
  else delete next.message;
  return next;
}

// Rows shown: manifests that have arrived, named like the search text (any case), libraries only when
// asked for, in namespace order.
export function visibleManifests(manifests: ReadonlyMap<string, Manifest>, installed: readonly string[], search: string, showLibraries: boolean): Manifest[] {
  const wanted = search.toLowerCase();
  return installed
    .filter((ns, at) => installed.indexOf(ns) === at)
    .map((ns) => manifests.get(ns))
    .filter((m): m is Manifest => m !== undefined)
    .filter((m) => String(m.name ?? '').toLowerCase().includes(wanted) && (showLibraries || !isLibrary(m)))
    .sort((a, b) => (a.namespace < b.namespace ? -1 : a.namespace > b.namespace ? 1 : 0));
}
