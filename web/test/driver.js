// Starts the page's server (web/serve.py) on a free port of localhost and
// the system's Chromium, headless, driven by playwright-core.
'use strict';
const { spawn, execFileSync } = require('child_process');
const path = require('path');
const fs = require('fs');
const { chromium } = require('playwright-core');

const webDir = path.join(__dirname, '..');

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
    } catch (e) { /* next */ }
  }
  throw new Error('no chromium on PATH (set CHROMIUM to its path)');
}

function serve(site, options = {}) {
  const args = [path.join(webDir, 'serve.py'), '--port', '0', '--directory', site];
  if (options.noIsolation) args.push('--no-isolation');
  const server = spawn('python3', args, { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let seen = '';
    server.stdout.on('data', (chunk) => {
      seen += chunk;
      const m = /at (http:\/\/\S+)/.exec(seen);
      if (m) resolve({ url: m[1], stop: () => server.kill() });
    });
    server.on('exit', (code) => reject(new Error('the server ended: ' + code)));
  });
}

async function launch() {
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

function siteDir() {
  const site = process.env.QUORVIN_SITE || path.join(webDir, '..', 'build-web', 'site');
  if (!fs.existsSync(path.join(site, 'quorvin.wasm'))) {
    throw new Error(`no build in ${site}: emcmake cmake -S . -B build-web && cmake --build build-web`);
  }
  return site;
}

// The page, loaded and its interpreter ready.
async function openPage(browser, url) {
  const page = await browser.newPage();
  await page.goto(url);
  await page.waitForFunction(() => /^ready/.test(document.getElementById('state').textContent), null,
    { timeout: 60000 });
  return page;
}

const consoleText = (page) => page.textContent('#console');

// Types an entry line by line, Enter after each: an incomplete entry takes
// the next line.
async function type(page, lines) {
  let first = true;
  for (const line of [].concat(lines)) {
    await page.fill('#input', (first ? '' : await page.inputValue('#input')) + line);
    first = false;
    await page.press('#input', 'Enter');
  }
}

async function waitForConsole(page, pattern, timeout = 60000) {
  await page.waitForFunction(([source, flags]) => new RegExp(source, flags).test(
    document.getElementById('console').textContent), [pattern.source, pattern.flags], { timeout });
}

async function waitIdle(page) {
  await page.waitForFunction(() => window.quorvinPage && !window.quorvinPage.isBusy(), null, { timeout: 120000 });
}

module.exports = { serve, launch, siteDir, openPage, consoleText, type, waitForConsole, waitIdle };
