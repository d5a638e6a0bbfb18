// What one live event makes the program run and touch, from a callgrind dump of a window of events:
// instructions and simulated first-level cache misses per event, and the code lines of 64 bytes the
// window executed, by library and by module. These are counts, not times: they stay the same from one
// run to the next on a host whose CPU time per event moves by a third, and the code lines are what a
// single event after a pause has to fetch again.
import { readFileSync } from 'node:fs';

export const CALLGRIND_OPTIONS = ['--tool=callgrind', '--instr-atstart=no', '--dump-instr=yes', '--cache-sim=yes',
  '--I1=32768,8,64', '--D1=32768,8,64', '--LL=8388608,16,64'];

const LINE_BITS = 6n;

// The module a function belongs to: the first namespace its name starts with, past a return type.
function moduleOf(name) {
  const match = /(vortiq::\w+|boost::\w+|nlohmann|std::|icu_\d+)/.exec(name);
  if (!match) return 'other';
  return match[1] === 'std::' ? 'std' : match[1].replace(/^icu_\d+$/, 'icu');
}

// Names in a dump are given once as "(id) name" and later as "(id)" alone.
function namer() {
  const names = new Map();
  return (text) => {
    const match = /^\((\d+)\)(?: (.*))?$/.exec(text);
    if (!match) return text;
    if (match[2] !== undefined) names.set(match[1], match[2]);
    return names.get(match[1]) ?? text;
  };
}

function readDump(path) {
  const objects = namer();
  const functions = namer();
  const totals = new Map();
  const linesByObject = new Map();
  const linesByModule = new Map();
  let events = [];
  let positions = 1;
  let object = '';
  let module = 'other';
  let address = 0n;
  let callCost = false;
  const touch = (map, key, line) => {
    let set = map.get(key);
    if (!set) map.set(key, (set = new Set()));
    set.add(line);
  };
  for (const line of readFileSync(path, 'utf8').split('\n')) {
    if (line === '') continue;
    if (line.startsWith('positions:')) positions = line.slice(10).trim().split(/\s+/).length;
    else if (line.startsWith('events:')) events = line.slice(7).trim().split(/\s+/);
    else if (line.startsWith('ob=')) object = objects(line.slice(3));
    else if (line.startsWith('cob=')) objects(line.slice(4));
    else if (line.startsWith('fn=')) module = moduleOf(functions(line.slice(3)));
    else if (line.startsWith('cfn=')) functions(line.slice(4));
    else if (line.startsWith('calls=')) callCost = true;
    else if (/^[0-9+*-]/.test(line)) {
      const fields = line.split(' ');
      const at = fields[0];
      if (at.startsWith('+')) address += BigInt(at.slice(1));
      else if (at.startsWith('-')) address -= BigInt(at.slice(1));
      else if (at !== '*') address = BigInt(at);
      // A call's line carries the callee's inclusive cost, which its own lines count already.
      if (callCost) {
        callCost = false;
        continue;
      }
      fields.slice(positions).forEach((cost, k) => totals.set(events[k], (totals.get(events[k]) ?? 0) + Number(cost)));
      const codeLine = address >> LINE_BITS;
      touch(linesByObject, object, codeLine);
      if (object.endsWith('/vortiq')) touch(linesByModule, module, codeLine);
    }
  }
  return { totals, linesByObject, linesByModule };
}

export function summarise(path, eventCount) {
  const { totals, linesByObject, linesByModule } = readDump(path);
  const per = (...names) =>
    Math.round(names.reduce((sum, name) => sum + (totals.get(name) ?? 0), 0) / eventCount).toLocaleString('en');
  const kib = (n) => `${((n * 64) / 1024).toFixed(1)} KiB`;
  const ranked = (map) => [...map].map(([key, set]) => [key, set.size]).sort((a, b) => b[1] - a[1]);
  const objects = ranked(linesByObject);
  const total = objects.reduce((sum, [, n]) => sum + n, 0);
  const out = [
    `per event: ${per('Ir')} instructions; simulated 32 KiB first-level misses: code ${per('I1mr')},` +
      ` data ${per('D1mr', 'D1mw')}`,
    `code executed in the window: ${total.toLocaleString('en')} lines of 64 B (${kib(total)})`,
    ...objects.map(([name, n]) => `  ${String(n).padStart(6)}  ${kib(n).padStart(10)}  ${name.split('/').at(-1)}`),
    'the program\'s own object, by module:',
    ...ranked(linesByModule).map(([name, n]) => `  ${String(n).padStart(6)}  ${kib(n).padStart(10)}  ${name}`),
  ];
  return out.join('\n');
}
