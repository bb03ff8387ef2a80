// Process-tree measurements from /proc: CPU time, proportional set size and
// unique set size of a process and all its descendants (the web processes
// included).
import { readdirSync, readFileSync } from 'node:fs';

const TICKS = 100; // USER_HZ on Linux

function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) };
  } catch {
    return null;
  }
}

export function tree(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const s = stat(name);
    if (s) parents.set(Number(name), s.ppid);
  }
  const members = new Set([root]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, ppid] of parents)
      if (!members.has(pid) && members.has(ppid)) {
        members.add(pid);
        grew = true;
      }
  }
  return [...members];
}

export function cpuTicks(root) {
  const perPid = new Map();
  for (const pid of tree(root)) {
    const s = stat(pid);
    if (s) perPid.set(pid, s.ticks);
  }
  return perPid;
}

/** Share of one core used by the tree over `ms` milliseconds, in percent. */
export async function cpuPercent(root, ms) {
  const a = cpuTicks(root);
  const t0 = performance.now();
  await new Promise((r) => setTimeout(r, ms));
  const b = cpuTicks(root);
  const elapsed = (performance.now() - t0) / 1000;
  let ticks = 0;
  for (const [pid, t] of b) ticks += t - (a.get(pid) ?? 0);
  return (ticks / TICKS / elapsed) * 100;
}

/**
 * As cpuPercent, with each process's share too, summed by program name:
 * { total, byName: { name: percent } }.
 */
export async function cpuShares(root, ms) {
  const a = cpuTicks(root);
  const t0 = performance.now();
  await new Promise((r) => setTimeout(r, ms));
  const b = cpuTicks(root);
  const elapsed = (performance.now() - t0) / 1000;
  const byName = {};
  let ticks = 0;
  for (const [pid, t] of b) {
    const used = t - (a.get(pid) ?? 0);
    ticks += used;
    let name = String(pid);
    try {
      name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    } catch {}
    byName[name] = (byName[name] ?? 0) + (used / TICKS / elapsed) * 100;
  }
  return { total: (ticks / TICKS / elapsed) * 100, byName };
}

/** Proportional set size of the tree in MiB. */
export function pssMiB(root) {
  let kib = 0;
  for (const pid of tree(root)) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (m) kib += Number(m[1]);
    } catch {}
  }
  return kib / 1024;
}

/** The memory figures of one process from smaps_rollup, in KiB (null when gone). */
function rollup(pid) {
  let text;
  try {
    text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  } catch {
    return null;
  }
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
  return { pss: field('Pss'), uss: field('Private_Clean') + field('Private_Dirty'), dirty: field('Private_Dirty') };
}

/**
 * Unique set size of one process in MiB: the pages only it maps (private
 * clean and dirty), which it gives back to the system when it ends.
 */
export function processUssMiB(pid) {
  const r = rollup(pid);
  return r ? r.uss / 1024 : 0;
}

/** Unique set size of the tree in MiB. */
export function ussMiB(root) {
  let kib = 0;
  for (const pid of tree(root)) kib += rollup(pid)?.uss ?? 0;
  return kib / 1024;
}

/** What a process of the tree is: the host (the root), a web or network process, or other. */
export function processKind(pid, root) {
  if (pid === root) return 'host';
  let name = '';
  try {
    name = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0].split('/').pop();
  } catch {}
  if (name.startsWith('WebKitWebProcess')) return 'web';
  if (name.startsWith('WebKitNetworkProcess')) return 'network';
  return 'other';
}

/**
 * USS and PSS of the tree in MiB, in total and summed per kind of process:
 * { total: { uss, pss, dirty }, byKind: { host, web, network, other: { uss, pss, dirty, count } }, pids: { kind: [pid] } }.
 * USS counts a library's pages as private once no other process maps them:
 * it jumps when other programs using WebKit or GStreamer end. `dirty`
 * (Private_Dirty: the pages the process wrote itself) does not.
 */
export function memoryByKind(root) {
  const byKind = {};
  const pids = {};
  const total = { uss: 0, pss: 0, dirty: 0 };
  for (const pid of tree(root)) {
    const r = rollup(pid);
    if (!r) continue;
    const kind = processKind(pid, root);
    const k = (byKind[kind] ??= { uss: 0, pss: 0, dirty: 0, count: 0 });
    k.uss += r.uss / 1024;
    k.pss += r.pss / 1024;
    k.dirty += r.dirty / 1024;
    k.count++;
    (pids[kind] ??= []).push(pid);
    total.uss += r.uss / 1024;
    total.pss += r.pss / 1024;
    total.dirty += r.dirty / 1024;
  }
  return { total, byKind, pids };
}

/**
 * Where one process's private memory is, from /proc/PID/smaps: private KiB
 * summed per mapping name ("[heap]", "[anon]" for nameless anonymous
 * mappings, a file's base name, "memfd:..."), largest first.
 */
export function privateByMapping(pid) {
  let text;
  try {
    text = readFileSync(`/proc/${pid}/smaps`, 'utf8');
  } catch {
    return [];
  }
  const sums = new Map();
  let name = null;
  for (const line of text.split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      const n = head[1].trim();
      name = n === '' ? '[anon]' : n.startsWith('/') ? n.split('/').pop() : n;
      continue;
    }
    const m = /^Private_(?:Clean|Dirty):\s+(\d+) kB/.exec(line);
    if (m && name) sums.set(name, (sums.get(name) ?? 0) + Number(m[1]));
  }
  return [...sums].map(([mapping, kib]) => ({ mapping, kib })).sort((a, b) => b.kib - a.kib);
}
