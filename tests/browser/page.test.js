// The assistance page as a user meets it, in headless Chromium.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, startLauncher, stopLauncher } from './launcher.js';

const artifacts = path.join(path.dirname(fileURLToPath(import.meta.url)), 'artifacts');

let launcher;
let browser;

before(async () => {
  launcher = await startLauncher({ KALMERA_TEST_LIFETIME_SECONDS: '600' });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (launcher) await stopLauncher(launcher);
});

async function openPage(viewport = { width: 1280, height: 800 }) {
  const page = await browser.newPage({ viewport });
  const requests = [];
  page.on('request', (r) => requests.push(r));
  await page.goto(launcher.address);
  return { page, requests };
}

// Answers "/connect" from the test and counts the requests that reach it.
async function routeConnect(page, answer) {
  const seen = [];
  await page.route('**/connect', async (route) => {
    seen.push(route.request());
    await answer(route);
  });
  return seen;
}

const status = (page) => page.locator('#status');

// The accessibility engine, run in the page: WCAG 2.1 A and AA.
const axeScript = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
async function accessibilityFindings(page) {
  await page.addScriptTag({ path: axeScript });
  return page.evaluate(() => window.axe.run(document, {
    runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
    resultTypes: ['violations', 'incomplete'],
  }));
}

// The contrast of an element's text with its own solid background, as WCAG computes it.
function contrastOf(selector) {
  const style = getComputedStyle(document.querySelector(selector));
  const luminance = (rgb) => {
    const [r, g, b] = rgb.match(/\d+(\.\d+)?/g).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [a, b] = [luminance(style.color), luminance(style.backgroundColor)].sort((x, y) => y - x);
  return (a + 0.05) / (b + 0.05);
}

const describeFindings = (results) => results.map((r) =>
  `${r.id}: ${r.nodes.map((n) => `${n.target.join(' ')} (${n.any.concat(n.all).map((c) => c.message).join('; ')})`).join(', ')}`);

describe('content', () => {
  test('page and logo load from the real server, with every text in place', async () => {
    const { page, requests } = await openPage();
    assert.equal(await page.title(), 'KALMERA Assistenza Remota 1.2');
    assert.equal(await page.getAttribute('html', 'lang'), 'it');
    const texts = await page.evaluate(() => ({
      mark: document.querySelector('.top .mark').textContent,
      h1: document.querySelector('.top h1').textContent,
      subtitle: document.querySelector('.top .brand p').textContent,
      version: document.querySelector('.top .version').textContent,
      h2: document.querySelector('main.main h2').textContent,
      lead: document.querySelector('.lead').textContent,
      label: document.querySelector('label.label').textContent,
      button: document.querySelector('#go').textContent,
      status: document.querySelector('#status').textContent,
      statusClass: document.querySelector('#status').className,
      shield: document.querySelector('.secure .shield').textContent,
      secure: document.querySelector('.secure').textContent,
      tips: [...document.querySelectorAll('.tip')].map((t) => [t.querySelector('.n').textContent, t.querySelector('b').textContent, t.querySelector('span').textContent]),
      contacts: document.querySelector('.contacts').innerHTML,
      foot: [...document.querySelectorAll('footer.foot span')].map((s) => s.textContent),
      greenFoot: document.querySelector('footer.foot .green').textContent,
      focused: document.activeElement.id,
      logoAlt: document.querySelector('aside.side img').getAttribute('alt'),
      logoLoaded: document.querySelector('aside.side img').naturalWidth,
    }));
    assert.deepEqual(texts, {
      mark: 'KA',
      h1: 'KALMERA Assistenza Remota',
      subtitle: 'Servizio di supporto tecnico Corvasi',
      version: 'Versione 1.2.0',
      h2: 'Inserisci il codice assistenza',
      lead: 'Digita le 6 cifre comunicate dal tecnico. Nessuna connessione viene avviata mentre scrivi: la verifica parte solo quando premi il pulsante.',
      label: 'Codice di 6 cifre',
      button: 'Collegati con l’assistenza',
      status: 'Pronto · inserisci il codice e premi Collegati',
      statusClass: 'status',
      shield: '✓',
      secure: '✓Connessione tramite il server privato KALMERA. Il codice è temporaneo e viene verificato soltanto dopo la tua conferma.',
      tips: [
        ['1', 'Ricevi il codice', 'Il tecnico ti comunica un codice assistenza di 6 cifre.'],
        ['2', 'Inseriscilo qui', 'Puoi digitare con calma: durante la scrittura non parte nessuna verifica.'],
        ['3', 'Premi Collegati', 'Solo a quel punto viene avviato il componente di assistenza.'],
      ],
      contacts: '<b>Corvasi</b><br>assistenza@corvasi.example.com',
      foot: ['KALMERA Assistenza Remota', '● Servizio pronto'],
      greenFoot: '● Servizio pronto',
      focused: 'code',
      logoAlt: 'KALMERA',
      logoLoaded: 1000,
    });
    const field = await page.evaluate(() => {
      const c = document.querySelector('#code');
      return [c.className, c.type, c.inputMode, c.maxLength, c.autocomplete, c.placeholder];
    });
    assert.deepEqual(field, ['code', 'text', 'numeric', 6, 'off', '000000']);
    assert.equal(await page.getAttribute('meta[name=viewport]', 'content'), 'width=device-width,initial-scale=1');
    const origin = new URL(launcher.address).origin;
    for (const r of requests) assert.equal(new URL(r.url()).origin, origin, `request to another origin: ${r.url()}`);
    // The page asks once whether an assistance it should follow runs.
    assert.deepEqual(requests.map((r) => new URL(r.url()).pathname).sort(), ['/', '/logo.png', '/session']);
    await page.close();
  });
});

describe('code field', () => {
  test('keeps only digits, at most six, and the caret where the user typed', async () => {
    const { page } = await openPage();
    const code = page.locator('#code');
    await code.pressSequentially('1a2 b-3.');
    assert.equal(await code.inputValue(), '123');
    await code.pressSequentially('4567');
    assert.equal(await code.inputValue(), '123456');

    await code.fill('');
    await code.pressSequentially('1234');
    await code.press('ArrowLeft');
    await code.press('ArrowLeft');
    await code.pressSequentially('x');
    assert.equal(await code.inputValue(), '1234');
    assert.equal(await code.evaluate((e) => e.selectionStart), 2);
    await code.pressSequentially('9');
    assert.equal(await code.inputValue(), '12934');
    assert.equal(await code.evaluate((e) => e.selectionStart), 3);
    await page.close();
  });

  test('pasting a code with separators keeps what fits before the filter runs', async () => {
    const { page } = await openPage();
    const seen = await routeConnect(page, (route) => route.fulfill({ status: 200, body: '{}' }));
    const code = page.locator('#code');
    await code.focus();
    // Inserted text goes through maxlength first, as a paste does.
    await page.keyboard.insertText('12-34-56');
    assert.equal(await code.inputValue(), '1234');
    await page.click('#go');
    assert.equal(await status(page).textContent(), 'Inserisci tutte le 6 cifre del codice assistenza.');
    assert.equal(seen.length, 0);
    await page.close();
  });
});

describe('connect', () => {
  test('five digits: the incomplete-code text in red, focus back, nothing sent', async () => {
    const { page } = await openPage();
    const seen = await routeConnect(page, (route) => route.fulfill({ status: 200, body: '{}' }));
    await page.fill('#code', '12345');
    await page.click('#go');
    assert.equal(await status(page).textContent(), 'Inserisci tutte le 6 cifre del codice assistenza.');
    assert.equal(await status(page).getAttribute('class'), 'status bad');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'code');
    assert.equal(seen.length, 0);
    await page.close();
  });

  test('Enter sends one exact request; Enter again while it runs sends nothing', async () => {
    const { page } = await openPage();
    let release;
    const held = new Promise((r) => { release = r; });
    const seen = await routeConnect(page, async (route) => {
      await held;
      await route.fulfill({ status: 200, contentType: 'application/json', body: '{"message":"Assistenza pronta. ID remoto: 123456789. Il tecnico ha ricevuto automaticamente l\'ID.","ok":true}\n' });
    });
    await page.fill('#code', '654321');
    await page.press('#code', 'Enter');
    await page.waitForFunction(() => document.querySelector('#go').disabled);
    assert.equal(await status(page).textContent(), 'Verifica del codice in corso…');
    assert.equal(await status(page).getAttribute('class'), 'status');
    await page.press('#code', 'Enter');
    release();
    await page.waitForFunction(() => !document.querySelector('#go').disabled);
    assert.equal(seen.length, 1);
    const request = seen[0];
    assert.equal(request.method(), 'POST');
    assert.equal(request.headers()['content-type'], 'application/json');
    assert.equal(request.postData(), '{"code":"654321"}');
    assert.equal(await status(page).textContent(), "Assistenza pronta. ID remoto: 123456789. Il tecnico ha ricevuto automaticamente l'ID.");
    assert.equal(await status(page).getAttribute('class'), 'status ok');
    assert.equal(await page.inputValue('#code'), '');
    await page.close();
  });

  const outcomes = [
    { name: '400 with error', answer: { status: 400, body: '{"error":"codice scaduto"}' }, text: 'codice scaduto', cls: 'status bad', kept: true },
    { name: '400 without error', answer: { status: 400, body: '{}' }, text: 'Collegamento non riuscito', cls: 'status bad', kept: true },
    { name: '500 with empty error', answer: { status: 500, body: '{"error":""}' }, text: 'Collegamento non riuscito', cls: 'status bad', kept: true },
    { name: '200 with empty message', answer: { status: 200, body: '{"message":"","ok":true}' }, text: 'Assistenza pronta.', cls: 'status ok', kept: false },
    { name: '201 counts as success', answer: { status: 201, body: '{"message":"fatto"}' }, text: 'fatto', cls: 'status ok', kept: false },
  ];
  for (const o of outcomes) {
    test(`answer ${o.name}`, async () => {
      const { page } = await openPage();
      await routeConnect(page, (route) => route.fulfill({ contentType: 'application/json', ...o.answer }));
      await page.fill('#code', '111222');
      await page.click('#go');
      await page.waitForFunction(() => !document.querySelector('#go').disabled && document.querySelector('#status').textContent !== 'Verifica del codice in corso…');
      assert.equal(await status(page).textContent(), o.text);
      assert.equal(await status(page).getAttribute('class'), o.cls);
      assert.equal(await page.inputValue('#code'), o.kept ? '111222' : '');
      await page.close();
    });
  }

  test('a body that is not JSON and a launcher that no longer answers each show their Italian text', async () => {
    const cases = [
      [(route) => route.fulfill({ status: 200, body: '<html>oops</html>' }), 'Collegamento non riuscito'],
      [(route) => route.abort('failed'), "KALMERA Assistenza Remota non è più attivo: riaprilo dall'icona sul Desktop e riprova."],
    ];
    for (const [answer, text] of cases) {
      const { page } = await openPage();
      await routeConnect(page, answer);
      await page.fill('#code', '333444');
      await page.click('#go');
      await page.waitForFunction(() => document.querySelector('#status').className === 'status bad');
      assert.equal(await status(page).textContent(), text);
      assert.equal(await page.isEnabled('#go'), true);
      assert.equal(await page.inputValue('#code'), '333444');
      await page.close();
    }
  });

  test('a failure shows its sentence, and the technician\'s details smaller on a line below', async () => {
    const sentence = 'Il servizio di assistenza non è raggiungibile: controlla la connessione a Internet e riprova.';
    const details = 'POST https://assistenza.example/api: timed out after 20 s <b>&amp;</b>';
    const { page } = await openPage();
    await routeConnect(page, (route) => route.fulfill({
      status: 400, contentType: 'application/json',
      body: JSON.stringify({ error: `${sentence}\nDettagli per il tecnico: ${details}` }),
    }));
    await page.fill('#code', '121212');
    await page.click('#go');
    await page.waitForFunction(() => document.querySelector('#status').className === 'status bad');
    const shown = await page.evaluate(() => {
      const box = document.querySelector('#status');
      const small = box.querySelector('small.details');
      return {
        first: box.firstChild.textContent,
        details: small && small.textContent,
        markup: small && small.children.length,
        sentenceSize: parseFloat(getComputedStyle(box).fontSize),
        detailsSize: small && parseFloat(getComputedStyle(small).fontSize),
        sentenceBottom: box.firstChild.nodeType === 3 ? (() => { const r = document.createRange(); r.selectNodeContents(box.firstChild); return r.getBoundingClientRect().bottom; })() : 0,
        detailsTop: small && small.getBoundingClientRect().top,
      };
    });
    assert.equal(shown.first, sentence);
    assert.equal(shown.details, `Dettagli per il tecnico: ${details}`);
    assert.equal(shown.markup, 0); // shown as text, never as markup
    assert.ok(shown.detailsSize < shown.sentenceSize, `${shown.detailsSize} < ${shown.sentenceSize}`);
    assert.ok(shown.detailsTop >= shown.sentenceBottom - 1, 'the details on a line of their own');
    mkdirSync(artifacts, { recursive: true });
    await page.screenshot({ path: path.join(artifacts, 'page-failure.png'), fullPage: true });
    await page.close();
  });
});

