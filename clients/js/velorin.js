// velorin.js: the client of `velorin serve` for web pages and Node.js, one ES module without
// dependencies. The protocol it speaks is docs/protocol.md; the API is docs/clients.md.
//
//   import { connect } from 'velorin';              // or './velorin.js'; require('velorin')
//   const reader = connect();                       // ws://127.0.0.1:8750/
//   reader.addEventListener('swipe', (event) => show(event.detail.swipe.track2Masked));
//   reader.on('swipe', (swipe) => show(swipe.swipe.track2Masked));   // the same, shorter
//   await reader.subscribe('all');
//   const answer = await reader.send(5, '0003');
//
// Node 20 has no global WebSocket: pass one, connect({ WebSocket }) with the `ws` package's.
// velorin.cjs, for require(), is made from this file by the build (clients/CMakeLists.txt).

export const DEFAULT_URL = 'ws://127.0.0.1:8750/';
export const PROTOCOL_VERSION = 1;

const EVENT_KINDS = ['swipe', 'message', 'link', 'scan', 'error', 'open', 'close'];
// The WebSocket readyState of an open socket; the same in browsers and in `ws`.
const OPEN = 1;

// A failed request: `number` and `text` are the service's (or the library's) error, as in
// docs/protocol.md. Number 0 is this client's own: the connection closed or was never open.
export class VelorinError extends Error {
  constructor(number, text) {
    super(number ? `${number}: ${text}` : text);
    this.name = 'VelorinError';
    this.number = number;
    this.text = text;
  }
}

export function connect(options = {}) {
  return new VelorinClient(options);
}

// The waits between attempts to connect: the first minDelay, doubled after each failed attempt
// up to maxDelay, each drawn at random between half and all of that, so that every till of a
// shop does not knock at the same instant after the service restarts. The Python client has
// the same rule.
export class Backoff {
  constructor(minDelay = 250, maxDelay = 10000, random = Math.random) {
    if (!(minDelay > 0 && minDelay <= maxDelay)) {
      throw new RangeError(`velorin.js: the delays must be 0 < minDelay <= maxDelay, not ${minDelay}, ${maxDelay}`);
    }
    this.minDelay = minDelay;
    this.maxDelay = maxDelay;
    this._random = random;
    this._step = minDelay;
  }

  next() {
    const step = this._step;
    this._step = Math.min(step * 2, this.maxDelay);
    return step * (0.5 + 0.5 * this._random());
  }

  reset() {
    this._step = this.minDelay;
  }
}

// Each event is a CustomEvent whose `detail` is the value: the service's event object, a
// VelorinError, the hello, or the close's code, reason and error.
export class VelorinClient extends EventTarget {
  constructor({
    url = DEFAULT_URL,
    WebSocket = globalThis.WebSocket,
    client = undefined,
    reconnect = true,
    minDelay = 250,
    maxDelay = 10000,
  } = {}) {
    super();
    if (typeof WebSocket !== 'function') {
      throw new TypeError('velorin.js: no WebSocket here; pass one: connect({ WebSocket })');
    }
    this.url = url;
    this._WebSocket = WebSocket;
    this._clientName = client;
    this._reconnect = reconnect;
    this._backoff = new Backoff(minDelay, maxDelay);
    // The listeners on() added, by kind: each handler and the listener that hands it the detail.
    this._handlers = new Map(EVENT_KINDS.map((kind) => [kind, new Map()]));
    this._pending = new Map(); // id → { resolve, reject, op }
    this._queued = []; // requests made while the socket was opening
    this._nextId = 1;
    // What the user subscribed: port numbers and 'all'. Kept across connections, so that each
    // new connection subscribes them again before it reports 'open'.
    this._subscriptions = new Set();
    this._socket = null;
    this._ready = false;
    this._timer = null;
    this._closed = false;
    this._lastError = null;
    // Why the service turned this page away, for good (a VelorinError); null until it does.
    this._refusal = null;
    // The service's hello: version, whether this page may send commands, the served ports.
    this.service = null;
    this._open(true);
  }

  // 'connecting' (a socket is opening or the client is restoring its subscriptions), 'open',
  // 'waiting' (for the next attempt after a drop), 'closed' (by close()), 'refused' (the
  // service turned this page away, `refusal` says why; no attempt follows).
  get state() {
    if (this._closed) return 'closed';
    if (this._refusal) return 'refused';
    if (this._ready) return 'open';
    return this._socket ? 'connecting' : 'waiting';
  }

