// velorin.js as a package, installed from its folder as installed (share/velorin/js) the way a
// developer does: `npm init -y` and `npm install FOLDER`, then used from a CommonJS project
// (require), an ES-module project (import), and a page bundled by Vite in Debian's chromium,
// each one talking to `velorin serve` on velorin-sim; and its declarations read by TypeScript.
//
//   node package_test.mjs JS_DIR BIN_DIR SOURCE_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { SIM_PORT, Service, freeTcpPort } from './service_fixture.mjs';

const [jsDir, binDir, sourceDir] = process.argv.slice(2);
const here = path.dirname(fileURLToPath(import.meta.url));
const version = JSON.parse(fs.readFileSync(path.join(jsDir, 'package.json'))).version;
const wsModule = path.join(here, 'node_modules/ws/index.js');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-package-'));
const pagePort = await freeTcpPort();
const pageOrigin = `http://localhost:${pagePort}`;
const service = new Service(binDir, sourceDir, ['--allow-origin', pageOrigin]);

before(() => service.start());
after(async () => {
  await service.stop();
  fs.rmSync(work, { recursive: true, force: true });
});

function npm(project, ...args) {
  return execFileSync('npm', [...args, '--no-audit', '--no-fund', '--offline', '--loglevel=error'],
                      { cwd: project, encoding: 'utf8', env: { ...process.env, npm_config_cache: path.join(work, 'npm-cache') } });
}

// A project as `npm init -y` makes it, of that module type, with the client installed.
function project(name, type, ...installOptions) {
  const folder = path.join(work, name);
  fs.mkdirSync(folder);
  npm(folder, 'init', '-y');
  if (type) npm(folder, 'pkg', 'set', `type=${type}`);
  npm(folder, 'install', ...installOptions, jsDir);
  const installed = JSON.parse(fs.readFileSync(path.join(folder, 'node_modules/velorin/package.json')));
  assert.equal(installed.version, version);
  return folder;
}

// What each project's program prints: the client's exports, then the service's hello.
const PROGRAM = {
  commonjs: `const velorin = require('velorin');
const WebSocket = require(${JSON.stringify(wsModule)});
main(velorin, WebSocket);`,
  module: `import * as velorin from 'velorin';
import WebSocket from ${JSON.stringify(wsModule)};
main(velorin, WebSocket);`,
};
const MAIN = `
function main(velorin, WebSocket) {
  const reader = velorin.connect({ url: process.env.SERVICE_URL, WebSocket, reconnect: false });
  reader.addEventListener('open', (event) => {
    console.log(JSON.stringify({ exports: Object.keys(velorin).sort(), ports: event.detail.ports,
                                 error: new velorin.VelorinError(1011, 'x') instanceof Error }));
    reader.close();
  });
  reader.on('error', (error) => { console.error(error.message); process.exit(1); });
  reader.on('close', ({ code, reason, error }) => { console.error('closed', code, reason, error.message); process.exit(1); });
}
`;

for (const [name, type, file, installOptions] of [
  ['a CommonJS project (npm init -y), the folder linked', undefined, 'index.js', []],
  ['an ES-module project, the folder packed and copied', 'module', 'index.js', ['--install-links']],
  ['a .cjs file in an ES-module project', 'module', 'legacy.cjs', []],
]) {
  test(name, () => {
    const folder = project(`project-${name.replace(/\W+/g, '-')}`, type, ...installOptions);
    const commonjs = type !== 'module' || file.endsWith('.cjs');
    fs.writeFileSync(path.join(folder, file), (commonjs ? PROGRAM.commonjs : PROGRAM.module) + MAIN);
    const printed = execFileSync(process.execPath, [file], { cwd: folder, encoding: 'utf8',
                                                            env: { ...process.env, SERVICE_URL: service.wsUrl } });
    assert.deepEqual(JSON.parse(printed), {
      exports: ['Backoff', 'DEFAULT_URL', 'PROTOCOL_VERSION', 'VelorinClient', 'VelorinError', 'connect'],
      ports: [SIM_PORT],
      error: true,
    });
  });
}

