// The page in a real browser (the system's Chromium, headless): forms typed
// and answered, an error, a multi-line entry, the history, an example
// loaded, READ waiting for a line, Stop during an endless loop and during a
// wait, a fatal error and Reset, the page without cross-origin isolation and
// without its module, and a screenshot that is not blank.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('path');
const fs = require('fs');
const { serve, launch, siteDir, openPage, consoleText, type, waitForConsole, waitIdle } = require('./driver');

const banner = ';;\n;; Quorvin Version: V1.4 \n;;\n;; A small Lisp interpreter with dynamic scope\n;;\n\n';

let server;
let browser;
let page;

test.before(async () => {
  server = await serve(siteDir());
  browser = await launch();
  page = await openPage(browser, server.url);
});
test.after(async () => {
  if (browser) await browser.close();
  if (server) server.stop();
});

test('the banner and the prompt; forms typed are echoed and answered', async () => {
  assert.strictEqual(await consoleText(page), banner + '> ');
  await type(page, '(+ 1 2)');
  await waitIdle(page);
  await type(page, "(CONS 'A '(B \"c\")) 7");
  await waitIdle(page);
  assert.strictEqual(await consoleText(page),
    banner + '> (+ 1 2)\n= 3\n> (CONS \'A \'(B "c")) 7\n= (A B "c")\n> = 7\n> ');
});

test('an error is reported as at the console, with its backtrace, and the session goes on', async () => {
  await type(page, '(CAR 1)');
  await waitIdle(page);
  await type(page, '(BACKTRACE 1)');
  await waitIdle(page);
  await type(page, "(SETQ F '(LAMBDA (X) (CDR X)))");
  await waitIdle(page);
  await type(page, '(F 5)');
  await waitIdle(page);
  const text = await consoleText(page);
  assert.match(text, /> \(CAR 1\)\n\nError: List argument expected\n> /);
  assert.match(text, /> \(F 5\)\n\nError: List argument expected\nBacktrace\nEval:  \(CDR X\)\n/);
  assert.ok(text.endsWith('> '));
});

test('a multi-line entry waits for its closing parenthesis; strings and comments do not count', async () => {
  await type(page, ["(SETQ SQ '(LAMBDA (X) ; the square )", '  (* X X ")(")))']);
  await waitIdle(page);
  await type(page, '(SQ 7)');
  await waitIdle(page);
  const text = await consoleText(page);
  assert.ok(text.includes("> (SETQ SQ '(LAMBDA (X) ; the square )\n  (* X X \")(\")))\n= (LAMBDA (X) (* X X \")(\"))\n"), text);
  assert.match(text, /> \(SQ 7\)\n\nError: Numeric argument expected\n/);
});

test('Up and Down go through the history, Enter evaluates the entry again', async () => {
  await page.fill('#input', '');
  await page.press('#input', 'ArrowUp');
  assert.strictEqual(await page.inputValue('#input'), '(SQ 7)');
  await page.press('#input', 'ArrowUp');
  assert.strictEqual(await page.inputValue('#input'), "(SETQ SQ '(LAMBDA (X) ; the square )\n  (* X X \")(\")))");
  await page.press('#input', 'ArrowDown');
  assert.strictEqual(await page.inputValue('#input'), '(SQ 7)');
  await page.press('#input', 'ArrowDown');
  assert.strictEqual(await page.inputValue('#input'), '');
  // Within a multi-line entry, Up first moves to its first line.
  for (let i = 0; i < 5; ++i) await page.press('#input', 'ArrowUp');
  assert.strictEqual(await page.inputValue('#input'), "(SETQ F '(LAMBDA (X) (CDR X)))");
  await page.press('#input', 'Enter');
  await waitIdle(page);
  assert.ok((await consoleText(page)).endsWith("> (SETQ F '(LAMBDA (X) (CDR X)))\n= (LAMBDA (X) (CDR X))\n> "));
});

test('the menu loads each example from the virtual file system', async () => {
  const names = await page.$$eval('#examples option', (options) => options.map((o) => o.value).filter(Boolean));
  const onDisk = fs.readdirSync(path.join(__dirname, '..', '..', 'examples')).filter((n) => n.endsWith('.lsp')).sort();
  assert.deepStrictEqual(names, onDisk);
  await page.selectOption('#examples', 'deriv.lsp');
  await waitIdle(page);
  const text = await consoleText(page);
  assert.match(text, /> \(LOAD "\/examples\/deriv\.lsp"\)\n[^]*= T\n> $/);
  assert.doesNotMatch(text.slice(text.lastIndexOf('(LOAD')), /Error/);
});

