// A page from the till's own web server, not from localhost: served over HTTPS from a host of
// this test's own, https://pos.example at 203.0.113.10 in a network namespace, which Debian's
// chromium reaches through a host-resolver rule. Chromium's Local Network Access blocks its
// WebSocket to `velorin serve` on 127.0.0.1, unless the LocalNetworkAccessAllowedForUrls policy
// names the page's origin: the example policy the tools package ships, put in chromium's policy
// folder within a mount namespace of chromium's own, so that nothing is installed system-wide.
// Needs root (the namespaces); run.sh skips it otherwise.
//
//   node local_network_test.mjs BIN_DIR SOURCE_DIR
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';
import { Service } from './service_fixture.mjs';

const [binDir, sourceDir] = process.argv.slice(2);
const CHROMIUM = process.env.VELORIN_CHROMIUM ?? '/usr/bin/chromium';
const ORIGIN = 'https://pos.example';
const HOST_ADDRESS = '203.0.113.1'; // this side of the link, documentation range (RFC 5737)
const PAGE_ADDRESS = '203.0.113.10';
const namespace = `velorin-lna-${process.pid}`;
const link = `vlna${process.pid % 100000}`;

const service = new Service(binDir, sourceDir, ['--allow-origin', ORIGIN]);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-lna-'));
let site;

function run(...command) {
  execFileSync(command[0], command.slice(1), { stdio: ['ignore', 'ignore', 'inherit'] });
}

before(async () => {
  await service.start();
  // The web server's host: a namespace joined to this one by a pair of virtual links.
  run('ip', 'netns', 'add', namespace);
  run('ip', 'link', 'add', `${link}h`, 'type', 'veth', 'peer', 'name', `${link}n`);
  run('ip', 'link', 'set', `${link}n`, 'netns', namespace);
  run('ip', 'addr', 'add', `${HOST_ADDRESS}/24`, 'dev', `${link}h`);
  run('ip', 'link', 'set', `${link}h`, 'up');
  run('ip', 'netns', 'exec', namespace, 'ip', 'addr', 'add', `${PAGE_ADDRESS}/24`, 'dev', `${link}n`);
  run('ip', 'netns', 'exec', namespace, 'ip', 'link', 'set', `${link}n`, 'up');

  // Its certificate, which chromium is told to trust by its key alone.
  const key = path.join(work, 'key.pem');
  const cert = path.join(work, 'cert.pem');
  run('openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '1',
      '-subj', '/CN=pos.example', '-addext', 'subjectAltName=DNS:pos.example');
  const publicKey = execFileSync('openssl', ['x509', '-in', cert, '-pubkey', '-noout']);
  const der = execFileSync('openssl', ['pkey', '-pubin', '-outform', 'der'], { input: publicKey });
  const spki = execFileSync('openssl', ['dgst', '-sha256', '-binary'], { input: der }).toString('base64');

  // The page: a WebSocket to the service, its outcome in the title.
  const pages = path.join(work, 'site');
  fs.mkdirSync(pages);
  fs.writeFileSync(path.join(pages, 'index.html'), `<!DOCTYPE html><title>waiting</title><script>
const socket = new WebSocket(${JSON.stringify(service.wsUrl)});
socket.onopen = () => { document.title = 'open'; };
socket.onclose = (event) => { if (document.title !== 'open') document.title = 'closed ' + event.code; };
</script>`);
  fs.writeFileSync(path.join(work, 'server.py'), `import http.server, ssl, sys
handler = lambda *a: http.server.SimpleHTTPRequestHandler(*a, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer((sys.argv[2], 443), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[3], sys.argv[4])
server.socket = context.wrap_socket(server.socket, server_side=True)
print("serving", flush=True)
server.serve_forever()
`);
  site = spawn('ip', ['netns', 'exec', namespace, 'python3', path.join(work, 'server.py'), pages, PAGE_ADDRESS,
                      cert, key], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    site.on('exit', (code) => reject(new Error(`the page's server ended with ${code}`)));
    readline.createInterface({ input: site.stdout }).on('line', (line) => line === 'serving' && resolve());
  });

  // Chromium with the shipped policy: its folder, /etc/chromium, seen only by that chromium.
  const etc = path.join(work, 'etc-chromium');
  fs.mkdirSync(path.join(etc, 'policies', 'managed'), { recursive: true });
  fs.copyFileSync(path.join(sourceDir, 'tools/serve/chromium/velorin-local-network-access.json'),
                  path.join(etc, 'policies', 'managed', 'velorin-local-network-access.json'));
  const withPolicy = path.join(work, 'chromium-with-policy');
  fs.writeFileSync(withPolicy, `#!/bin/sh
exec unshare --mount --propagation private \\
  sh -c 'mount --bind "$0" /etc/chromium && program=$1 && shift && exec "$program" "$@"' ${etc} ${CHROMIUM} "$@"
`, { mode: 0o755 });
  browsers.withPolicy = withPolicy;
  browsers.spki = spki;
});

const browsers = {};

after(async () => {
  site?.kill();
  for (const command of [['ip', 'link', 'del', `${link}h`], ['ip', 'netns', 'del', namespace]]) {
    try {
      run(...command);
    } catch {
      // Gone with the test's failure to make it.
    }
  }
  await service.stop();
  fs.rmSync(work, { recursive: true, force: true });
});

// What the page's WebSocket came to in a chromium started from executable, and what chromium
// said on the console.
async function pageOutcome(executable) {
  const profile = fs.mkdtempSync(path.join(work, 'profile-'));
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: executable,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', `--host-resolver-rules=MAP pos.example ${PAGE_ADDRESS}`,
           `--ignore-certificate-errors-spki-list=${browsers.spki}`],
  });
  try {
    const page = await browser.newPage();
    const said = [];
    page.on('console', (message) => said.push(message.text()));
    await page.goto(`${ORIGIN}/`);
    await page.waitForFunction(() => document.title !== 'waiting', null, { timeout: 30000 });
    return { title: await page.title(), said };
  } finally {
    await browser.close();
  }
}

test('without the policy, Local Network Access blocks the page and the service hears nothing', async () => {
  const { title, said } = await pageOutcome(CHROMIUM);
  assert.equal(title, 'closed 1006');
  assert.ok(said.some((line) => line.includes("ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS")), said.join("\n"));
  assert.ok(!service.serveLog().includes(ORIGIN), service.serveLog());
});

test('with the shipped policy the page connects, and the service logs its origin', async () => {
  const { title } = await pageOutcome(browsers.withPolicy);
  assert.equal(title, 'open');
  assert.match(service.serveLog(), /client \d+ connected: websocket, origin https:\/\/pos\.example/);
  assert.ok(!fs.existsSync('/etc/chromium/policies'), 'the policy was installed system-wide');
});
