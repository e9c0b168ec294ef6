// The till page in headless chromium for a test of another program beside it (such as the QML
// kiosk on the same reader): it serves the page, prints {"origin": ORIGIN} (the origin the
// service must allow), then takes one command a line on standard input and answers each with
// one JSON line, {"ok": RESULT} or {"error": TEXT}; every wait ends within its deadline.
//
//   node till_page_driver.mjs VELORIN_JS SOURCE_DIR
//
//   open URL PORT   the page on the service at URL, until it is connected and COM<PORT> ready
//   card KSN        until the card shown has this key serial number: {number, name, reader}
//   send COMMAND    types the command and presses Send, without waiting for the answer
//   answer          until the answer of the last command shows: its text
//   reader STATE    until COM<PORT>'s light is STATE (open, lost)
//   log             the lines of the page's event log, newest first
//   screenshot FILE the page as it shows now
//   quit            ends; its result lists the page's uncaught errors
import readline from 'node:readline';
import { TillBrowser } from './till_browser.mjs';

const [velorinJs, sourceDir] = process.argv.slice(2);
const DEADLINE_MS = 15000;

const till = await new TillBrowser(sourceDir, velorinJs).start();
const page = await till.newPage();
page.setDefaultTimeout(DEADLINE_MS);
const problems = [];
page.on('pageerror', (error) => problems.push(error.message));
let port = 0;

const commands = {
  async open(url, portText) {
    port = Number(portText);
    await page.goto(till.pageUrl(url));
    await page.waitForSelector('#connection[data-state="open"]');
    await page.waitForSelector(`#readers [data-port="${port}"][data-state="open"]`);
    return true;
  },
  async card(ksn) {
    await page.waitForFunction((wanted) => document.getElementById('field-ksn').textContent === wanted, ksn);
    const text = (field) => page.textContent(`#field-${field}`);
    return { number: await text('number'), name: await text('name'), reader: await text('reader') };
  },
  async send(...words) {
    await page.fill('#command-text', words.join(' '));
    await page.evaluate(() => { document.getElementById('command-answer').textContent = ''; });
    await page.click('#command-send');
    return true;
  },
  async answer() {
    await page.waitForFunction(() => /^(Answer|Error)/.test(document.getElementById('command-answer').textContent));
    return page.textContent('#command-answer');
  },
  async reader(state) {
    await page.waitForSelector(`#readers [data-port="${port}"][data-state="${state}"]`);
    return true;
  },
  async log() {
    return page.$$eval('#log-lines li', (lines) => lines.map((line) => line.textContent));
  },
  async screenshot(file) {
    await page.screenshot({ path: file });
    return true;
  },
  async quit() {
    return { problems };
  },
};

function reply(object) {
  process.stdout.write(`${JSON.stringify(object)}\n`);
}

reply({ origin: till.origin });
for await (const line of readline.createInterface({ input: process.stdin })) {
  const [name, ...words] = line.trim().split(/\s+/);
  if (!name) continue;
  const command = commands[name];
  try {
    if (!command) throw new Error(`no command ${name}`);
    reply({ ok: await command(...words) });
  } catch (error) {
    reply({ error: `${name}: ${error.message}` });
  }
  if (name === 'quit') break;
}
await till.stop();