test('READ and READLINE wait for the next line entered', async () => {
  await type(page, "(LIST (READ) (READLINE) 'AFTER)");
  await page.waitForFunction(() => window.quorvinPage.isWaiting());
  await type(page, '(A');
  await page.waitForFunction(() => window.quorvinPage.isWaiting());
  await type(page, 'B) rest of the line');
  await waitIdle(page);
  assert.ok((await consoleText(page)).endsWith(
    "> (LIST (READ) (READLINE) 'AFTER)\n(A\nB) rest of the line\n= ((A B) \" rest of the line\" AFTER)\n> "));
});

test('Stop ends (LOOP 1) with User interrupt and the session goes on; so does a stopped READ', async () => {
  await type(page, '(BACKTRACE 0)');
  await waitIdle(page);
  await type(page, '(SETQ KEPT 5)');
  await waitIdle(page);
  await type(page, '(LOOP 1)');
  await page.waitForTimeout(700);
  assert.ok(await page.evaluate(() => window.quorvinPage.isBusy()), 'the loop runs');
  await page.click('#stop');
  await waitIdle(page);
  await type(page, '(+ 40 2)');
  await waitIdle(page);
  let text = await consoleText(page);
  assert.ok(text.endsWith('> (LOOP 1)\n\nError: User interrupt\n> (+ 40 2)\n= 42\n> '), text.slice(-200));
  await type(page, '(READ)');
  await page.waitForFunction(() => window.quorvinPage.isWaiting());
  await page.click('#stop');
  await waitIdle(page);
  await type(page, 'KEPT');
  await waitIdle(page);
  text = await consoleText(page);
  assert.ok(text.endsWith('> (READ)\n\nError: User interrupt\n> KEPT\n= 5\n> '), text.slice(-200));
});

test('a fatal error shows its report and offers Reset, which starts a fresh interpreter', async () => {
  await type(page, "(SETQ G '(LAMBDA (N) (G (+ N 1))))");
  await waitIdle(page);
  await type(page, '(G 1)');
  await waitIdle(page);
  assert.match(await consoleText(page), /> \(G 1\)\n\nFatal: Out of stack space\n/);
  assert.ok(await page.isVisible('#page-error button'), 'Reset is offered');
  await page.click('#page-error button');
  await page.waitForFunction(() => /^ready/.test(document.getElementById('state').textContent));
  assert.strictEqual(await consoleText(page), banner + '> ');
  await type(page, 'KEPT');
  await waitIdle(page);
  await page.click('#reset');
  await page.waitForFunction(() => /^ready/.test(document.getElementById('state').textContent));
  await type(page, '(+ 1 1)');
  await waitIdle(page);
  assert.strictEqual(await consoleText(page), banner + '> (+ 1 1)\n= 2\n> ');
});

test('a screenshot of the page is not blank', async () => {
  await type(page, "(SETQ SQUARE '(LAMBDA (X) (* X X)))");
  await waitIdle(page);
  await type(page, '(SQUARE 12)');
  await waitIdle(page);
  await type(page, '(CAR 1)');
  await waitIdle(page);
  await page.setViewportSize({ width: 900, height: 520 });
  const png = await page.screenshot();
  if (process.env.QUORVIN_SCREENSHOT) fs.writeFileSync(process.env.QUORVIN_SCREENSHOT, png);
  // The picture decoded by the browser: its pixels must not be one colour,
  // and a good share of them must differ from the background.
  const viewer = await browser.newPage();
  const counts = await viewer.evaluate(async (data) => {
    const image = new Image();
    image.src = 'data:image/png;base64,' + data;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const pixels = context.getImageData(0, 0, image.width, image.height).data;
    const colours = new Set();
    let dark = 0;
    for (let i = 0; i < pixels.length; i += 4) {
      colours.add((pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2]);
      if (pixels[i] + pixels[i + 1] + pixels[i + 2] < 384) ++dark;
    }
    return { colours: colours.size, dark, total: pixels.length / 4 };
  }, png.toString('base64'));
  await viewer.close();
  assert.ok(counts.colours > 20, `${counts.colours} colours`);
  assert.ok(counts.dark > counts.total / 500, `${counts.dark} dark pixels of ${counts.total}`);
});

test('without cross-origin isolation the page says what is missing', async () => {
  const plain = await serve(siteDir(), { noIsolation: true });
  const other = await browser.newPage();
  try {
    await other.goto(plain.url);
    await other.waitForSelector('#page-error:not([hidden])');
    const text = await other.textContent('#page-error');
    assert.match(text, /Cross-Origin-Opener-Policy: same-origin/);
    assert.match(text, /Cross-Origin-Embedder-Policy: require-corp/);
  } finally {
    await other.close();
    plain.stop();
  }
});

test('a module that cannot be loaded is reported in the page', async () => {
  const other = await browser.newPage();
  try {
    await other.route('**/quorvin.wasm', (route) => route.fulfill({ status: 404, body: 'missing' }));
    await other.goto(server.url);
    await other.waitForSelector('#page-error:not([hidden])', { timeout: 60000 });
    assert.match(await other.textContent('#page-error'), /\S/);
  } finally {
    await other.close();
  }
});
