// velorin.js under Node 20, with the `ws` package's WebSocket, against `velorin serve` on
// velorin-sim. Every message the client sends and receives is written to RECORDS, one JSON
// record a line, for protocol_check.py (the schemas of docs/protocol/).
//
//   node js_client_test.mjs VELORIN_JS BIN_DIR SOURCE_DIR RECORDS
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import WebSocket from 'ws';
import { CLEAR_NUMBER, SIM_PORT, Service } from './service_fixture.mjs';

const [velorinJs, binDir, sourceDir, records] = process.argv.slice(2);
const { Backoff, VelorinClient, connect, VelorinError } = await import(pathToFileURL(velorinJs).href);
fs.writeFileSync(records, '');

// The WebSocket the client is given: `ws`'s, recording each frame both ways; a request made
// within wrongly() is marked as wrong on purpose, for the check to pass over.
let wrongOnPurpose = false;
function wrongly(request) {
  wrongOnPurpose = true;
  try {
    return request();
  } finally {
    wrongOnPurpose = false;
  }
}

class RecordingWebSocket extends WebSocket {
  constructor(...args) {
    super(...args);
    this.addEventListener('message', (event) => fs.appendFileSync(records, `{"in":${event.data}}\n`));
  }

  send(data) {
    fs.appendFileSync(records, `{"out":${data}${wrongOnPurpose ? ',"wrong":true' : ''}}\n`);
    super.send(data);
  }
}

// The next value of an event, or of the first of several events.
function next(client, ...kinds) {
  return new Promise((resolve) => {
    const handlers = kinds.map((kind) => {
      const handler = (value) => {
        kinds.forEach((k, i) => client.off(k, handlers[i]));
        resolve({ kind, value });
      };
      client.on(kind, handler);
      return handler;
    });
  });
}

async function rejection(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  assert.fail('the promise was not rejected');
}

test('back-off: doubled to its cap, each wait between half and all of it, reset once connected', () => {
  for (const [name, fraction, waits] of [
    ['no jitter drawn', 1, [250, 500, 1000, 2000, 4000, 5000, 5000]],
    ['the least jitter', 0, [125, 250, 500, 1000, 2000, 2500, 2500]],
    ['between', 0.5, [187.5, 375, 750, 1500, 3000, 3750, 3750]],
  ]) {
    const backoff = new Backoff(250, 5000, () => fraction);
    assert.deepEqual(waits.map(() => backoff.next()), waits, name);
    backoff.reset();
    assert.equal(backoff.next(), waits[0], `${name}: after reset`);
  }
  for (const [low, high] of [[0, 1], [2, 1], [-1, 1]]) assert.throws(() => new Backoff(low, high), RangeError);
  // Two tills that lost the service at once do not come back at the same instant.
  const draws = new Set(Array.from({ length: 20 }, () => new Backoff().next()));
  assert.ok(draws.size > 1, 'every wait drawn alike');
});

const service = new Service(binDir, sourceDir);
before(() => service.start());
after(() => service.stop());

test('requests: answers, and refusals rejected with their numbers', async () => {
  const client = connect({ url: service.wsUrl, WebSocket: RecordingWebSocket, client: 'node test' });
  try {
    // Asked before the connection is open: sent once it is.
    const answer = client.send(SIM_PORT, '0003');
    assert.equal((await answer).replace(/\r$/, ''), 'OK');
    assert.equal(client.state, 'open');
    assert.deepEqual(client.service.ports, [SIM_PORT]);
    assert.equal(client.service.send, true, 'a program without Origin may send');
    assert.deepEqual((await client.ports()).map((p) => [p.port, p.state]), [[SIM_PORT, 'open']]);
    assert.equal((await client.send(SIM_PORT, '0003', { length: false, timeout: 5000 })).replace(/\r$/, ''), 'OK');
    assert.equal((await client.status()).readers[0].port, SIM_PORT);
    assert.equal((await client.scan({ timeout: 500 })).found, 0, 'no reader besides the one served');
    // A scan of the ports named tells each as it goes, before its result.
    const step = next(client, 'scan');
    const scanned = await client.scan({ timeout: 500, ports: [SIM_PORT, 9] });
    assert.deepEqual(scanned.steps.map((s) => [s.port, s.step]), [[SIM_PORT, 'skipped'], [9, 'skipped']]);
    const told = (await step).value;
    assert.deepEqual([told.event, told.port, told.step], ['scan', SIM_PORT, 'skipped']);

    for (const [what, promise, number] of [
      ['send to a port not served', client.send(99, '0003'), 9104],
      ['subscribe to a port not served', client.subscribe(42), 9104],
      ['a send without its command', wrongly(() => client.send(SIM_PORT)), 9100],
    ]) {
      const error = await rejection(promise);
      assert.ok(error instanceof VelorinError, what);
      assert.equal(error.number, number, `${what}: ${error.text}`);
    }
    // The refused subscription is not kept for the next connection.
    assert.deepEqual(await client.subscribe(SIM_PORT), [SIM_PORT]);
  } finally {
    client.close();
  }
});

