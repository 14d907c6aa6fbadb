// SPDX-License-Identifier: MIT
// Drives the upload form in Chromium as a person would, with JavaScript and
// without.  This script checks what only the page can tell (the progress
// bar, how the outcome looks, where the answer shows, which page the browser
// ends on) and writes each answer, with its "<status> <type>" beside it in
// <name>.status, into BROWSER_OUT; upload.sh compares those with the exact
// answers and looks at the stored files.  It also posts a URL-encoded body
// with fetch, as Chromium sends it, to the program that shows a request's
// variables, and checks them here.
//
// From the environment (set by upload.sh):
//   BROWSER_PAGE        URL of the form page
//   BROWSER_DUMP        URL of the program that shows a request's variables
//   BROWSER_OUT         directory for the answers
//   BROWSER_SCREENSHOT  where to save the picture of the page after the upload
//   BROWSER_REFUSED_SCREENSHOT  the same after the refused upload
//   BROWSER_JS_FILE     file to upload with JavaScript, then again (refused)
//   BROWSER_LARGE_FILE  file over the server's request-size limit
//   BROWSER_PLAIN_FILE  file to upload through the plain form
//   FORM_NAME, FORM_EMAIL, FORM_DESCRIPTION          fields of the first
//   PLAIN_NAME, PLAIN_EMAIL, PLAIN_DESCRIPTION       fields of the plain form
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const env = (name) => {
  const value = process.env[name];
  if (value === undefined) throw new Error(`${name} is not set`);
  return value;
};

const page_url = env('BROWSER_PAGE');
const out = env('BROWSER_OUT');
let failures = 0;

function check(label, ok, detail = '') {
  if (!ok) {
    failures++;
    console.error(`FAIL: ${label}${detail ? `: ${detail}` : ''}`);
  }
}

// Keeps a response's body and its status line where upload.sh expects them.
async function keep(name, response, body) {
  const type = response.headers()['content-type'] ?? '';
  writeFileSync(join(out, `${name}.status`), `${response.status()} ${type}`);
  writeFileSync(join(out, name), body);
}

const is_upload = (response) =>
  response.url().endsWith('/cgi-bin/upload.cgi') && response.request().method() === 'POST';

async function fill(page, name, email, description, file) {
  await page.fill('#name', name);
  await page.fill('#email', email);
  await page.fill('#description', description);
  await page.setInputFiles('#uploadfield', file);
}

// What the page shows once an upload is over.
const outcome = (page) => page.evaluate(() => {
  const progress = document.getElementById('progress');
  const label = document.getElementById('progress-text');
  const answer = document.getElementById('answer');
  return {
    answer: answer.textContent,
    label: label.textContent,
    // Colours that tell the outcomes apart at a glance, beside the words.
    colours: [getComputedStyle(label).color, getComputedStyle(answer).backgroundColor,
              getComputedStyle(answer).borderLeftColor].join(' '),
    full_bar: progress.checkVisibility() && progress.value === progress.max,
    hidden: document.getElementById('status').hidden,
    texts: window.progress_texts,
  };
});

// Clicks Upload and waits until the page shows the outcome: the button is
// back and the progress line no longer counts.  The click disables the
// button before it returns, so an old outcome is never taken.
async function submit(page) {
  await page.click('button[type=submit]');
  await page.waitForFunction(() =>
    !document.querySelector('button').disabled &&
    !document.getElementById('progress-text').textContent.startsWith('Sending'));
  return outcome(page);
}

// submit, and the program's or the server's response to it.
async function submit_answered(page) {
  const answered = page.waitForResponse(is_upload);
  const shown = await submit(page);
  return { response: await answered, shown };
}

const failed_label = 'The upload failed:';

