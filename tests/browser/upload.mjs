// SPDX-License-Identifier: MIT
// Drives the upload form in Chromium as a person would, with JavaScript and
// without.  This script checks what only the page can tell (the progress
// bar, where the answer shows, which page the browser ends on) and writes
// each answer, with its "<status> <type>" beside it in <name>.status, into
// BROWSER_OUT; upload.sh compares those with the exact answers and looks at
// the stored files.
//
// From the environment (set by upload.sh):
//   BROWSER_PAGE        URL of the form page
//   BROWSER_OUT         directory for the answers
//   BROWSER_SCREENSHOT  where to save the picture of the page after the upload
//   BROWSER_JS_FILE     file to upload with JavaScript, then again (refused)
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

// With JavaScript: the page posts through XMLHttpRequest, shows its progress
// and the answer below the form, and stays where it is.
async function with_script(browser) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(page_url);
  await fill(page, env('FORM_NAME'), env('FORM_EMAIL'), env('FORM_DESCRIPTION'),
             env('BROWSER_JS_FILE'));

  // Every text the progress line shows, kept as it is set: the last one,
  // "Answer:", replaces the percentages before anyone could look.
  await page.evaluate(() => {
    window.progress_texts = [];
    new MutationObserver((records) => {
      for (const record of records)
        for (const node of record.addedNodes) window.progress_texts.push(node.textContent);
    }).observe(document.getElementById('progress-text'), { childList: true });
  });

  // Clicks Upload and waits for the answer on the page.  The click clears
  // the previous answer before it returns, so an old one is never taken.
  const submit = async () => {
    const answered = page.waitForResponse(is_upload);
    await page.click('button[type=submit]');
    const response = await answered;
    await page.waitForFunction(() => {
      const progress = document.getElementById('progress');
      return document.getElementById('answer').textContent !== '' &&
             progress.value === progress.max && !document.querySelector('button').disabled;
    });
    return response;
  };

  const stored = await submit();
  const shown = await page.evaluate(() => ({
    answer: document.getElementById('answer').textContent,
    progress: document.getElementById('progress').value,
    max: document.getElementById('progress').max,
    text: document.getElementById('progress-text').textContent,
    hidden: document.getElementById('status').hidden,
    texts: window.progress_texts,
  }));
  check('with script: the page stays', page.url() === page_url, page.url());
  check('with script: status shown', !shown.hidden);
  check('with script: progress bar full', shown.progress === 100 && shown.max === 100,
        `${shown.progress} of ${shown.max}`);
  check('with script: the upload reported its progress', shown.texts.includes('Sending: 100 %'),
        JSON.stringify(shown.texts));
  check('with script: "Answer:" above the answer', shown.text === 'Answer:', shown.text);
  await keep('script', stored, shown.answer);

  const screenshot = env('BROWSER_SCREENSHOT');
  await page.screenshot({ path: screenshot, fullPage: true });
  console.log(`screenshot of the form after the upload: ${screenshot}`);

  // The same file again, still chosen in the form: refused, and the page says so.
  const refused = await submit();
  await keep('again', refused, await page.textContent('#answer'));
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
} catch (error) {
  failures++;
  console.error(`FAIL: ${error.stack ?? error}`);
} finally {
  await browser.close();
}
process.exit(failures === 0 ? 0 : 1);
