// Runs the console of the WebAssembly module (site/quorvin.js) under node
// with the command line given, as the native binary runs. The module runs
// in a worker thread whose stack is large enough for the deepest native
// recursion that the console's guard allows (the guard ends it first with
// "Out of stack space").
'use strict';
const { Worker, isMainThread, workerData } = require('worker_threads');
const path = require('path');

// The native stack main.cpp gives its interpreter: 64 times the Lisp stack
// (-s, default 16384 bytes), at least 64 MiB and at most 1 GiB. The
// engine's stack for the module is given the same size, and a little for
// the runner's own frames.
function nativeStackMegabytes(args) {
  let lispStack = 16384;
  for (const a of args) {
    if (!a.startsWith('-') || a.startsWith('--')) break;
    if (a[1] === 's') lispStack = Number.parseInt(a.slice(2), 10) || lispStack;
  }
  const bytes = Math.min(Math.max(lispStack * 64, 64 << 20), 1 << 30);
  return Math.ceil(bytes / (1 << 20)) + 8;
}

if (isMainThread) {
  const worker = new Worker(__filename, {
    argv: process.argv.slice(2),
    workerData: { module: path.join(__dirname, 'site', 'quorvin.js') },
    stdin: false,
    stdout: false,
    stderr: false,
    resourceLimits: { stackSizeMb: nativeStackMegabytes(process.argv.slice(2)) },
  });
  worker.on('error', (e) => {
    process.stderr.write('quorvin: ' + (e && e.stack || e) + '\n');
    process.exitCode = 70;
  });
  worker.on('exit', (code) => { process.exit(process.exitCode || code); });
} else {
  require(workerData.module);
}
