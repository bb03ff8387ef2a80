// Process-tree measurements from /proc: CPU time and proportional set size of
// a process and all its descendants (the web processes included).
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
