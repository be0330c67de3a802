// Loads an HTML page in a headless Chromium through the DevTools protocol and
// checks that it shows as a reader would see it: no error on the console (a
// script error, a resource that failed to load, ...) and every image loaded
// with a size. Usage:
//   node --experimental-websocket check_page.mjs BROWSER PAGE EXPECTED_IMAGES
// Exit status 0 when the page is sound, 1 with the reasons otherwise.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const [browser, page, expectedText] = process.argv.slice(2);
if (!browser || !page || !expectedText) {
  console.error('usage: check_page.mjs BROWSER PAGE EXPECTED_IMAGES');
  process.exit(2);
}
const expected = Number(expectedText);
const profile = mkdtempSync(join(tmpdir(), 'orvex-page-check-'));
const chromium = spawn(browser, ['--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run',
  '--no-default-browser-check', '--remote-debugging-port=0', `--user-data-dir=${profile}`, 'about:blank'],
  { stdio: ['ignore', 'ignore', 'pipe'] });

function finish(problems) {
  chromium.kill('SIGTERM');
  try { rmSync(profile, { recursive: true, force: true }); } catch { /* the browser may still hold it */ }
  if (problems.length) {
    for (const p of problems) console.error(`page check: ${p}`);
    process.exit(1);
  }
  console.log(`page check: ${page} loaded without console errors, ${expected} images shown`);
  process.exit(0);
}

const timer = setTimeout(() => finish(['no answer from the browser within 60 s']), 60000);

const endpoint = await new Promise((resolveUrl, reject) => {
  let text = '';
  chromium.stderr.on('data', (chunk) => {
    text += chunk;
    const m = text.match(/DevTools listening on (ws:\/\/\S+)/);
    if (m) resolveUrl(m[1]);
  });
  chromium.on('exit', (code) => reject(new Error(`the browser ended (status ${code}) before it listened`)));
}).catch((e) => finish([e.message]));

const socket = new WebSocket(endpoint);
let nextId = 1;
const pending = new Map();
const events = [];
const problems = [];
socket.onmessage = (message) => {
  const data = JSON.parse(message.data);
  if (data.id && pending.has(data.id)) {
    const { resolveCall, rejectCall } = pending.get(data.id);
    pending.delete(data.id);
    if (data.error) rejectCall(new Error(JSON.stringify(data.error)));
    else resolveCall(data.result);
    return;
  }
  if (data.method === 'Runtime.exceptionThrown')
    problems.push(`exception: ${data.params.exceptionDetails.exception?.description ?? data.params.exceptionDetails.text}`);
  if (data.method === 'Runtime.consoleAPICalled' && ['error', 'assert'].includes(data.params.type))
    problems.push(`console ${data.params.type}: ${data.params.args.map((a) => a.value ?? a.description).join(' ')}`);
  if (data.method === 'Log.entryAdded' && data.params.entry.level === 'error')
    problems.push(`console error: ${data.params.entry.text} ${data.params.entry.url ?? ''}`);
  events.push(data);
};
await new Promise((r, reject) => { socket.onopen = r; socket.onerror = () => reject(new Error('cannot connect')); })
  .catch((e) => finish([e.message]));

function call(method, params = {}, sessionId = undefined) {
  const id = nextId++;
  socket.send(JSON.stringify({ id, method, params, sessionId }));
  return new Promise((resolveCall, rejectCall) => pending.set(id, { resolveCall, rejectCall }));
}

function waitFor(method) {
  return new Promise((r) => {
    const poll = () => (events.some((e) => e.method === method) ? r() : setTimeout(poll, 20));
    poll();
  });
}

try {
  const { targetId } = await call('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await call('Target.attachToTarget', { targetId, flatten: true });
  await call('Runtime.enable', {}, sessionId);
  await call('Log.enable', {}, sessionId);
  await call('Page.enable', {}, sessionId);
  await call('Page.navigate', { url: pathToFileURL(resolve(page)).href }, sessionId);
  await waitFor('Page.loadEventFired');
  const { result } = await call('Runtime.evaluate', {
    expression: `JSON.stringify(Array.from(document.images).map((i) => ({
      src: i.getAttribute('src'), shown: i.complete && i.naturalWidth > 0 && i.naturalHeight > 0 })))`,
    returnByValue: true,
  }, sessionId);
  const images = JSON.parse(result.value);
  if (images.length !== expected) problems.push(`${images.length} images on the page, expected ${expected}`);
  for (const image of images) if (!image.shown) problems.push(`image not shown: ${image.src}`);
} catch (e) {
  problems.push(e.message);
}
clearTimeout(timer);
finish(problems);