describe('accessibility', () => {
  // Every state a user meets: fresh, after a refused code (its details line too), after success.
  const states = [
    { name: 'fresh' },
    {
      name: 'after a refused code',
      answer: { status: 400, body: { error: 'Il servizio di assistenza non è al momento disponibile (HTTP 503): riprova tra qualche minuto.\nDettagli per il tecnico: HTTP 503 \u2014 Registro: C:\\log.log' } },
      shown: 'status bad',
    },
    {
      name: 'after success',
      answer: { status: 200, body: { ok: true, message: 'Assistenza pronta. ID remoto: 123456789. Il tecnico ha ricevuto automaticamente l\'ID.' } },
      shown: 'status ok',
    },
  ];
  for (const state of states) {
    test(`no WCAG 2.1 A or AA rule is broken, and every text's contrast can be judged: ${state.name}`, async () => {
      const { page } = await openPage();
      if (state.answer) {
        await routeConnect(page, (route) => route.fulfill({
          status: state.answer.status, contentType: 'application/json', body: JSON.stringify(state.answer.body),
        }));
        await page.fill('#code', '121212');
        await page.click('#go');
        await page.waitForFunction((c) => document.querySelector('#status').className === c, state.shown);
      }
      const results = await accessibilityFindings(page);
      assert.deepEqual(describeFindings(results.violations), []);
      // Text the engine cannot judge (over a gradient or an image) is text nobody proved readable. A
      // symbol alone (the shield's check mark) is an icon, held to the 3:1 of non-text contrast here.
      const unjudged = results.incomplete.filter((r) => r.id === 'color-contrast').map((r) => ({
        ...r, nodes: r.nodes.filter((n) => !n.any.concat(n.all).every((c) => c.data?.messageKey === 'nonBmp')),
      })).filter((r) => r.nodes.length);
      assert.deepEqual(describeFindings(unjudged), []);
      for (const icon of ['.secure .shield', '.tip .n', '.mark']) {
        const ratio = await page.evaluate(contrastOf, icon);
        assert.ok(ratio >= 3, `${icon}: ${ratio.toFixed(2)}:1`);
      }
      await page.close();
    });
  }

  test('in Windows\' high-contrast colours the field, the button and the status keep their edges, and focus shows', async () => {
    const { page } = await openPage();
    await page.emulateMedia({ forcedColors: 'active' });
    const edges = await page.evaluate(() => ['#code', '#go', '#status'].map((selector) => {
      const style = getComputedStyle(document.querySelector(selector));
      return { selector, width: parseFloat(style.borderTopWidth), style: style.borderTopStyle };
    }));
    for (const edge of edges) {
      assert.ok(edge.width >= 1 && edge.style !== 'none', `${edge.selector}: ${edge.width}px ${edge.style}`);
    }
    for (const selector of ['#code', '#go']) {
      await page.focus(selector);
      if (selector === '#go') await page.keyboard.press('Shift+Tab').then(() => page.keyboard.press('Tab'));
      const outline = await page.evaluate((s) => {
        const style = getComputedStyle(document.querySelector(s));
        return { width: parseFloat(style.outlineWidth), style: style.outlineStyle, focused: document.activeElement === document.querySelector(s) };
      }, selector);
      assert.ok(outline.focused, `${selector} focused`);
      assert.ok(outline.width >= 2 && outline.style !== 'none', `${selector}: outline ${outline.width}px ${outline.style}`);
    }
    await page.close();
  });
});

