// The whole connect workflow from the page: real launcher under Wine, mock service over TLS,
// the RustDesk double as the managed copy, and Debian's Chromium typing and clicking.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createSocket } from 'node:dgram';
import { copyFileSync, existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, startLauncher, stopLauncher } from './launcher.js';

const build = process.env.KALMERA_BUILD_DIR;
const mockState = process.env.KALMERA_MOCK_STATE;
const installDir = path.join(process.env.WINEPREFIX, 'drive_c', 'Program Files', 'KALMERA', 'Assistenza Remota');
const authorize = '/api/public/remote-assistance/authorize';
const report = '/api/public/remote-assistance/report';

function script(routes) {
  writeFileSync(path.join(mockState, 'script.json'), JSON.stringify({ routes }));
}

function mockRequests(p) {
  const file = path.join(mockState, 'requests.jsonl');
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter((l) => l.trim()).map((l) => JSON.parse(l)).filter((r) => r.path === p);
}

let launcher;
let browser;

before(async () => {
  rmSync(path.join(mockState, 'requests.jsonl'), { force: true });
  // RustDesk registers anew, as on a PC where it never ran: the example hosts here have no
  // address that the launcher could ask whether a known ID is online.
  const config = path.join(process.env.WINEPREFIX, 'drive_c', 'users', process.env.USER || 'root', 'AppData', 'Roaming',
    'RustDesk', 'config');
  for (const name of ['RustDesk2.toml', 'RustDesk.toml']) rmSync(path.join(config, name), { force: true });
  launcher = await startLauncher({
    KALMERA_TEST_LIFETIME_SECONDS: '600',
    KALMERA_TEST_REGISTRATION_SECONDS: '10',
    KALMERA_DOUBLE_RUSTDESK_STDOUT: '918273645\r\n',
  });
  copyFileSync(path.join(build, 'tests', 'doubles', 'rustdesk.exe'), path.join(installDir, 'rustdesk.exe'));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (launcher) await stopLauncher(launcher);
  rmSync(path.join(mockState, 'script.json'), { force: true });
});

// A page on which the service accepts `code` and the customer types it and clicks.
async function connectFromPage(code) {
  script({
    [authorize]: { status: 200, body: JSON.stringify({ ok: true, session_token: 'SECRET-TOKEN-browser', rustdesk: { host: 'rd.browser.test', key: 'K' } }) },
    [report]: { status: 204, body: '' },
  });
  const page = await browser.newPage();
  await page.goto(launcher.address);
  await page.locator('#code').pressSequentially(code);
  await page.click('#go');
  return page;
}

test('typing the code and clicking shows the RustDesk ID in green', async () => {
  const page = await connectFromPage('112233');
  await page.waitForFunction(() => document.querySelector('#status').className !== 'status', null, { timeout: 60000 });
  assert.equal(await page.textContent('#status'), "Assistenza pronta. ID remoto: 918273645. Il tecnico ha ricevuto automaticamente l'ID.");
  assert.equal(await page.getAttribute('#status', 'class'), 'status ok');
  assert.equal(await page.inputValue('#code'), '');
  assert.deepEqual(mockRequests(authorize).map((r) => r.body), ['{"code":"112233","tenant":"corvasi"}']);
  const reports = mockRequests(report);
  assert.equal(reports.length, 1);
  assert.equal(reports[0].headers.Authorization, 'Bearer SECRET-TOKEN-browser');
  assert.equal(JSON.parse(reports[0].body).remote_id, '918273645');
  await page.close();
});

test('the assistance ready, the page follows RustDesk and Termina assistenza ends it', async () => {
  const page = await connectFromPage('112233');
  await page.waitForFunction(() => document.querySelector('#session').textContent === 'In attesa del tecnico.', null, { timeout: 60000 });
  const main = launcher.records().filter((r) => r.program.startsWith('RUSTDESK') && r.args.length === 0 && 'loaded' in r).at(-1);
  assert.ok(main, 'a RustDesk started');
  await page.click('#end');
  await page.waitForFunction(() => document.querySelector('#end').hidden, null, { timeout: 30000 });
  assert.equal(await page.textContent('#session'), 'Assistenza terminata: RustDesk è stato chiuso e il tecnico non può più collegarsi a questo computer.');
  // Opened again, the page has nothing left to follow of it.
  const again = await browser.newPage();
  await again.goto(launcher.address);
  await again.waitForTimeout(1500);
  assert.equal(await again.isVisible('#end'), false);
  await again.close();
  await page.close();
});