  // Why the service refused this page (a VelorinError), or null.
  get refusal() {
    return this._refusal;
  }

  // A convenience over addEventListener: the handler gets the event's detail.
  on(kind, handler) {
    const handlers = this._handlersOf(kind);
    if (!handlers.has(handler)) {
      const listener = (event) => handler(event.detail);
      handlers.set(handler, listener);
      this.addEventListener(kind, listener);
    }
    return this;
  }

  off(kind, handler) {
    const handlers = this._handlersOf(kind);
    const listener = handlers.get(handler);
    if (listener) {
      handlers.delete(handler);
      this.removeEventListener(kind, listener);
    }
    return this;
  }

  hello() {
    return this._request('hello', this._clientName === undefined ? {} : { client: this._clientName });
  }

  async ports() {
    return (await this._request('ports', {})).ports;
  }

  // The subscription is kept for the connections to come: when the connection drops and comes
  // back, it is made again. A port the service refuses is forgotten.
  async subscribe(port = 'all') {
    this._subscriptions.add(port);
    try {
      return (await this._request('subscribe', { port })).subscribed;
    } catch (error) {
      if (error.number) this._subscriptions.delete(port);
      throw error;
    }
  }

  async unsubscribe(port = 'all') {
    if (port === 'all') this._subscriptions.clear();
    else this._subscriptions.delete(port);
    const subscribed = (await this._request('unsubscribe', { port })).subscribed;
    // Leaving one port of 'all' leaves the others as numbers.
    if (this._subscriptions.has('all')) this._subscriptions = new Set(subscribed);
    return subscribed;
  }

  // The reader's answer to a command. `length`: whether the length field goes before the
  // command (default true); `timeout`: milliseconds (default the reader's).
  async send(port, command, { length, timeout } = {}) {
    const fields = { port, command };
    if (length !== undefined) fields.length = length;
    if (timeout !== undefined) fields.timeout = timeout;
    return (await this._request('send', fields)).answer;
  }

  // Each port the scan tries is also told as it goes, as a 'scan' event.
  scan({ timeout, ports } = {}) {
    const fields = {};
    if (timeout !== undefined) fields.timeout = timeout;
    if (ports !== undefined) fields.ports = ports;
    return this._request('scan', fields);
  }

  status() {
    return this._request('status', {});
  }

  // Closes the connection for good: pending requests are rejected, no reconnection follows.
  close() {
    if (this._closed) return;
    this._closed = true;
    clearTimeout(this._timer);
    this._timer = null;
    const socket = this._socket;
    this._drop(new VelorinError(0, 'The client was closed'));
    if (socket) socket.close(1000);
  }

  _handlersOf(kind) {
    const handlers = this._handlers.get(kind);
    if (!handlers) throw new TypeError(`velorin.js: no event '${kind}' (${EVENT_KINDS.join(', ')})`);
    return handlers;
  }

  // A listener's fault neither stops the others nor the client: EventTarget reports it.
  _emit(kind, value) {
    this.dispatchEvent(new CustomEvent(kind, { detail: value }));
  }

  _request(op, fields) {
    if (this._closed) return Promise.reject(new VelorinError(0, 'The client was closed'));
    if (this._refusal) return Promise.reject(this._refusal);
    if (!this._socket) {
      return Promise.reject(new VelorinError(0, `Not connected to ${this.url}`));
    }
    return new Promise((resolve, reject) => {
      const message = { v: PROTOCOL_VERSION, id: this._nextId++, op, ...fields };
      const entry = { resolve, reject, message };
      // Until the connection is ready (hello answered, subscriptions restored) only those two
      // go out; the rest waits for it.
      const early = (op === 'hello' || op === 'subscribe') && this._socket.readyState === OPEN;
      if (this._ready || early) this._write(entry);
      else this._queued.push(entry);
    });
  }

  _write(entry) {
    this._pending.set(entry.message.id, entry);
    this._socket.send(JSON.stringify(entry.message));
  }