describe('the assistance', () => {
  const words = {
    waiting: 'In attesa del tecnico.',
    session: 'Il tecnico chiede di collegarsi o è collegato. Se RustDesk chiede conferma, premi Accetta nella sua finestra: può essere dietro il browser.',
    left: "Il tecnico si è scollegato. Puoi terminare l'assistenza quando vuoi.",
    ended: 'Assistenza terminata: il tecnico non può più collegarsi a questo computer.',
    none: '',
  };
  const pressAgain = 'Il tecnico è collegato o si sta collegando: premi di nuovo Termina assistenza entro 10 secondi per chiudere la sessione.';
  const endedByCustomer = 'Assistenza terminata: RustDesk è stato chiuso e il tecnico non può più collegarsi a questo computer.';

  // A page whose "/session" answers `following.state` (or aborts when it is 'gone') and whose
  // "/end" answers from `following.end`, counting the posts.
  async function openFollowing(following) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    const ends = [];
    await page.route('**/session', (route) => (following.state === 'gone' ? route.abort('failed') : route.fulfill({
      contentType: 'application/json', body: JSON.stringify({ message: words[following.state], state: following.state }),
    })));
    await page.route('**/end', async (route) => {
      ends.push(route.request().postData());
      const [status, body] = following.end(route.request().postData());
      await route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(body) });
    });
    await page.goto(launcher.address);
    return { page, ends };
  }
  const line = (page) => page.locator('#session');
  const shownLine = (page, text) => page.waitForFunction((t) => {
    const s = document.querySelector('#session');
    return t ? !s.hidden && s.textContent === t : s.hidden;
  }, text, { timeout: 10000 });

  test('the session line says each state in its words, the button shows in all but none and ended, and axe finds nothing', async () => {
    for (const state of Object.keys(words)) {
      // The end is told of an assistance the page saw running; opened again later it shows nothing.
      const following = { state: state === 'ended' ? 'waiting' : state };
      const { page } = await openFollowing(following);
      await shownLine(page, words[following.state]);
      following.state = state;
      await shownLine(page, words[state]);
      assert.equal(await page.isVisible('#end'), state !== 'none' && state !== 'ended', state);
      assert.equal(await line(page).getAttribute('aria-live'), 'polite');
      if (state !== 'none') assert.equal(await page.textContent('#end'), 'Termina assistenza');
      const results = await accessibilityFindings(page);
      assert.deepEqual(describeFindings(results.violations), [], state);
      await page.close();
    }
  });

  test('a session open is a second press away, and the launcher may ask for it too', async () => {
    const following = { state: 'session', end: (body) => (JSON.parse(body).session ? [200, { message: endedByCustomer }] : [409, { error: pressAgain }]) };
    const { page, ends } = await openFollowing(following);
    await shownLine(page, words.session);
    await page.click('#end');
    await shownLine(page, pressAgain);
    assert.deepEqual(ends, []); // the first press ends nothing
    await page.click('#end');
    await shownLine(page, endedByCustomer);
    assert.deepEqual(ends, ['{"session":true}']);
    assert.equal(await page.isVisible('#end'), false);
    await page.close();

    // The page saw no session yet; the launcher did.
    const stale = await openFollowing({ ...following, state: 'waiting' });
    await shownLine(stale.page, words.waiting);
    await stale.page.click('#end');
    await shownLine(stale.page, pressAgain);
    await stale.page.click('#end');
    await shownLine(stale.page, endedByCustomer);
    assert.deepEqual(stale.ends, ['{}', '{"session":true}']);
    await stale.page.close();
  });

  test('keyboard only: Tab reaches the button and Enter ends the assistance', async () => {
    const { page, ends } = await openFollowing({ state: 'left', end: () => [200, { message: endedByCustomer }] });
    await shownLine(page, words.left);
    await page.focus('#go');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'end');
    await page.keyboard.press('Enter');
    await shownLine(page, endedByCustomer);
    assert.deepEqual(ends, ['{}']);
    await page.close();
  });

  test('the button hides during a connect, and for good once the launcher no longer answers', async () => {
    const following = { state: 'waiting', end: () => [200, { message: endedByCustomer }] };
    const { page } = await openFollowing(following);
    await shownLine(page, words.waiting);
    let release;
    const held = new Promise((r) => { release = r; });
    await routeConnect(page, async (route) => {
      await held;
      await route.fulfill({ status: 200, contentType: 'application/json', body: '{"message":"fatto","ok":true}' });
    });
    await page.fill('#code', '123123');
    await page.click('#go');
    await page.waitForFunction(() => document.querySelector('#go').disabled);
    assert.equal(await page.isVisible('#end'), false);
    release();
    await page.waitForFunction(() => !document.querySelector('#go').disabled);
    await page.waitForFunction(() => !document.querySelector('#end').hidden);
    following.state = 'gone';
    await page.waitForFunction(() => document.querySelector('#status').className === 'status bad', null, { timeout: 10000 });
    assert.equal(await status(page).textContent(), "KALMERA Assistenza Remota non è più attivo: riaprilo dall'icona sul Desktop e riprova.");
    assert.equal(await page.isVisible('#end'), false);
    await page.close();
  });

  test('in Windows\' high-contrast colours the session line and the button keep their edges', async () => {
    const { page } = await openFollowing({ state: 'waiting' });
    await shownLine(page, words.waiting);
    await page.emulateMedia({ forcedColors: 'active' });
    const edges = await page.evaluate(() => ['#session', '#end'].map((selector) => {
      const style = getComputedStyle(document.querySelector(selector));
      return { selector, width: parseFloat(style.borderTopWidth), style: style.borderTopStyle };
    }));
    for (const edge of edges) assert.ok(edge.width >= 1 && edge.style !== 'none', `${edge.selector}: ${edge.width}px ${edge.style}`);
    await page.close();
  });
});

