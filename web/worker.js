// The interpreter's worker: loads the module and runs the page's host
// (host.c) off the page's main thread, so that the page stays live while a
// form is evaluated, and the Stop button's interrupt reaches the
// interpreter while it runs.
//
// Messages from the page: start {control, sizes}, eval {forms}. To the page:
// ready {memory, interrupt, examples}, out {stream, bytes}, input-wanted,
// done {status, milliseconds}, failed {text}.
//
// control is a SharedArrayBuffer: its first Int32 is the input state (0
// waiting, 1 a line is there, 2 the wait was stopped), its second the
// line's length in bytes, and the bytes follow from byte 8.
'use strict';

const INPUT_WAITING = 0;
const INPUT_READY = 1;
const INPUT_STOPPED = 2;

let control = null;
let inputBytes = null;
let unread = null; // what READ has not yet taken of the last line
const encoder = new TextEncoder();

function fail(text) {
  postMessage({ type: 'failed', text: String(text) });
}

function heap() {
  return self.Module.HEAPU8;
}

function webWrite(stream, pointer, length) {
  postMessage({ type: 'out', stream, bytes: heap().slice(pointer, pointer + length) });
}

// Console input for READ and READLINE: the next line entered in the page,
// waited for here; 0 (the end of this read) when the wait is stopped.
function webRead(pointer, size) {
  if (unread === null || unread.length === 0) {
    Atomics.store(control, 0, INPUT_WAITING);
    postMessage({ type: 'input-wanted' });
    Atomics.wait(control, 0, INPUT_WAITING);
    const state = Atomics.load(control, 0);
    Atomics.store(control, 0, INPUT_WAITING);
    if (state === INPUT_STOPPED) return 0;
    unread = inputBytes.slice(0, control[1]);
  }
  const n = Math.min(size, unread.length);
  heap().set(unread.subarray(0, n), pointer);
  unread = unread.subarray(n);
  return n;
}

function isStackOverflow(e) {
  return e instanceof RangeError && /call stack/i.test(e.message);
}

// Evaluates the forms of one entry, each answered as at the console's
// prompt, until one fails; then the prompt.
function evaluate(forms) {
  const M = self.Module;
  let status = 0;
  const started = performance.now();
  for (let i = 0; i < forms.length && status === 0; ++i) {
    if (i > 0) M._web_prompt();
    const bytes = encoder.encode(forms[i]);
    const pointer = M._malloc(bytes.length + 1);
    heap().set(bytes, pointer);
    try {
      status = M._web_eval(pointer, bytes.length);
    } catch (e) {
      // The engine's own stack ran out before the interpreter's guard
      // (which measures the module's stack) fired: the same fatal error.
      // The module was left wherever the overflow found it, perhaps inside
      // malloc with its lock held, so nothing of it is called again: the
      // session is over, and Reset starts a fresh worker.
      if (!isStackOverflow(e)) throw e;
      postMessage({ type: 'out', stream: 1, bytes: encoder.encode('\nFatal: Out of stack space\n') });
      postMessage({ type: 'done', status: 2, milliseconds: performance.now() - started });
      return;
    }
    M._free(pointer);
  }
  const milliseconds = performance.now() - started;
  if (status === 0 || status === 1) M._web_prompt();
  postMessage({ type: 'done', status, milliseconds });
}

self.onmessage = (event) => {
  const message = event.data;
  try {
    if (message.type === 'start') {
      control = new Int32Array(message.control, 0, 2);
      inputBytes = new Uint8Array(message.control, 8);
      start(message.sizes);
    } else if (message.type === 'eval') {
      evaluate(message.forms);
    }
  } catch (e) {
    fail(e && e.stack ? e.stack : e);
  }
};

function start(sizes) {
  self.Module = {
    noInitialRun: true,
    webWrite,
    webRead,
    print: (text) => postMessage({ type: 'out', stream: 1, bytes: encoder.encode(text + '\n') }),
    printErr: (text) => postMessage({ type: 'out', stream: 2, bytes: encoder.encode(text + '\n') }),
    onAbort: (what) => fail('The interpreter stopped: ' + what),
    onRuntimeInitialized() {
      const M = self.Module;
      const status = M._web_open(sizes.heap, sizes.stack, sizes.strings);
      const examples = M.FS.readdir('/examples').filter((name) => name.endsWith('.lsp')).sort();
      if (status === 0) M._web_prompt();
      postMessage({
        type: 'ready',
        status,
        memory: M.wasmMemory.buffer,
        interrupt: M._web_interrupt_address(),
        examples,
      });
    },
  };
  try {
    importScripts('quorvin.js');
  } catch (e) {
    fail('The interpreter could not be loaded (quorvin.js): ' + e);
  }
}
