// A point-of-sale page on `velorin serve`: the connection, each reader's link, the last swipe's
// fields and a command box, through velorin.js. Every text of a swipe is already masked by the
// service; the page writes texts with textContent only, never as HTML.
//
// What a payment needs of a swipe (the encrypted tracks and the KSN) is what such a page
// forwards to its payment service. It shows that they came and their lengths, not the
// ciphertext itself: no one at a till reads it, and a screen is no place to copy it from.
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

// One light per served reader: its state from the service's ports on each connection, then
// from its link events; unknown while the page has no connection to the service.
const readerTexts = { open: 'ready', lost: 'link lost', closed: 'not open', unknown: '?' };

function showReader(port, state, why = '') {
  let light = $('readers').querySelector(`[data-port="${port}"]`);
  if (!light) {
    light = document.createElement('li');
    light.dataset.port = String(port);
    light.append(Object.assign(document.createElement('span'), { className: 'dot' }), document.createElement('span'));
    $('readers').append(light);
  }
  light.dataset.state = state;
  light.lastChild.textContent = ` COM${port} ${readerTexts[state] ?? state}`;
  light.title = why;
}

async function showReaders(ports) {
  $('readers').replaceChildren();
  for (const port of ports) showReader(port, 'unknown');
  try {
    for (const { port, state, error } of await reader.ports()) showReader(port, state, error?.text ?? '');
  } catch {
    // The connection went again; its close marks the readers unknown.
  }
}

// An encrypted track as the page would forward it: present, with its length in bytes.
function showEncrypted(name, hex) {
  const field = $(`field-${name}`);
  field.className = hex ? 'present' : 'absent';
  field.textContent = hex ? `present, ${hex.length / 2} bytes` : 'none';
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
  showEncrypted('encrypted1', swipe.track1Encrypted);
  showEncrypted('encrypted2', swipe.track2Encrypted);
  showEncrypted('encrypted3', swipe.track3Encrypted);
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
  showReaders(hello.ports);
  $('command-send').disabled = !hello.send;
  $('command-answer').textContent = hello.send ? '' : 'This page may not send commands (--allow-send).';
});
reader.on('close', () => {
  showConnection(reader.refusal?.text ?? '');
  for (const light of $('readers').children) showReader(light.dataset.port, 'unknown');
});
reader.on('swipe', (event) => {
  showSwipe(event);
  log(`COM${event.port}: card ${event.swipe.maskedNumber}`);
});
reader.on('message', (event) => log(`COM${event.port}: ${event.text.trim()}`));
reader.on('link', (event) => {
  showReader(event.port, event.state === 'back' ? 'open' : event.state, event.reason ?? '');
  log(`COM${event.port}: link ${event.state}${event.reason ? `: ${event.reason}` : ''}${event.device ? ` (${event.device})` : ''}`);
});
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
