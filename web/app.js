// The page: the console, the input line and its history, the examples,
// Stop and Reset. The interpreter runs in worker.js; this thread only shows
// what it writes and hands it what is typed.
'use strict';

(function () {
  const consoleView = document.getElementById('console');
  const input = document.getElementById('input');
  const stopButton = document.getElementById('stop');
  const resetButton = document.getElementById('reset');
  const examples = document.getElementById('examples');
  const stateView = document.getElementById('state');
  const pageError = document.getElementById('page-error');

  const CONSOLE_LIMIT = 2000000; // characters kept in the console
  const INPUT_CAPACITY = 1 << 20; // bytes of one line handed to READ

  // Errors of the page itself are shown, never a blank page.
  function showPageError(text, offerReset) {
    pageError.hidden = false;
    pageError.textContent = text;
    if (offerReset) {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = 'Reset';
      button.addEventListener('click', reset);
      pageError.appendChild(button);
    }
  }
  window.addEventListener('error', (e) => showPageError('Page error: ' + (e.message || e.error), true));
  window.addEventListener('unhandledrejection', (e) => showPageError('Page error: ' + e.reason, true));

  // ---------------------------------------------------------------------
  // Entries: where a form is complete, and the forms of an entry.

  // The top-level forms of `text` and whether the last one is complete:
  // a string ends at its unescaped quote, a comment at the line's end, a
  // backslash takes the next character as it is, a quote sticks to the
  // form after it, and a list ends at its closing parenthesis.
  function scanForms(text) {
    const forms = [];
    let depth = 0;
    let start = -1;
    let i = 0;
    const blank = (c) => c === ' ' || (c >= '\t' && c <= '\r');
    const delimiter = (c) => blank(c) || c === '(' || c === ')' || c === ';' || c === '"' || c === "'";
    const end = (at) => {
      forms.push(text.slice(start, at));
      start = -1;
    };
    while (i < text.length) {
      const c = text[i];
      if (depth === 0 && start < 0) {
        if (blank(c)) { ++i; continue; }
        if (c === ';') {
          while (i < text.length && text[i] !== '\n') ++i;
          continue;
        }
        start = i;
      }
      if (blank(c)) { ++i; continue; }
      if (c === ';') {
        while (i < text.length && text[i] !== '\n') ++i;
        continue;
      }
      if (c === '"') {
        ++i;
        while (i < text.length && text[i] !== '"') i += text[i] === '\\' ? 2 : 1;
        if (i >= text.length) return { forms, complete: false };
        ++i;
        if (depth === 0) end(i);
        continue;
      }
      if (c === "'") { ++i; continue; }
      if (c === '(') { ++depth; ++i; continue; }
      if (c === ')') {
        ++i;
        if (depth > 0) --depth;
        if (depth === 0) end(i);
        continue;
      }
      // An atom.
      while (i < text.length && !delimiter(text[i])) i += text[i] === '\\' ? 2 : 1;
      if (depth === 0) end(Math.min(i, text.length));
    }
    return { forms, complete: depth === 0 && start < 0 };
  }

  // ---------------------------------------------------------------------
  // The console

  const decoders = { 1: new TextDecoder(), 2: new TextDecoder() };
  let lastSpan = null;
  let lastClass = null;
  let shown = 0;

  function append(text, className) {
    if (text.length === 0) return;
    const atBottom = consoleView.scrollHeight - consoleView.scrollTop - consoleView.clientHeight < 40;
    if (lastSpan !== null && lastClass === className) {
      lastSpan.textContent += text;
    } else {
      lastSpan = document.createElement('span');
      if (className) lastSpan.className = className;
      lastSpan.textContent = text;
      lastClass = className;
      consoleView.appendChild(lastSpan);
    }
    shown += text.length;
    while (shown > CONSOLE_LIMIT && consoleView.firstChild !== lastSpan) {
      shown -= consoleView.firstChild.textContent.length;
      consoleView.removeChild(consoleView.firstChild);
    }
    if (atBottom) consoleView.scrollTop = consoleView.scrollHeight;
  }

  // ---------------------------------------------------------------------
  // The worker and its state

  let worker = null;
  let control = null; // Int32Array over the shared control buffer
  let controlBytes = null;
  let interruptByte = null; // Uint8Array over the interpreter's memory, and the flag's address
  let interruptAddress = 0;
  let busy = false; // an entry is being evaluated
  let waiting = false; // READ or READLINE waits for a line
  let ended = false; // fatal error or exit: only Reset goes on
  const typedAhead = []; // lines entered while busy and not waited for

  function setState(text) {
    stateView.textContent = text;
    stopButton.disabled = !busy;
  }

  function sizesFromAddress() {
    const query = new URLSearchParams(location.search);
    const size = (name) => {
      const value = Number.parseInt(query.get(name) || '0', 10);
      return Number.isFinite(value) && value > 0 ? value : 0;
    };
    return { heap: size('h'), stack: size('s'), strings: size('S') };
  }

  function start() {
    if (!window.crossOriginIsolated || typeof SharedArrayBuffer !== 'function') {
      showPageError(
        'This page needs cross-origin isolation, which it does not have: the server must send ' +
          '"Cross-Origin-Opener-Policy: same-origin" and "Cross-Origin-Embedder-Policy: require-corp" ' +
          'with the page (see "The page in a browser" in the README: web/serve.py sends them). Without it the ' +
          'interpreter cannot be stopped while it runs, so it is not started.',
        false
      );
      setState('not started');
      return;
    }
    busy = false;
    waiting = false;
    ended = false;
    typedAhead.length = 0;
    const buffer = new SharedArrayBuffer(8 + INPUT_CAPACITY);
    control = new Int32Array(buffer, 0, 2);
    controlBytes = new Uint8Array(buffer, 8);
    try {
      worker = new Worker('worker.js');
    } catch (e) {
      showPageError('The interpreter\'s worker could not be started: ' + e, true);
      return;
    }
    worker.onmessage = onWorkerMessage;
    worker.onerror = (e) => {
      e.preventDefault();
      showPageError('The interpreter failed: ' + (e.message || 'its script could not be loaded'), true);
      ended = true;
      busy = false;
      setState('failed');
    };
    busy = true;
    setState('loading…');
    stopButton.disabled = true;
    worker.postMessage({ type: 'start', control: buffer, sizes: sizesFromAddress() });
  }

  function onWorkerMessage(event) {
    const m = event.data;
    switch (m.type) {
      case 'ready':
        interruptByte = new Uint8Array(m.memory);
        interruptAddress = m.interrupt;
        fillExamples(m.examples);
        busy = false;
        if (m.status !== 0) {
          endSession('could not open the interpreter');
        } else {
          setState('ready');
          input.focus();
        }
        break;
      case 'out':
        append(decoders[m.stream].decode(m.bytes, { stream: true }), m.stream === 2 ? 'err' : null);
        break;
      case 'input-wanted':
        waiting = true;
        setState('waiting for a line (READ)');
        if (typedAhead.length > 0) giveLine(typedAhead.shift());
        break;
      case 'done':
        busy = false;
        waiting = false;
        window.quorvinLastEvaluation = m.milliseconds;
        if (m.status === 2) {
          endSession('fatal error');
        } else if (m.status === 3) {
          endSession('the program ended the session');
        } else {
          setState('ready (' + m.milliseconds.toFixed(1) + ' ms)');
          if (typedAhead.length > 0) submit(typedAhead.shift());
        }
        break;
      case 'failed':
        ended = true;
        busy = false;
        showPageError(m.text, true);
        setState('failed');
        break;
    }
  }

  function endSession(why) {
    ended = true;
    setState('ended: ' + why + ' — Reset starts afresh');
    append('\n[' + why + ': the session is over; Reset starts a fresh interpreter]\n', 'note');
    showPageError('The session is over (' + why + '). ', true);
  }

  function reset() {
    if (worker !== null) worker.terminate();
    worker = null;
    pageError.hidden = true;
    pageError.textContent = '';
    consoleView.textContent = '';
    lastSpan = null;
    shown = 0;
    decoders[1] = new TextDecoder();
    decoders[2] = new TextDecoder();
    start();
  }

  function stop() {
    if (!busy || interruptByte === null) return;
    Atomics.store(interruptByte, interruptAddress, 1);
    if (waiting) {
      Atomics.store(control, 0, 2);
      Atomics.notify(control, 0);
    }
  }

  // A line for READ or READLINE, with its line end.
  function giveLine(line) {
    append(line + '\n', 'in');
    let bytes = new TextEncoder().encode(line + '\n');
    if (bytes.length > INPUT_CAPACITY) bytes = bytes.subarray(0, INPUT_CAPACITY);
    controlBytes.set(bytes);
    control[1] = bytes.length;
    waiting = false;
    setState('running…');
    Atomics.store(control, 0, 1);
    Atomics.notify(control, 0);
  }

  function submit(text) {
    const { forms } = scanForms(text);
    append(text + '\n', 'in');
    worker.postMessage({ type: 'eval', forms });
    busy = true;
    setState('running…');
  }

  // What Enter does with the text in the input line.
  function enter(text) {
    if (ended || worker === null) return;
    if (waiting) {
      giveLine(text);
    } else if (busy) {
      // Typed ahead: shown when it is taken, by READ or as the next entry.
      typedAhead.push(text);
    } else {
      submit(text);
    }
  }

  function fillExamples(names) {
    while (examples.options.length > 1) examples.remove(1);
    for (const name of names) {
      const option = document.createElement('option');
      option.value = name;
      option.textContent = name;
      examples.appendChild(option);
    }
    examples.disabled = names.length === 0;
  }

  // ---------------------------------------------------------------------
  // History

  const history = [];
  let historyIndex = 0;
  let draft = '';

  function remember(text) {
    if (text.trim() !== '' && history[history.length - 1] !== text) history.push(text);
    historyIndex = history.length;
  }

  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      const text = input.value;
      // An incomplete entry goes on on the next line; a line for READ goes
      // as it is.
      if (!waiting && !busy && !scanForms(text).complete) return;
      e.preventDefault();
      remember(text);
      input.value = '';
      fitInput();
      enter(text);
      return;
    }
    const caret = input.selectionStart;
    if (e.key === 'ArrowUp' && !input.value.slice(0, caret).includes('\n') && historyIndex > 0) {
      e.preventDefault();
      if (historyIndex === history.length) draft = input.value;
      input.value = history[--historyIndex];
      fitInput();
    } else if (e.key === 'ArrowDown' && !input.value.slice(caret).includes('\n') && historyIndex < history.length) {
      e.preventDefault();
      ++historyIndex;
      input.value = historyIndex === history.length ? draft : history[historyIndex];
      fitInput();
    } else if (e.key === 'c' && e.ctrlKey && busy && input.selectionStart === input.selectionEnd) {
      e.preventDefault();
      stop();
    }
  });

  function fitInput() {
    input.rows = Math.min(12, Math.max(1, input.value.split('\n').length));
  }
  input.addEventListener('input', fitInput);

  stopButton.addEventListener('click', () => {
    stop();
    input.focus();
  });
  resetButton.addEventListener('click', reset);
  examples.addEventListener('change', () => {
    const name = examples.value;
    examples.value = '';
    if (name && !busy && !ended) {
      const entry = '(LOAD "/examples/' + name + '")';
      remember(entry);
      submit(entry);
    }
    input.focus();
  });

  // For scripts that drive the page (the browser tests, the benchmark).
  window.quorvinPage = { scanForms, isBusy: () => busy, isWaiting: () => waiting, isEnded: () => ended };

  start();
})();