describe('layout', () => {
  test('two columns on a wide window, one column and no version pill at 760 px or less', async () => {
    mkdirSync(artifacts, { recursive: true });
    const wide = await openPage({ width: 1280, height: 800 });
    const wideBoxes = await boxes(wide.page);
    assert.ok(wideBoxes.side.x >= wideBoxes.main.x + wideBoxes.main.width - 1, 'side column right of main');
    assert.equal(Math.round(wideBoxes.side.width), 310);
    assert.ok(wideBoxes.app.width <= 920);
    assert.notEqual(wideBoxes.versionDisplay, 'none');
    assert.equal(wideBoxes.sideBorderLeft, '1px');
    await wide.page.screenshot({ path: path.join(artifacts, 'page-1280.png'), fullPage: true });
    await wide.page.close();

    const narrow = await openPage({ width: 700, height: 900 });
    const narrowBoxes = await boxes(narrow.page);
    assert.ok(narrowBoxes.side.y >= narrowBoxes.main.y + narrowBoxes.main.height - 1, 'side column under main');
    assert.equal(narrowBoxes.versionDisplay, 'none');
    assert.equal(narrowBoxes.sideBorderTop, '1px');
    assert.equal(narrowBoxes.sideBorderLeft, '0px');
    assert.equal(narrowBoxes.codeFontSize, '28px');
    assert.equal(narrowBoxes.codeLetterSpacing, '11px');
    assert.equal(narrowBoxes.mainPadding, '28px 22px');
    await narrow.page.screenshot({ path: path.join(artifacts, 'page-700.png'), fullPage: true });
    await narrow.page.close();
  });
});

function boxes(page) {
  return page.evaluate(() => {
    const rect = (s) => { const r = document.querySelector(s).getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; };
    const style = (s) => getComputedStyle(document.querySelector(s));
    return {
      app: rect('.app'), main: rect('main.main'), side: rect('aside.side'),
      versionDisplay: style('.version').display,
      sideBorderLeft: style('aside.side').borderLeftWidth, sideBorderTop: style('aside.side').borderTopWidth,
      codeFontSize: style('#code').fontSize, codeLetterSpacing: style('#code').letterSpacing,
      mainPadding: style('main.main').padding,
    };
  });
}
