// velorin.js under Node 20 as a till uses it: subscribes, then writes each swipe's value exactly
// as the client hands it over, one JSON line each, for tests/tools/serve/payment_data_test.cpp
// to compare with what the reader sent.
//
//   node swipe_printer.mjs VELORIN_JS URL
import { pathToFileURL } from 'node:url';
import WebSocket from 'ws';

const [velorinJs, url] = process.argv.slice(2);
const { connect } = await import(pathToFileURL(velorinJs).href);
const reader = connect({ url, WebSocket, reconnect: false, client: 'swipe-printer' });
// Written in blocks: one write per swipe would cost more than the client itself.
let block = '';
let flush = null;
reader.on('swipe', (event) => {
  block += `${JSON.stringify(event.swipe)}\n`;
  flush ??= setImmediate(() => {
    process.stdout.write(block);
    block = '';
    flush = null;
  });
});
reader.on('close', () => process.exit(0));
await reader.subscribe('all');
process.stdout.write('ready\n');