// With JavaScript: the page posts through XMLHttpRequest, shows its progress
// and the answer below the form, and stays where it is.
async function with_script(browser) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(page_url);
  await fill(page, env('FORM_NAME'), env('FORM_EMAIL'), env('FORM_DESCRIPTION'),
             env('BROWSER_JS_FILE'));

  // Every text the progress line shows, kept as it is set: the last one,
  // the outcome, replaces the percentages before anyone could look.
  await page.evaluate(() => {
    window.progress_texts = [];
    new MutationObserver((records) => {
      for (const record of records)
        for (const node of record.addedNodes) window.progress_texts.push(node.textContent);
    }).observe(document.getElementById('progress-text'), { childList: true });
  });

  const stored = await submit_answered(page);
  const ok = stored.shown;
  check('with script: the page stays', page.url() === page_url, page.url());
  check('with script: status shown', !ok.hidden);
  check('with script: progress bar full', ok.full_bar);
  check('with script: the upload reported its progress', ok.texts.includes('Sending: 100 %'),
        JSON.stringify(ok.texts));
  check('with script: "Uploaded:" above the answer', ok.label === 'Uploaded:', ok.label);
  await keep('script', stored.response, ok.answer);

  const screenshot = env('BROWSER_SCREENSHOT');
  await page.screenshot({ path: screenshot, fullPage: true });
  console.log(`screenshot of the form after the upload: ${screenshot}`);

  // A failure must not look like the success above: its own words, its own
  // colours, and no bar standing full.
  const looks_failed = (label, shown) => {
    check(`${label}: "${failed_label}" above the answer`, shown.label === failed_label, shown.label);
    check(`${label}: colours other than a success's`, shown.colours !== ok.colours, shown.colours);
    check(`${label}: no full progress bar`, !shown.full_bar);
  };

  // The same file again, still chosen in the form: refused, and the page says so.
  const refused = await submit_answered(page);
  looks_failed('same name again', refused.shown);
  await keep('again', refused.response, refused.shown.answer);
  const refused_screenshot = env('BROWSER_REFUSED_SCREENSHOT');
  await page.screenshot({ path: refused_screenshot, fullPage: true });
  console.log(`screenshot of the form after the refusal: ${refused_screenshot}`);

  // Over the server's limit: the server refuses it before the program runs,
  // and its page of HTML is told in a sentence.
  await page.setInputFiles('#uploadfield', env('BROWSER_LARGE_FILE'));
  const large = await submit_answered(page);
  check('too large: refused by the server', large.response.status() === 413,
        `${large.response.status()}`);
  looks_failed('too large', large.shown);
  check('too large: one sentence instead of the server\'s page',
        large.shown.answer === 'The file is larger than this server accepts.', large.shown.answer);
  check('too large: no HTML shown',
        !(await page.textContent('#status')).includes('<'), await page.textContent('#status'));

  // Answers this server does not give on its own, put in its place: how each
  // looks on the page.
  const answers = [
    { name: 'mode not set', label: 'Uploaded, with a warning:', full_bar: true,
      reply: (route) => route.fulfill({ status: 200, contentType: 'text/plain',
        body: 'Error setting permissionsFile uploaded successfully\r\n\r\n' }),
      shown: 'Error setting permissionsFile uploaded successfully\r\n\r\n' },
    { name: 'a server error page', label: failed_label, full_bar: false,
      reply: (route) => route.fulfill({ status: 502, contentType: 'text/html',
        body: '<html><body><h1>502 Bad Gateway</h1></body></html>' }),
      shown: 'The server answered with status 502.' },
    { name: 'no answer at all', label: failed_label, full_bar: false,
      reply: (route) => route.abort('connectionreset'),
      shown: 'No answer came from the server.' },
  ];
  const seen = new Set([ok.colours, refused.shown.colours]);
  for (const { name, label, full_bar, reply, shown } of answers) {
    await page.route('**/cgi-bin/upload.cgi', reply);
    const got = await submit(page);
    await page.unroute('**/cgi-bin/upload.cgi');
    check(`${name}: "${label}" above the answer`, got.label === label, got.label);
    check(`${name}: the answer`, got.answer === shown, JSON.stringify(got.answer));
    check(`${name}: progress bar ${full_bar ? 'full' : 'not full'}`, got.full_bar === full_bar);
    seen.add(got.colours);
  }
  // Stored, stored with a warning, failed.
  check('three outcomes, three looks', seen.size === 3, JSON.stringify([...seen]));
  await context.close();
}

// A URL-encoded body as Chromium's fetch sends a URLSearchParams: its type
// carries a charset parameter.  The program must read the variables all the
// same, each decoded once.
async function url_encoded_fetch(browser) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(page_url);
  const dump_url = env('BROWSER_DUMP');
  const fields = {
    city: 'Zürich · 東京',
    'a+b=c': 'x & y = z + 1',
    percent: '100%25 sure',
    empty: '',
  };
  const [request, shown] = await Promise.all([
    page.waitForRequest((request) => request.url() === dump_url),
    page.evaluate(async ({ dump_url, fields }) => {
      const response = await fetch(dump_url, { method: 'POST', body: new URLSearchParams(fields) });
      const html = new DOMParser().parseFromString(await response.text(), 'text/html');
      // The rows of the table under the heading "Body", past its header row.
      const heading = [...html.querySelectorAll('h2')].find((h) => h.textContent === 'Body');
      const rows = heading ? [...heading.nextElementSibling.rows].slice(1) : [];
      return { status: response.status,
               rows: rows.map((row) => [row.cells[0].textContent, row.cells[1].textContent]) };
    }, { dump_url, fields }),
  ]);
  const type = (await request.allHeaders())['content-type'];
  check('fetch: sent with a charset parameter',
        type === 'application/x-www-form-urlencoded;charset=UTF-8', type);
  check('fetch: answered', shown.status === 200, `${shown.status}`);
  const expected = JSON.stringify(Object.entries(fields));
  check('fetch: the variables come back', JSON.stringify(shown.rows) === expected,
        `${JSON.stringify(shown.rows)}, expected ${expected}`);
  await context.close();
}

// Without JavaScript: the plain form posts and the browser shows the answer
// as the new page.
async function without_script(browser) {
  const context = await browser.newContext({ javaScriptEnabled: false });
  const page = await context.newPage();
  await page.goto(page_url);
  await fill(page, env('PLAIN_NAME'), env('PLAIN_EMAIL'), env('PLAIN_DESCRIPTION'),
             env('BROWSER_PLAIN_FILE'));
  const answered = page.waitForResponse(is_upload);
  await page.click('button[type=submit]');
  const response = await answered;
  await page.waitForURL('**/cgi-bin/upload.cgi');
  await page.waitForLoadState();
  // For a page this is the text as the browser decoded it, in UTF-8: the
  // same bytes as sent while the answer is ASCII.
  await keep('plain', response, await response.body());
  // What a person reads: a plain-text page is shown as one <pre>.
  writeFileSync(join(out, 'plain.shown'), await page.textContent('body'));
  await context.close();
}

// Playwright gives each launch a fresh profile of its own under TMPDIR; the
// flags keep Chromium from reaching for anything beyond this machine.
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  timeout: 60000,
});
try {
  await with_script(browser);
  await without_script(browser);
  await url_encoded_fetch(browser);
} catch (error) {
  failures++;
  console.error(`FAIL: ${error.stack ?? error}`);
} finally {
  await browser.close();
}
process.exit(failures === 0 ? 0 : 1);