test('a refusal shows the service reason in red and keeps the digits', async () => {
  script({ [authorize]: { status: 404, body: '{"error":"Codice non trovato"}' } });
  const page = await browser.newPage();
  await page.goto(launcher.address);
  await page.locator('#code').pressSequentially('445566');
  await page.press('#code', 'Enter');
  await page.waitForFunction(() => document.querySelector('#status').className === 'status bad', null, { timeout: 60000 });
  assert.equal(await page.textContent('#status'), 'Codice non trovato');
  assert.equal(await page.inputValue('#code'), '445566');
  assert.equal(await page.isEnabled('#go'), true);
  await page.close();
});

test('a CDN\'s 503 page reaches the customer as one Italian sentence, its words below for the technician', async () => {
  script({ [authorize]: { status: 503, body: '<!DOCTYPE html><html><head><title>503 Service Temporarily Unavailable</title></head><body><h1>503 Service Temporarily Unavailable</h1><hr><center>cdn</center></body></html>' } });
  const page = await browser.newPage();
  await page.goto(launcher.address);
  await page.locator('#code').pressSequentially('556677');
  await page.click('#go');
  await page.waitForFunction(() => document.querySelector('#status').className === 'status bad', null, { timeout: 60000 });
  assert.equal(await page.evaluate(() => document.querySelector('#status').firstChild.textContent),
    'Il servizio di assistenza non è al momento disponibile (HTTP 503): riprova tra qualche minuto.');
  // The details end with where the user's log is, for the technician to ask for.
  const userLog = `C:\\users\\${process.env.USER || 'root'}\\AppData\\Local\\KALMERA\\Assistenza Remota\\log\\KALMERA_Assistenza_Remota.log`;
  assert.equal(await page.textContent('#status small.details'),
    'Dettagli per il tecnico: HTTP 503: 503 Service Temporarily Unavailable 503 Service Temporarily Unavailable cdn' +
    ` \u2014 Registro: ${userLog}`);
  assert.ok(!(await page.textContent('#status')).includes('<'));
  await page.close();
});

// A UDP port that nothing listens on any more, for a server that never answers.
async function unusedPort() {
  const socket = createSocket('udp4');
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  const { port } = socket.address();
  await new Promise((resolve) => socket.close(resolve));
  return port;
}

test('while RustDesk cannot reach the server the page says so, then tells the ID to pass on', async () => {
  const host = `localhost:${await unusedPort()}`;
  script({
    [authorize]: { status: 200, body: JSON.stringify({ ok: true, session_token: 'SECRET-TOKEN-browser', rustdesk: { host, key: 'K' } }) },
    [report]: { status: 204, body: '' },
  });
  const page = await browser.newPage();
  await page.goto(launcher.address);
  await page.locator('#code').pressSequentially('112233');
  await page.click('#go');
  await page.waitForFunction(() => document.querySelector('#status').textContent ===
    'Collegamento di RustDesk al server di assistenza in corso…', null, { timeout: 30000 });
  assert.equal(await page.getAttribute('#status', 'class'), 'status');
  assert.equal(await page.isEnabled('#go'), false);
  await page.waitForFunction(() => document.querySelector('#status').className === 'status bad', null, { timeout: 60000 });
  assert.equal(await page.evaluate(() => document.querySelector('#status').firstChild.textContent),
    'RustDesk è avviato ma non raggiunge il server di assistenza: la rete di questo computer potrebbe bloccarlo. ' +
    'Comunica al tecnico questo ID: 918273645.');
  // No later word of the wait overwrites the answer.
  await page.waitForTimeout(1500);
  assert.equal(await page.getAttribute('#status', 'class'), 'status bad');
  await page.close();
});

test('after the launcher has ended a click says so in Italian, in red', async () => {
  const page = await browser.newPage();
  await page.goto(launcher.address);
  await stopLauncher(launcher);
  await page.locator('#code').pressSequentially('778899');
  await page.click('#go');
  await page.waitForFunction(() => document.querySelector('#status').className === 'status bad', null, { timeout: 30000 });
  assert.equal(await page.textContent('#status'),
    "KALMERA Assistenza Remota non è più attivo: riaprilo dall'icona sul Desktop e riprova.");
  await page.close();
});
