// The till page (examples/web/) in Debian's chromium, headless, driven by playwright-core:
// served by examples/web/serve.sh, on `velorin serve` and velorin-sim. A swipe typed into the
// simulator shows on the page with its tracks masked, and no text of the page ever holds the
// clear card number; a command sent from the page shows its answer; the same page from an
// origin the service does not allow is told why, which velorin.js raises, and gets nothing else.
//
//   node browser_test.mjs VELORIN_JS BIN_DIR SOURCE_DIR
// VELORIN_WEB_SCREENSHOT=FILE also saves the page after the swipe (docs/web.png is made so).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import WebSocket from 'ws';
import { CLEAR_NUMBER, Service } from './service_fixture.mjs';
import { TillBrowser } from './till_browser.mjs';

const [velorinJs, binDir, sourceDir] = process.argv.slice(2);
const { connect } = await import(pathToFileURL(velorinJs).href);

const till = new TillBrowser(sourceDir, velorinJs);
let service;

before(async () => {
  await till.start();
  service = new Service(binDir, sourceDir, ['--allow-origin', till.origin, '--allow-send', till.origin]);
  await service.start();
});

after(async () => {
  await till.stop();
  await service?.stop();
});

test('a swipe shows masked, a command is answered', async () => {
  const page = await till.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.goto(till.pageUrl(service.wsUrl));
  await page.waitForSelector('#connection[data-state="open"]');
  assert.match(await page.textContent('#connection-text'), /^Connected \(velorin /);
  await page.waitForSelector('#readers [data-port="5"][data-state="open"]');
  assert.equal(await page.textContent('#readers [data-port="5"]'), ' COM5 ready');
  // Before the first swipe: the hint, and no empty field labels.
  assert.equal(await page.isVisible('#card-waiting'), true);
  assert.equal(await page.isVisible('#card-fields'), false);
  assert.equal(await page.isVisible('#card-fields dt'), false);

  await service.swipeClearTracks();
  await page.waitForFunction(() => document.getElementById('field-track2').textContent !== '');
  assert.equal(await page.isVisible('#card-waiting'), false);
  assert.equal(await page.isVisible('#card-fields'), true);
  const fields = ['number', 'name', 'expiry', 'track1', 'track2', 'track3', 'serial', 'reader', 'encrypted1',
                  'encrypted2', 'encrypted3', 'ksn'];
  const shown = Object.fromEntries(await Promise.all(
    fields.map(async (field) => [field, await page.textContent(`#field-${field}`)])));
  // What the payment needs is there, with its length (the sample's ciphertexts are 112, 48 and
  // 48 hexadecimal digits); the ciphertext itself is not shown.
  const [encrypted1, encrypted2, encrypted3] = fs.readFileSync(path.join(sourceDir, 'tools/sim/samples/visa.txt'), 'utf8')
    .split('|').slice(2, 5);
  assert.deepEqual(shown, {
    number: '4111********1111',
    name: 'CARD TEST',
    expiry: '12/28',
    track1: '%B4111********1111^TEST/CARD^2812?',
    track2: ';4111********1111=2812?',
    track3: '+4111********1111=2812?',
    serial: 'B07C1A2F3D',
    reader: 'COM5',
    encrypted1: 'present, 56 bytes',
    encrypted2: 'present, 24 bytes',
    encrypted3: 'present, 24 bytes',
    ksn: '9011880B07C1A2000014',
  });
  const text = await page.innerText('body');
  for (const ciphertext of [encrypted1, encrypted2, encrypted3]) assert.ok(!text.includes(ciphertext));

  await page.fill('#command-text', '0003');
  await page.click('#command-send');
  await page.waitForFunction(() => document.getElementById('command-answer').textContent.startsWith('Answer'));
  assert.match(await page.textContent('#command-answer'), /^Answer: "OK(\\r)?"$/);

  // Neither what shows nor anything in the document holds the clear number.
  assert.ok(!(await page.innerText('body')).includes(CLEAR_NUMBER));
  assert.ok(!(await page.content()).includes(CLEAR_NUMBER));
  assert.deepEqual(problems, []);
  if (process.env.VELORIN_WEB_SCREENSHOT) await page.screenshot({ path: process.env.VELORIN_WEB_SCREENSHOT });

  // The reader's light follows its link: lost when the device goes, ready when it is back; a
  // swipe of a reader without encrypted tracks says none.
  await service.simSays('hangup');
  await page.waitForSelector('#readers [data-port="5"][data-state="lost"]');
  assert.equal(await page.textContent('#readers [data-port="5"]'), ' COM5 link lost');
  await service.simSays('back');
  await page.waitForSelector('#readers [data-port="5"][data-state="open"]');
  await service.simSays('send %B4111********1111^TEST/CARD^2812?|0||||0||B07C1A2F3D||9011880B07C1A2000015|0|0|0000\\r');
  await page.waitForFunction(() => document.getElementById('field-ksn').textContent.endsWith('15'));
  assert.deepEqual(await Promise.all(['encrypted1', 'encrypted2', 'encrypted3'].map((f) => page.textContent(`#field-${f}`))),
                   ['none', 'none', 'none']);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a page of an origin not allowed is told why, and nothing else', async () => {
  const page = await till.newPage();
  // The same page from another origin: 127.0.0.1 is not the allowed localhost.
  const origin = `http://127.0.0.1:${till.pagePort}`;
  const reason = `origin ${origin} is not allowed; add it with --allow-origin`;
  await page.goto(till.pageUrl(service.wsUrl, origin));
  await page.waitForSelector('#connection[data-state="refused"]');
  assert.equal(await page.textContent('#connection-text'), `Refused by the service (${reason})`);
  // velorin.js raised it as an error with the service's text, and the request that waited
  // (the page's subscribe) was rejected with it.
  assert.deepEqual(await page.evaluate(async () => {
    const { connect } = await import('./velorin.js');
    const client = connect({ url: new URLSearchParams(location.search).get('service') });
    const errors = [];
    client.on('error', (error) => errors.push({ number: error.number, text: error.text, refused: error.refused }));
    const subscribing = await client.subscribe('all').then(() => 'subscribed', (error) => error.text);
    return { subscribing, errors, state: client.state };
  }), { subscribing: reason, errors: [{ number: 0, text: reason, refused: true }], state: 'refused' });
  // Never open: the hello, which fills the reader list, never came; and no attempt follows.
  assert.equal(await page.locator('#command-port option').count(), 0);
  await page.waitForTimeout(600); // past the client's first back-off (250 ms)
  assert.equal(await page.getAttribute('#connection', 'data-state'), 'refused');
  // And the service has no client besides the one asking.
  const checker = connect({ url: service.wsUrl, WebSocket, reconnect: false });
  try {
    assert.equal((await checker.status()).clients, 1);
  } finally {
    checker.close();
    await page.close();
  }
});