// The declarations as TypeScript reads them, through the exports map: import from an ES module,
// require from a CommonJS one; for Node (its own types) and for a page (the DOM's).
const TYPED_IMPORT = `import { Backoff, connect, type SwipeEvent } from 'velorin';
const reader = connect({ url: 'ws://127.0.0.1:8750/', minDelay: 100 });
reader.addEventListener('swipe', (event) => { const number: string = event.detail.swipe.maskedNumber; });
reader.on('link', (link) => { const state: 'lost' | 'back' = link.state; });
reader.on('error', (error) => { const number: number = error.number; });
// @ts-expect-error: no such event
reader.on('swiped', () => {});
// @ts-expect-error: a card number is text
reader.on('swipe', (event: SwipeEvent) => { const wrong: number = event.swipe.maskedNumber; });
const wait: number = new Backoff(250, 10000).next();
export const answer: Promise<string> = reader.send(5, '0003', { timeout: 2000 });
`;
const TYPED_REQUIRE = `import velorin = require('velorin');
const reader = velorin.connect();
reader.on('swipe', (event) => { const track: string = event.swipe.track2Masked; });
// @ts-expect-error: the port is a number or 'all'
reader.subscribe('every');
export = reader;
`;

test('TypeScript: the types of import and require', () => {
  const folder = project('typescript', 'module');
  fs.writeFileSync(path.join(folder, 'uses-import.mts'), TYPED_IMPORT);
  fs.writeFileSync(path.join(folder, 'uses-require.cts'), TYPED_REQUIRE);
  const files = ['uses-import.mts', 'uses-require.cts'];
  for (const [name, lib, types] of [['Node', ['es2022'], ['node']], ['a page', ['es2022', 'dom'], []]]) {
    fs.writeFileSync(path.join(folder, 'tsconfig.json'), JSON.stringify({
      compilerOptions: { module: 'node16', moduleResolution: 'node16', strict: true, noEmit: true, lib, types,
                         typeRoots: [path.join(here, 'node_modules/@types')] },
      files,
    }));
    try {
      execFileSync(process.execPath, [path.join(here, 'node_modules/typescript/bin/tsc'), '-p', folder],
                   { cwd: folder, encoding: 'utf8' });
    } catch (error) {
      assert.fail(`tsc for ${name}:\n${error.stdout}${error.stderr}`);
    }
  }
});

test('a page bundled by Vite', async () => {
  const folder = project('vite-page', 'module');
  fs.writeFileSync(path.join(folder, 'index.html'),
                   '<!doctype html><title>till</title><p id="state">loading</p><script type="module" src="/main.js"></script>\n');
  fs.writeFileSync(path.join(folder, 'main.js'), `import { connect } from 'velorin';
const reader = connect({ url: new URLSearchParams(location.search).get('service') });
reader.on('open', (hello) => { document.getElementById('state').textContent = 'ports ' + hello.ports.join(','); });
reader.on('swipe', ({ swipe }) => { document.getElementById('state').textContent = 'swipe ' + swipe.maskedNumber; });
reader.subscribe('all');
`);
  execFileSync(process.execPath, [path.join(here, 'node_modules/vite/bin/vite.js'), 'build', '--logLevel', 'warn'],
               { cwd: folder, stdio: ['ignore', 'inherit', 'inherit'] });
  const dist = path.join(folder, 'dist');
  const bundles = fs.readdirSync(path.join(dist, 'assets')).filter((name) => name.endsWith('.js'));
  assert.equal(bundles.length, 1, 'one bundle');
  assert.ok(!fs.readFileSync(path.join(dist, 'assets', bundles[0]), 'utf8').includes("from 'velorin'"),
            'the client is bundled, not imported');

  const site = http.createServer((request, response) => {
    const file = path.join(dist, new URL(request.url, pageOrigin).pathname.replace(/\/$/, '/index.html'));
    if (!file.startsWith(dist) || !fs.existsSync(file)) return response.writeHead(404).end();
    response.writeHead(200, { 'content-type': file.endsWith('.js') ? 'text/javascript' : 'text/html' });
    response.end(fs.readFileSync(file));
  }).listen(pagePort, 'localhost');
  const profile = fs.mkdtempSync(path.join(work, 'chromium-'));
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.VELORIN_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  try {
    const page = await browser.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(error.message));
    await page.goto(`${pageOrigin}/?service=${encodeURIComponent(service.wsUrl)}`);
    await page.waitForFunction(() => document.getElementById('state').textContent === 'ports 5');
    await service.simSays('swipe');
    await page.waitForFunction(() => document.getElementById('state').textContent.startsWith('swipe '));
    assert.equal(await page.textContent('#state'), 'swipe 4111********1111');
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    site.close();
  }
});
