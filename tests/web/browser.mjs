// Headless Chromium for the page's tests and screenshots, driven by
// playwright-core, and what is measured of it from outside: the
// proportional set size of its processes.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const chromiumPath = process.env.BRAVIK_CHROMIUM ?? '/usr/bin/chromium';

// Something this machine lacks: skipped (exit 77), except under CI=true,
// where that fails.
export function unavailable(reason) {
  if (process.env.CI === 'true') {
    console.log(`FAILED: ${reason} (CI needs it: .ci/install-deps)`);
    process.exit(1);
  }
  console.log(`skipped: ${reason}`);
  process.exit(77);
}

export async function loadPlaywright() {
  try {
    return (await import('playwright-core')).chromium;
  } catch {
    return unavailable(
      'playwright-core is not installed (npm ci --prefix tests/web)');
  }
}

// A fresh profile each time, removed by close(); no network of its own.
export async function launch(chromium, viewport) {
  const profile = mkdtempSync(join(tmpdir(), 'bravik-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    acceptDownloads: true,
    viewport,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic',
      '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  return {
    context,
    profile,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

function parentOf(pid) {
  try {
    // The name in parentheses may hold spaces: the fields after it count.
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return null; // gone meanwhile
  }
}

// The processes of the browser started with `profile`: the one whose command
// line names the profile, and everything it started.
export function browserProcesses(profile) {
  const pids = readdirSync('/proc').filter((name) => /^\d+$/.test(name))
    .map(Number);
  const parents = new Map(pids.map((pid) => [pid, parentOf(pid)]));
  const tree = new Set(pids.filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8')
        .includes(`--user-data-dir=${profile}`);
    } catch {
      return false;
    }
  }));
  for (let grown = true; grown;) {
    grown = false;
    for (const [pid, parent] of parents) {
      if (!tree.has(pid) && tree.has(parent)) {
        tree.add(pid);
        grown = true;
      }
    }
  }
  return [...tree];
}

// The sum of Pss over those processes, in bytes.
export function browserPss(profile) {
  let total = 0;
  for (const pid of browserProcesses(profile)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      total += 1024 * Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

// The largest Pss seen, sampled every `every` ms until stop() is called.
export function watchPss(profile, every = 50) {
  let peak = 0;
  let samples = 0;
  const sample = () => {
    peak = Math.max(peak, browserPss(profile));
    ++samples;
  };
  sample();
  const timer = setInterval(sample, every);
  return {
    stop() {
      clearInterval(timer);
      sample();
      return { peak, samples };
    },
  };
}

// In the page: the longest the page's thread was kept from running, while
// it runs: the longest gap between timer ticks 10 ms apart (less those 10
// ms) and the longest task the browser reports ('longtask').
export function installStallMonitor(page) {
  return page.evaluate(() => {
    const stall = { gap: 0, longTask: 0, ticks: 0 };
    window.bravikStall = stall;
    let last = performance.now();
    const tick = () => {
      const now = performance.now();
      stall.gap = Math.max(stall.gap, now - last - 10);
      stall.ticks += 1;
      last = now;
      stall.timer = setTimeout(tick, 10);
    };
    stall.timer = setTimeout(tick, 10);
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        stall.longTask = Math.max(stall.longTask, entry.duration);
      }
    }).observe({ type: 'longtask' });
  });
}

export function readStallMonitor(page) {
  return page.evaluate(() => {
    const { gap, longTask, ticks, timer } = window.bravikStall;
    clearTimeout(timer);
    return { gap, longTask, ticks };
  });
}