  _open(first = false) {
    this._timer = null;
    let socket;
    try {
      socket = new this._WebSocket(this.url);
    } catch (error) {
      // A URL that cannot be right is the caller's to hear about at once.
      if (first) throw error;
      this._lastError = new VelorinError(0, `Cannot connect to ${this.url}: ${error.message}`);
      this._emit('error', this._lastError);
      this._scheduleReconnect();
      return;
    }
    this._socket = socket;
    socket.onopen = () => this._opened(socket);
    socket.onmessage = (event) => this._received(socket, event.data);
    socket.onclose = (event) => this._dropped(socket, event.code, event.reason);
    // A failed socket also closes; the close says what happened.
    socket.onerror = () => {};
  }

  // The socket is open: say hello, subscribe again, then send what waited and report 'open'.
  async _opened(socket) {
    if (socket !== this._socket) return;
    const restore = [];
    const hello = this.hello();
    // What the user asked while the socket was opening goes out below; the rest is restored.
    const asked = new Set(this._queued.filter((entry) => entry.message.op === 'subscribe').map((entry) => entry.message.port));
    const ports = this._subscriptions.has('all') ? ['all'] : [...this._subscriptions];
    for (const port of ports.filter((p) => !asked.has(p))) restore.push(this._request('subscribe', { port }).catch((error) => error));
    let info;
    try {
      info = await hello;
    } catch (error) {
      // The service does not speak this protocol: the close below rejects what waits.
      if (socket === this._socket) {
        this._lastError = error;
        socket.close(1000);
      }
      return;
    }
    const refused = (await Promise.all(restore)).filter((result) => result instanceof VelorinError);
    if (socket !== this._socket) return;
    this.service = info;
    this._ready = true;
    this._backoff.reset();
    for (const error of refused) this._emit('error', error);
    const queued = this._queued;
    this._queued = [];
    for (const entry of queued) this._write(entry);
    this._emit('open', info);
  }

  _received(socket, data) {
    if (socket !== this._socket) return;
    let message;
    try {
      message = JSON.parse(typeof data === 'string' ? data : new TextDecoder().decode(data));
    } catch {
      this._emit('error', new VelorinError(0, 'The service sent a message that is not JSON'));
      return;
    }
    if (message === null || typeof message !== 'object') return;
    if (typeof message.event === 'string') {
      if (message.event === 'error') {
        const error = new VelorinError(message.number, message.text);
        error.port = message.port;
        error.time = message.time;
        // Without a port it is about this connection, which the service closes next.
        if (message.port === undefined) this._lastError = error;
        this._emit('error', error);
      } else if (this._handlers.has(message.event)) {
        this._emit(message.event, message);
      }
      return;
    }
    const entry = this._pending.get(message.id);
    if (!entry) return;
    this._pending.delete(message.id);
    if (message.ok) {
      entry.resolve(message.result ?? {});
      return;
    }
    const error = new VelorinError(message.error?.number ?? 0, message.error?.text ?? 'Request failed');
    // A late answer (a 'message' with late: true) names the request by this id.
    error.request = message.id;
    entry.reject(error);
  }

  _dropped(socket, code, reason) {
    if (socket !== this._socket) return;
    // A page the service does not serve (its origin is not allowed) is let in only to be told
    // why: closed at once with 1008 and the reason, before any reply. Trying again would be
    // refused the same way until the service's configuration changes.
    const refused = code === 1008 && reason && !this._ready && !this._lastError;
    const why = refused
      ? new VelorinError(0, reason)
      : this._lastError ?? new VelorinError(0, `Connection to ${this.url} closed${reason ? `: ${reason}` : ''}`);
    if (refused) {
      why.refused = true;
      this._refusal = why;
    }
    this._drop(why);
    if (refused) this._emit('error', why);
    this._emit('close', { code, reason, error: why });
    this._scheduleReconnect();
  }

  // Forgets the socket and rejects what waited for it.
  _drop(error) {
    this._socket = null;
    this._ready = false;
    this._lastError = null;
    const waiting = [...this._pending.values(), ...this._queued];
    this._pending.clear();
    this._queued = [];
    for (const entry of waiting) entry.reject(error);
  }

  _scheduleReconnect() {
    if (this._closed || this._refusal || !this._reconnect || this._timer) return;
    this._timer = setTimeout(() => this._open(), this._backoff.next());
  }
}
