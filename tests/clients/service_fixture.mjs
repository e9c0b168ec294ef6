// The service as the JavaScript tests meet it: velorin-sim as COM5 in a private ports folder,
// and `velorin serve` on it with a private runtime folder and a free WebSocket port (the same
// fixture as service_fixture.py, for Node).
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

export const SIM_PORT = 5;
export const CLEAR_NUMBER = '4111111111111111';

export async function freeTcpPort() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

export async function waitFor(what, condition, ms = 30000) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (await condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

function connects(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

export class Service {
  // serveArgs: more options for `velorin serve` (--allow-origin, --allow-send).
  constructor(binDir, sourceDir, serveArgs = []) {
    this.bin = binDir;
    this.source = sourceDir;
    this.serveArgs = serveArgs;
    this.work = fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-clients-'));
    const runtime = path.join(this.work, 'runtime');
    fs.mkdirSync(runtime, { mode: 0o700 });
    this.socketPath = path.join(runtime, 'velorin', 'serve.sock');
    this.env = {
      ...process.env,
      XDG_RUNTIME_DIR: runtime,
      XDG_CONFIG_HOME: path.join(this.work, 'config'),
      XDG_DATA_HOME: path.join(this.work, 'data'),
      VELORIN_PORTS_DIR: path.join(this.work, 'ports'),
      VELORIN_DETECT_PORTS: '0',
    };
    this.serve = null;
    this.sim = null;
    this._simWaiters = [];
  }

  async start() {
    this.wsPort = await freeTcpPort();
    this.wsUrl = `ws://127.0.0.1:${this.wsPort}/`;
    this.sim = spawn(path.join(this.bin, 'velorin-sim'),
                     ['--ports-dir', this.env.VELORIN_PORTS_DIR, '--com', String(SIM_PORT)],
                     { env: this.env, stdio: ['pipe', 'pipe', 'inherit'] });
    this.sim.on('exit', () => {
      for (const waiter of this._simWaiters.splice(0)) waiter.reject(new Error('velorin-sim ended'));
    });
    readline.createInterface({ input: this.sim.stdout }).on('line', (line) => {
      const waiter = this._simWaiters.find((w) => w.match(line));
      if (waiter) {
        this._simWaiters.splice(this._simWaiters.indexOf(waiter), 1);
        waiter.resolve(line);
      }
    });
    await this.simLine((line) => line === `port COM${SIM_PORT}`);
    await this.startService();
    return this;
  }

  // The next line of velorin-sim's that matches (its "rx" lines: what the reader received).
  simLine(match) {
    return new Promise((resolve, reject) => this._simWaiters.push({ match, resolve, reject }));
  }

  async startService() {
    const log = fs.openSync(path.join(this.work, 'serve.log'), 'a');
    this.serve = spawn(path.join(this.bin, 'velorin'),
                       ['serve', '--port', `COM${SIM_PORT}`, '--listen', String(this.wsPort), ...this.serveArgs],
                       { env: this.env, stdio: ['ignore', log, log] });
    fs.closeSync(log); // the service has its own
    let ended = null;
    this.serve.once('exit', (code) => { ended = code; });
    await waitFor('velorin serve to listen', async () => {
      if (ended !== null) throw new Error(`velorin serve ended with ${ended}:\n${this.serveLog()}`);
      return fs.existsSync(this.socketPath) && (await connects(this.wsPort));
    });
  }

  async stopService() {
    if (!this.serve || this.serve.exitCode !== null || this.serve.signalCode !== null) return;
    const exited = once(this.serve, 'exit');
    this.serve.kill('SIGTERM');
    await exited;
  }

  serveLog() {
    return fs.readFileSync(path.join(this.work, 'serve.log'), 'utf8');
  }

  // A control line for velorin-sim; resolves once it answered ok.
  async simSays(line) {
    const answer = this.simLine((l) => l === 'ok' || l.startsWith('error'));
    this.sim.stdin.write(line + '\n');
    const said = await answer;
    if (said !== 'ok') throw new Error(`velorin-sim: ${line}: ${said}`);
  }

  // A swipe of a reader that sends its tracks in the clear: the service must mask them.
  async swipeClearTracks() {
    const sample = fs.readFileSync(path.join(this.source, 'tools/sim/samples/visa.txt'), 'utf8').trim();
    const file = path.join(this.work, 'clear.txt');
    fs.writeFileSync(file, sample.replaceAll('4111********1111', CLEAR_NUMBER));
    await this.simSays(`swipe @${file}`);
  }

  async stop() {
    await this.stopService();
    if (this.sim && this.sim.exitCode === null) {
      const exited = once(this.sim, 'exit');
      this.sim.stdin.end('quit\n');
      await exited;
    }
    fs.rmSync(this.work, { recursive: true, force: true });
  }
}
