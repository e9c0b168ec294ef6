// What a web developer would otherwise write to put a serial card reader on a web page: the
// port through serialport, its lines cut on the reader's carriage return, and each line sent to
// every connected WebSocket as JSON. The yardstick that bench/serve_load.cpp measures
// `velorin serve` against, in the same run and with the same load.
//
//   node bridge.mjs DEVICE [PORT]     PORT 0 (the default) picks a free one
//
// Once both the port and the server are ready it prints one line, {"listening":PORT}.
import { SerialPort } from 'serialport';
import { ReadlineParser } from '@serialport/parser-readline';
import { WebSocketServer, WebSocket } from 'ws';

const [device, listen = '0'] = process.argv.slice(2);
if (!device) {
  console.error('usage: node bridge.mjs DEVICE [PORT]');
  process.exit(2);
}

const server = new WebSocketServer({ host: '127.0.0.1', port: Number(listen) });
const serial = new SerialPort({ path: device, baudRate: 9600 });
const lines = serial.pipe(new ReadlineParser({ delimiter: '\r' }));

lines.on('data', (line) => {
  const json = JSON.stringify({ event: 'swipe', port: device, time: new Date().toISOString(), line });
  for (const client of server.clients) {
    if (client.readyState === WebSocket.OPEN) client.send(json);
  }
});
serial.on('error', (error) => {
  console.error(`serial: ${error.message}`);
  process.exit(1);
});

let ready = 0;
const announce = () => {
  if (++ready === 2) console.log(JSON.stringify({ listening: server.address().port }));
};
serial.on('open', announce);
server.on('listening', announce);
process.on('SIGTERM', () => process.exit(0));
