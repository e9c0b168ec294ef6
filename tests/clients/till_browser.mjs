// The till page (examples/web/) as a browser shows it: served by examples/web/serve.sh, as a web
// developer runs it, in Debian's chromium, headless, driven by playwright-core. Shared by the
// page's own test (browser_test.mjs) and the driver that other programs' tests run beside it
// (till_page_driver.mjs).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { freeTcpPort, waitFor } from './service_fixture.mjs';

const CHROMIUM = process.env.VELORIN_CHROMIUM ?? '/usr/bin/chromium';

export class TillBrowser {
  constructor(sourceDir, velorinJs) {
    this.source = sourceDir;
    this.velorinJs = velorinJs;
    this.site = null;
    this.browser = null;
    this.profile = null;
  }

  // Serves the page on a free port (this.pagePort, this.origin) and starts chromium.
  async start() {
    this.pagePort = await freeTcpPort();
    this.origin = `http://localhost:${this.pagePort}`;
    // Its own process group, so that the server serve.sh starts ends with it.
    this.site = spawn(path.join(this.source, 'examples/web/serve.sh'), [String(this.pagePort)],
                      { env: { ...process.env, VELORIN_JS: this.velorinJs },
                        stdio: ['ignore', 'ignore', 'inherit'], detached: true });
    await waitFor('the till page to be served', async () => {
      try {
        return (await fetch(`${this.origin}/velorin.js`)).ok;
      } catch {
        return false;
      }
    });
    this.profile = fs.mkdtempSync(path.join(os.tmpdir(), 'velorin-chromium-'));
    this.browser = await chromium.launchPersistentContext(this.profile, {
      executablePath: CHROMIUM,
      headless: true,
      viewport: { width: 1100, height: 560 },
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
             '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    return this;
  }

  // The page's address on a service; origin: another one than this.origin (the same server).
  pageUrl(serviceUrl, origin = this.origin) {
    return `${origin}/?service=${encodeURIComponent(serviceUrl)}`;
  }

  newPage() {
    return this.browser.newPage();
  }

  async stop() {
    await this.browser?.close();
    if (this.site) process.kill(-this.site.pid, 'SIGTERM');
    if (this.profile) fs.rmSync(this.profile, { recursive: true, force: true });
  }
}
