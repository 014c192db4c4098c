// Runs before the module starts. Under node (the console: build-web/quorvin)
// the program sees the host's files and standard descriptors as the native
// binary does: the host's directories are mounted at their own paths, the
// working directory is the process's, and descriptors 0, 1 and 2 read and
// write the process's own, byte for byte and unbuffered (the interpreter
// buffers its output itself). The page's worker sets noInitialRun and does
// none of this: its files are the examples in /examples.
if (typeof process == 'object' && process.versions && process.versions.node && !Module['noInitialRun']) {
  // The module is read from its file: node's fetch takes no file paths.
  Module['wasmBinary'] = require('fs').readFileSync(require('path').join(__dirname, 'quorvin.wasm'));
  // The engine's stack ran out before the guard's (console.cpp): the same
  // fatal error as the guard's, reported by the interpreter itself, or,
  // when it ran out inside the allocator (allocator.c), by this runner, as
  // the console reports a fatal error where it cannot say where: after the
  // banner, or with the script's name on standard error.
  var overflow = null;
  Module['onRuntimeInitialized'] = function () {
    overflow = {
      depth: Module['_web_allocator_depth_address'](),
      text: UTF8ToString(Module['_web_out_of_stack_text']()),
      status: Module['_web_out_of_stack_status'](),
      armed: process.env.QUORVIN_WEB_OVERFLOW_IN_MALLOC ? Module['_web_overflow_in_malloc_address']() : 0,
    };
  };
  // The script of the command line (main.cpp reads it so), or null.
  function scriptOf(args) {
    for (var i = 0; i < args.length && args[i][0] === '-'; ++i) {
      if (args[i] === '--script' && i + 1 < args.length) return args[i + 1];
    }
    return null;
  }
  function insideAllocator() {
    return overflow !== null && new Uint32Array(Module['wasmMemory'].buffer)[overflow.depth >> 2] !== 0;
  }
  function reportWithoutAllocator() {
    var nodeFs = require('fs');
    try {
      Module['_web_flush_standard_output']();
    } catch (e) {
      // What was still buffered is lost; the report is written all the same.
    }
    var script = scriptOf(process.argv.slice(2));
    if (script !== null) {
      nodeFs.writeSync(2, script + ': Fatal: ' + overflow.text + '\n');
    } else {
      nodeFs.writeSync(1, '\nFatal: ' + overflow.text + '\n');
    }
    process.exit(overflow.status);
  }
  Module['quit'] = function (status, thrown) {
    if (thrown instanceof RangeError && /call stack/i.test(thrown.message)) {
      if (insideAllocator()) reportWithoutAllocator();
      try {
        Module['_web_stack_exhausted']();
      } catch (e) {
        thrown = e;
      }
    }
    if (thrown && thrown.name === 'ExitStatus') process.exit(thrown.status);
    if (thrown && thrown.name !== 'ExitStatus') {
      require('fs').writeSync(2, 'quorvin: ' + (thrown.stack || thrown) + '\n');
      process.exit(70);
    }
    process.exit(status);
  };
  Module['preRun'] = (Module['preRun'] || []).concat([function () {
    var nodeFs = require('fs');
    var skipped = { dev: 1, proc: 1, sys: 1 };
    nodeFs.readdirSync('/').forEach(function (name) {
      if (skipped[name]) return;
      var path = '/' + name;
      var stat;
      try { stat = nodeFs.statSync(path); } catch (e) { return; }
      if (!stat.isDirectory()) return;
      try { FS.mkdir(path); } catch (e) { /* there already, empty */ }
      FS.mount(NODEFS, { root: path }, path);
    });
    FS.chdir(process.cwd());
    // The one variable the interpreter reads: LOAD's library folders.
    if (process.env.QUORVIN_PATH !== undefined) ENV['QUORVIN_PATH'] = process.env.QUORVIN_PATH;

    function errnoOf(e) {
      var codes = { EPIPE: 64, ENOSPC: 51, EBADF: 8, EIO: 29, EAGAIN: 6, EINTR: 27 };
      return codes[e.code] || 29;
    }
    function sleep(ms) { Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms); }
    var chunk = Buffer.alloc(65536);
    var device = FS.makedev(64, 0);
    FS.registerDevice(device, {
      open: function () {},
      close: function () {},
      read: function (stream, buffer, offset, length) {
        var fd = stream.hostDescriptor;
        // The test of the report above (allocator.c): armed once the
        // console reads its input.
        if (fd === 0 && overflow !== null && overflow.armed !== 0) {
          new Uint32Array(Module['wasmMemory'].buffer)[overflow.armed >> 2] = 1;
          overflow.armed = 0;
        }
        for (;;) {
          try {
            var n = nodeFs.readSync(fd, chunk, 0, Math.min(length, chunk.length), null);
            buffer.set(chunk.subarray(0, n), offset);
            return n;
          } catch (e) {
            if (e.code === 'EAGAIN') { sleep(5); continue; }
            if (e.code === 'EOF') return 0;
            throw new FS.ErrnoError(errnoOf(e));
          }
        }
      },
      write: function (stream, buffer, offset, length) {
        var fd = stream.hostDescriptor;
        var bytes = Buffer.from(buffer.subarray(offset, offset + length));
        var done = 0;
        while (done < length) {
          try {
            done += nodeFs.writeSync(fd, bytes, done, length - done);
          } catch (e) {
            if (e.code === 'EAGAIN') { sleep(1); continue; }
            throw new FS.ErrnoError(errnoOf(e));
          }
        }
        return length;
      }
    });
    FS.mkdev('/dev/host-std', device);
    FS.init();
    for (var fd = 0; fd <= 2; ++fd) {
      FS.close(FS.getStream(fd));
    }
    for (fd = 0; fd <= 2; ++fd) {
      var stream = FS.open('/dev/host-std', fd === 0 ? 0 : 1);
      stream.hostDescriptor = fd;
    }
  }]);
}