test('a late answer is its request\'s, told as a late message; the next send gets its own', async () => {
  const client = connect({ url: service.wsUrl, WebSocket: RecordingWebSocket, client: 'node test' });
  try {
    await service.simSays('reply 0003|LATE\\r');
    await service.simSays('delay 420');
    const late = next(client, 'message');
    const error = await rejection(client.send(SIM_PORT, '0003', { timeout: 300 }));
    assert.equal(error.number, 1011, error.text);
    await service.simSays('reply 0004|OWN\\r');
    await service.simSays('delay 0');
    assert.equal(await client.send(SIM_PORT, '0004'), '0004|OWN\r');
    const { value } = await late;
    assert.deepEqual([value.late, value.request, value.text], [true, error.request, '0003|LATE\r']);
  } finally {
    await service.simSays('reply OK\\r');
    client.close();
  }
});

test('a restarted service: pending requests rejected, subscriptions restored, swipes again', async () => {
  const client = connect({ url: service.wsUrl, WebSocket: RecordingWebSocket, minDelay: 50, maxDelay: 400 });
  try {
    assert.deepEqual(await client.subscribe('all'), [SIM_PORT]);
    let swipe = next(client, 'swipe');
    await service.swipeClearTracks();
    const first = (await swipe).value;
    assert.equal(first.port, SIM_PORT);
    assert.equal(first.swipe.track2Masked, ';4111********1111=2812?');
    assert.deepEqual([first.swipe.track1Length, first.swipe.track2LengthMasked, first.swipe.fluxsignLength,
                      first.swipe.lastNameMasked], [56, 23, 80, 'TEST']);
    assert.ok(!JSON.stringify(first).includes(CLEAR_NUMBER));

    // A command the reader leaves unanswered is waiting when the service goes away.
    await service.simSays('silent');
    const received = service.simLine((line) => line.startsWith('rx '));
    // Its rejection is awaited from now on, not left unhandled while the service stops.
    const waiting = rejection(client.send(SIM_PORT, '0003', { timeout: 60000 }));
    await received; // the reader has the command
    const closed = next(client, 'close');
    await service.stopService();
    const error = await waiting;
    assert.ok(error instanceof VelorinError);
    assert.equal(error.number, 0);
    assert.equal((await closed).value.error.number, 0);
    assert.notEqual(client.state, 'open');
    await service.simSays('answer');

    // Back: the client connects by itself and subscribes again before it reports 'open'.
    const opened = next(client, 'open');
    await service.startService();
    await opened;
    swipe = next(client, 'swipe', 'error');
    await service.simSays('swipe mastercard');
    const again = await swipe;
    assert.equal(again.kind, 'swipe', `an error instead: ${again.value?.number} ${again.value?.text}`);
    assert.equal(again.value.swipe.maskedNumber, '5555********4444');
    assert.equal((await client.send(SIM_PORT, '0003')).replace(/\r$/, ''), 'OK');
  } finally {
    client.close();
  }
});

test('messages longer than a frame come cut and marked, and the connection goes on', async () => {
  const client = connect({ url: service.wsUrl, WebSocket: RecordingWebSocket });
  try {
    await client.subscribe(SIM_PORT);
    // The longest message a reader sends, and line noise, every byte of which JSON writes as six.
    for (const [name, text] of [['the longest message', 'A'.repeat(65534)], ['line noise', '\x01'.repeat(30000)]]) {
      const file = path.join(service.work, 'long.txt');
      fs.writeFileSync(file, Buffer.from(text, 'latin1'));
      const message = next(client, 'message');
      await service.simSays(`swipe @${file}`);
      const { value } = await message;
      assert.equal(value.truncated, true, name);
      assert.ok(value.text.length > 1000 && text.startsWith(value.text), name);
      assert.ok(Buffer.byteLength(JSON.stringify(value)) <= 65536, name);
      assert.equal((await client.send(SIM_PORT, '0003')).replace(/\r$/, ''), 'OK', name);
    }
  } finally {
    client.close();
  }
});

test('events on EventTarget: a CustomEvent with the value as detail; on() hands the detail', async () => {
  const client = connect({ url: service.wsUrl, WebSocket: RecordingWebSocket });
  try {
    assert.ok(client instanceof EventTarget && client instanceof VelorinClient);
    const seen = [];
    const listener = (event) => seen.push(['listener', event instanceof CustomEvent, event.detail.swipe.maskedNumber]);
    const handler = (value) => seen.push(['on', value.swipe.maskedNumber]);
    const dropped = () => seen.push(['dropped']);
    client.addEventListener('swipe', listener);
    client.on('swipe', handler).on('swipe', handler); // once, as addEventListener would
    client.on('swipe', dropped).off('swipe', dropped);
    assert.throws(() => client.on('swiped', handler), TypeError);
    await client.subscribe(SIM_PORT);
    const swiped = next(client, 'swipe');
    await service.simSays('swipe amex');
    await swiped;
    assert.deepEqual(seen, [['listener', true, '3782*******0005'], ['on', '3782*******0005']]);
    client.removeEventListener('swipe', listener);
    client.off('swipe', handler);
  } finally {
    client.close();
  }
});

test('close(): pending requests rejected, no reconnection', async () => {
  const client = connect({ url: service.wsUrl, WebSocket: RecordingWebSocket, minDelay: 50 });
  await next(client, 'open');
  const pending = client.status();
  client.close();
  assert.equal((await rejection(pending)).number, 0);
  assert.equal(client.state, 'closed');
  assert.equal((await rejection(client.ports())).number, 0);
});
