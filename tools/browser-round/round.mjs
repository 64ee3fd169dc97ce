// The whole round a person does in a real browser, driven through headless Chromium:
// log in, create a folder, upload six files, see thumbnails, rename, copy and paste, move,
// share a file and a folder, open both links in a private window, delete, log out.
// Needs Debian's chromium and playwright-core (npm install in this folder).
// Usage: node round.mjs BASE_URL USER PASSWORD SHOT_DIR PICTURE...
import { chromium } from 'playwright-core';
import fs from 'node:fs';

const [base, user, pw, shots, ...pictures] = process.argv.slice(2);
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
});
let step = 0;
async function check(page, what, cond) {
  step++;
  await page.screenshot({ path: `${shots}/${String(step).padStart(2, '0')}-${what}.png`, fullPage: true });
  if (!cond) throw new Error(`step ${step} (${what}) failed`);
  console.log(`ok ${step} ${what}`);
}
// The icon of a command in the row of an item.
const icon = (page, name, cmd) => page.locator(`tr:has(td > a:text-is("${name}")) a[href*="cmd=${cmd}&"]`).first();
// Runs an action that loads a new page and waits for that page.
const go = (page, action) => Promise.all([page.waitForNavigation(), action]);
const msg = async (page) => (await page.locator('#content .alert').allInnerTexts()).join(' | ');

const ctx = await browser.newContext({ viewport: { width: 1280, height: 900 }, acceptDownloads: true });
const page = await ctx.newPage();
const answers = [];
page.on('dialog', (d) => d.accept(d.type() === 'prompt' ? answers.shift() : undefined));

await page.goto(base + '/');
await page.fill('input[name=Uid]', user);
await page.fill('input[name=Pw]', pw);
await go(page, page.click('input[name=btLogin]'));
await check(page, 'login', (await msg(page)).includes('Signed in'));

answers.push('trip');
await go(page, page.click('text=Create folder'));
await check(page, 'create-folder', (await msg(page)).includes('created: trip'));

await go(page, page.click('td >> a:text-is("trip")'));
await page.click('text=Upload Files');
for (let i = 0; i < 6; i++) await page.setInputFiles(`input[name=file${i + 1}]`, pictures[i % pictures.length]);
await Promise.all([page.waitForNavigation(), page.click('input[type=submit][value="Upload Files"]')]);
await check(page, 'upload-six', (await msg(page)).includes('uploaded'));

const thumbs = await page.$$eval('img[src^="/tn/"]', (imgs) => imgs.filter((i) => i.complete && i.naturalWidth > 0).length);
await check(page, 'thumbnails', thumbs >= 6);

const first = await page.$$eval('img[src^="/tn/"]', (imgs) => imgs.map((i) => i.alt));
answers.push('renamed-' + first[0]);
await go(page, page.click(`a[onclick="return ren('${first[0]}');"]`));
await check(page, 'rename', (await msg(page)).includes('renamed: renamed-' + first[0]));

await go(page, icon(page, first[1], 'copy').click());
await go(page, page.click('h4 >> a:text-is("*")'));
await go(page, page.click('img[src="/clipboard.png"]'));
await check(page, 'copy-paste', (await msg(page)).includes('Insert: ' + first[1]));

await go(page, page.click('td >> a:text-is("trip")'));
await go(page, icon(page, first[2], 'copy').click());
await go(page, page.click('h4 >> a:text-is("*")'));
await go(page, page.click('img[src="/clipboardx.png"]'));
await go(page, page.click('td >> a:text-is("trip")'));
await check(page, 'move', !(await page.content()).includes(`alt="${first[2]}"`));

await go(page, icon(page, first[3], 'link').click());
const fileLink = await page.locator('#content .alert a').first().getAttribute('href');
await check(page, 'share-file', fileLink && fileLink.includes('?linkid='));
await go(page, page.click('h4 >> a:text-is("*")'));
await go(page, icon(page, 'trip', 'link').click());
const folderLink = await page.locator('#content .alert a').first().getAttribute('href');
await check(page, 'share-folder', folderLink && folderLink.includes('?linkid='));

const priv = await browser.newContext({ viewport: { width: 375, height: 800 }, acceptDownloads: true });
const p2 = await priv.newPage();
const [download] = await Promise.all([p2.waitForEvent('download'), p2.goto(fileLink).catch(() => {})]);
const saved = `${shots}/downloaded-${download.suggestedFilename()}`;
await download.saveAs(saved);
await check(p2, 'file-link-downloads', download.suggestedFilename() === first[3] && fs.statSync(saved).size > 0);
await p2.goto(folderLink);
const guest = await p2.content();
await check(p2, 'folder-link-guest-view',
  guest.includes('renamed-' + first[0]) && !guest.includes('Upload Files') && !guest.includes('cmd=del'));
await priv.close();

await go(page, page.click('td >> a:text-is("trip")'));
await go(page, icon(page, first[4], 'del').click());
await check(page, 'delete', (await msg(page)).includes('deleted: ' + first[4]));

await go(page, page.click('text=Logout'));
await check(page, 'logout', (await msg(page)).includes('Signed out'));
await browser.close();
console.log('the whole round passed');
