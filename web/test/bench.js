// The page's speed against the native interpreter's: workloads of
// bench/workloads evaluated in the page (the system's Chromium, headless)
// and by the native binary, interleaved, and the median of each.
//
//   node bench.js --native PATH [--site DIR] [--reps N] [--only fib,queens] [--scale F]
//
// The page's time of a run is the evaluation's alone, as its worker
// measures it (performance.now() around the entry's forms): the workload's
// forms typed as one entry into a page opened with the workload's
// switches (?h=...), which is loaded once for all runs of that workload.
// The native time of a run is the binary's wall time on the size prelude
// and the workload less the median wall time of the same command on the
// prelude and an empty program (start-up, init.lsp, exit), both run from
// here. Prints one line a workload and, last, one JSON line with every
// sample.
'use strict';
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { serve, launch, siteDir, openPage, waitIdle } = require('./driver');

const workloadsDir = path.join(__dirname, '..', '..', 'bench', 'workloads');
// The sizes bench/run.sh gives: about a second of the native interpreter
// on the machine of bench/RESULTS.md.
const sizes = { fib: 32, tak: 90, lists: 20, plist: 12000, strings: 11000, deriv: 10000, queens: 100, loop: 5000000 };

function options() {
  const args = process.argv.slice(2);
  const o = { native: null, site: null, reps: 5, only: ['fib', 'queens'], scale: 1 };
  for (let i = 0; i < args.length; ++i) {
    const value = args[i + 1];
    switch (args[i]) {
      case '--native': o.native = value; ++i; break;
      case '--site': o.site = value; ++i; break;
      case '--reps': o.reps = Number.parseInt(value, 10); ++i; break;
      case '--only': o.only = value.split(','); ++i; break;
      case '--scale': o.scale = Number.parseFloat(value); ++i; break;
      default: throw new Error('bench.js: unknown option ' + args[i]);
    }
  }
  if (!o.native) throw new Error('bench.js: --native PATH is needed');
  if (!(o.reps > 0)) throw new Error('bench.js: --reps must be positive');
  for (const w of o.only) if (!(w in sizes)) throw new Error('bench.js: no workload ' + w);
  return o;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[(xs.length - 1) >> 1];

// The workload's program, its switches (its first line) and the page's
// address query for them.
function workload(name, scale, dir) {
  const program = path.join(workloadsDir, name, name + '.lsp');
  const text = fs.readFileSync(program, 'utf8');
  const m = /^; quorvin-switches:(.*)$/m.exec(text);
  const switches = m ? m[1].trim().split(/\s+/).filter(Boolean) : [];
  const query = new URLSearchParams();
  for (const s of switches) {
    const k = /^-([hsS])(\d+)$/.exec(s);
    if (!k) throw new Error(`${name}: a switch the page cannot be given: ${s}`);
    query.set(k[1], k[2]);
  }
  const size = Math.max(1, Math.round(sizes[name] * scale));
  const prelude = path.join(dir, name + '-prelude.lsp');
  fs.writeFileSync(prelude, `(SETQ BENCH-SIZE ${size})\n`);
  // The page's entry: the program without its last form, (ERROR 0), which
  // ends the native run.
  const entry = text.replace(/\(ERROR 0\)\s*$/, '').trim();
  if (entry === text.trim()) throw new Error(`${name}: no (ERROR 0) at its end`);
  return { name, size, program, switches, query: query.toString(), prelude, entry };
}

function runNative(binary, args) {
  const started = process.hrtime.bigint();
  const result = spawnSync(binary, args, { encoding: 'utf8' });
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  if (result.status !== 0) throw new Error(`${binary} ${args.join(' ')}: status ${result.status}\n${result.stderr}`);
  return { ms, stdout: result.stdout };
}

const checksumOf = (text) => {
  const m = /checksum (-?\d+)/.exec(text);
  return m ? m[1] : null;
};

async function main() {
  const o = options();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvin-web-bench-'));
  const empty = path.join(dir, 'empty.lsp');
  fs.writeFileSync(empty, '(ERROR 0)\n');
  if (o.site) process.env.QUORVIN_SITE = o.site;
  const server = await serve(siteDir());
  const browser = await launch();
  const results = [];
  try {
    const loads = o.only.map((name) => workload(name, o.scale, dir));
    const pages = [];
    for (const w of loads) {
      const page = await openPage(browser, server.url + (w.query ? '?' + w.query : ''));
      await page.fill('#input', `(SETQ BENCH-SIZE ${w.size})`);
      await page.press('#input', 'Enter');
      await waitIdle(page);
      pages.push(page);
      results.push({ workload: w.name, size: w.size, page: [], native: [], start: [], checksum: null });
    }
    for (let rep = 0; rep < o.reps; ++rep) {
      for (let i = 0; i < loads.length; ++i) {
        const w = loads[i];
        const r = results[i];
        const page = pages[i];
        const run = runNative(o.native, [...w.switches, w.prelude, w.program]);
        const start = runNative(o.native, [...w.switches, w.prelude, empty]);
        r.native.push(run.ms);
        r.start.push(start.ms);
        const nativeSum = checksumOf(run.stdout);
        // The page: the entry typed and Enter; the console's text after it
        // holds the checksum.
        const before = (await page.textContent('#console')).length;
        await page.evaluate(() => { window.quorvinLastEvaluation = undefined; });
        await page.fill('#input', w.entry);
        await page.press('#input', 'Enter');
        await waitIdle(page);
        const ms = await page.evaluate(() => window.quorvinLastEvaluation);
        const shown = (await page.textContent('#console')).slice(before);
        const pageSum = checksumOf(shown);
        if (typeof ms !== 'number' || pageSum === null || pageSum !== nativeSum) {
          throw new Error(`${w.name}: the page gave ${pageSum} in ${ms} ms, native ${nativeSum}\n${shown.slice(-500)}`);
        }
        if (/Error:|Fatal:/.test(shown)) throw new Error(`${w.name}: the page reported an error\n${shown.slice(-500)}`);
        r.page.push(ms);
        r.checksum = pageSum;
      }
    }
  } finally {
    await browser.close();
    server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
  for (const r of results) {
    const startUp = median(r.start);
    r.nativeEval = r.native.map((ms) => ms - startUp);
    r.medianPage = median(r.page);
    r.medianNative = median(r.nativeEval);
    r.ratio = r.medianPage / r.medianNative;
    const f = (xs) => xs.map((x) => x.toFixed(1)).join(' ');
    console.log(`${r.workload} ${r.size}: page ${r.medianPage.toFixed(1)} ms (${f(r.page)}), ` +
      `native ${r.medianNative.toFixed(1)} ms (${f(r.nativeEval)}; start-up ${startUp.toFixed(1)} ms), ` +
      `page / native ${r.ratio.toFixed(2)}, checksum ${r.checksum}`);
  }
  console.log(JSON.stringify(results));
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : e);
  process.exit(1);
});
