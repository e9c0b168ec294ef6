// A point-of-sale page on `velorin serve`: the connection, the last swipe's fields and a command
// box, through velorin.js. Every text of a swipe is already masked by the service; the page
// writes texts with textContent only, never as HTML.
//
// The service's address: ws://127.0.0.1:8750/, or ?service=ws://127.0.0.1:PORT/ in the page's URL.
import { connect } from './velorin.js';

const $ = (id) => document.getElementById(id);
const url = new URLSearchParams(location.search).get('service') ?? undefined;
const reader = connect({ url, client: 'till page' });

const connectionTexts = {
  connecting: 'Connecting…',
  open: 'Connected',
  waiting: 'Not connected: trying again',
  closed: 'Closed',
  refused: 'Refused by the service',
};

function showConnection(detail = '') {
  const state = reader.state;
  $('connection').dataset.state = state;
  $('connection-text').textContent = connectionTexts[state] + (detail ? ` (${detail})` : '');
}

function log(text) {
  const line = document.createElement('li');
  line.textContent = `${new Date().toLocaleTimeString()}  ${text}`;
  $('log-lines').prepend(line);
  while ($('log-lines').children.length > 8) $('log-lines').lastChild.remove();
}

function showSwipe({ port, swipe }) {
  const expiry = swipe.expiry ? `${swipe.expiry.slice(2)}/${swipe.expiry.slice(0, 2)}` : '';
  const fields = {
    number: swipe.maskedNumber,
    name: [swipe.firstName, swipe.lastName].filter(Boolean).join(' '),
    expiry,
    track1: swipe.track1Masked,
    track2: swipe.track2Masked,
    track3: swipe.track3Masked,
    ksn: swipe.keySerialNumber,
    serial: swipe.deviceSerialNumber,
    reader: `COM${port}`,
  };
  for (const [name, value] of Object.entries(fields)) $(`field-${name}`).textContent = value || '—';
  $('card-waiting').hidden = true;
  $('card-fields').hidden = false;
  $('card').classList.remove('fresh');
  void $('card').offsetWidth; // restarts the highlight
  $('card').classList.add('fresh');
}

function showPorts(ports) {
  const select = $('command-port');
  const chosen = select.value;
  select.replaceChildren(...ports.map((port) => new Option(`COM${port}`, String(port))));
  if (ports.includes(Number(chosen))) select.value = chosen;
}

reader.on('open', (hello) => {
  showConnection(`velorin ${hello.version}`);
  showPorts(hello.ports);
  $('command-send').disabled = !hello.send;
  $('command-answer').textContent = hello.send ? '' : 'This page may not send commands (--allow-send).';
});
reader.on('close', () => showConnection(reader.refusal?.text ?? ''));
reader.on('swipe', (event) => {
  showSwipe(event);
  log(`COM${event.port}: card ${event.swipe.maskedNumber}`);
});
reader.on('message', (event) => log(`COM${event.port}: ${event.text.trim()}`));
reader.on('link', (event) =>
  log(`COM${event.port}: link ${event.state}${event.reason ? `: ${event.reason}` : ''}${event.device ? ` (${event.device})` : ''}`));
reader.on('error', (error) => log(`${error.port ? `COM${error.port}: ` : ''}error ${error.number}: ${error.text}`));

// Kept across reconnections by velorin.js; a failure here is the connection's, shown above.
reader.subscribe('all').catch(() => {});
showConnection();

$('command-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  const answer = $('command-answer');
  answer.className = 'mono';
  answer.textContent = '…';
  try {
    const text = await reader.send(Number($('command-port').value), $('command-text').value,
                                   { length: $('command-length').checked });
    answer.textContent = `Answer: ${JSON.stringify(text)}`;
  } catch (error) {
    answer.classList.add('error');
    answer.textContent = `Error ${error.number}: ${error.text}`;
  }
});
