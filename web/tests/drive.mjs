// Drives the page in Chromium, headless, for the tests (tests/web_test.cpp):
// runs the steps given on the command line in one browser whose profile
// (and so its storage) lives in a folder of the caller's, and prints one
// line per step. Pictures and downloads go to the output folder.
//
//   node drive.mjs <chromium> <page url> <profile folder> <output folder> <step>...
//
// Steps:
//   open                  load the page (again, in the same tab: a reload)
//   wait-serial:<text>    wait until the serial output holds text (\n for new lines)
//   type:<text>           type text on a US keyboard, Shift pressed where a character needs it
//   key:<name>            press and release a key (puppeteer's names: F2, Enter ...); with
//                         modifiers before it, held meanwhile: Control+Alt+KeyS
//   viewport:<w>x<h>      make the page's window that size, in CSS pixels
//   click:<x>,<y>         click the left button over screen pixel (x, y)
//   shot:<name>           save the canvas as it shows on the page, at one pixel a screen pixel,
//                         <name>.png, and its size on the page (<w>x<h>) as <name>.size
//   serial:<name>         save the serial output as <name>.txt
//   sync                  wait until the disk is in the browser's storage
//   save-disk:<name>      click Save disk, wait for the file <name> among the downloads
//   download:<name>       wait for the file <name> among the downloads
//   restore-disk:<path>   give the file to Restore disk, wait for the boot
//   boot-image:<path>     give the file to Boot image, wait for the boot
//   drop-image:<path>     drop the file on the page, wait for the boot
//   demo                  click Demo, wait for the boot
//   second-tab:<name>     open the page in another tab of the browser, save its serial output
//                         as <name>.txt once it shows some, close it
//   wait-stop:<name>      wait until the machine stops; <name>.ms holds how long it ran
import fs from 'node:fs';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const STEP_TIMEOUT_MS = 30000;

const [chromium, url, profile, output, ...steps] = process.argv.slice(2);

const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  userDataDir: profile,
  args: ['--no-sandbox', '--window-size=1100,1000'],
  defaultViewport: {width: 1100, height: 1000},
});

// Characters typed with Shift on a US keyboard: the guest sees the keys'
// places, so Shift must be pressed as a user would.
const SHIFTED = /[A-Z~!@#$%^&*()_+{}|:"<>?]/;

async function typeText(page, text) {
  for (const c of text) {
    if (SHIFTED.test(c)) await page.keyboard.down('Shift');
    await page.keyboard.press(c, {delay: 20});
    if (SHIFTED.test(c)) await page.keyboard.up('Shift');
  }
}

// Where the canvas lies on the page, and how many CSS pixels a screen pixel takes.
async function screenBox(page) {
  const box = await (await page.$('#screen')).boundingBox();
  return {...box, factor: box.width / await page.evaluate(() => document.getElementById('screen').width)};
}

async function waitForFile(file) {
  for (const end = Date.now() + STEP_TIMEOUT_MS; Date.now() < end;) {
    if (fs.existsSync(file)) return;
    await new Promise(resolve => setTimeout(resolve, 100));
  }
  throw new Error('no download ' + file);
}

// Waits for the machine that the page boots after a reload.
async function waitForBoot(page, reloading) {
  await reloading;
  await page.waitForFunction(() => window.veltrinPage && window.veltrinPage.booted(), {timeout: STEP_TIMEOUT_MS});
}

async function giveFile(page, input, file) {
  const reloading = page.waitForNavigation({timeout: STEP_TIMEOUT_MS});
  const handle = await page.$(input);
  await handle.uploadFile(file);
  await waitForBoot(page, reloading);
}

try {
  const page = await browser.newPage();
  page.setDefaultTimeout(STEP_TIMEOUT_MS);
  page.on('pageerror', error => console.log('page error: ' + error.message));
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: path.resolve(output)});
  for (const step of steps) {
    const colon = step.indexOf(':');
    const [name, arg] = colon < 0 ? [step, ''] : [step.slice(0, colon), step.slice(colon + 1)];
    switch (name) {
    case 'open':
      await page.goto(url);
      await waitForBoot(page);
      break;
    case 'wait-serial':
      await page.waitForFunction(text => document.getElementById('serial').textContent.includes(text), {},
                                 arg.replaceAll('\\n', '\n'));
      break;
    case 'type':
      await typeText(page, arg);
      break;
    case 'key': {
      const keys = arg.split('+');
      for (const modifier of keys.slice(0, -1)) await page.keyboard.down(modifier);
      await page.keyboard.press(keys.at(-1), {delay: 20});
      for (const modifier of keys.slice(0, -1).reverse()) await page.keyboard.up(modifier);
      break;
    }
    case 'viewport': {
      const [width, height] = arg.split('x').map(Number);
      await page.setViewport({width, height});
      break;
    }
    case 'click': {
      const [x, y] = arg.split(',').map(Number);
      const box = await screenBox(page);
      await page.mouse.click(box.x + (x + 0.5) * box.factor, box.y + (y + 0.5) * box.factor, {delay: 50});
      break;
    }
    case 'shot': {
      // Two frames later the canvas shows what the guest drew before.
      await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
      const box = await screenBox(page);
      await page.screenshot({path: path.join(output, arg + '.png'),
                             clip: {x: box.x, y: box.y, width: box.width, height: box.height, scale: 1 / box.factor}});
      fs.writeFileSync(path.join(output, arg + '.size'), `${box.width}x${box.height}`);
      break;
    }
    case 'serial':
      fs.writeFileSync(path.join(output, arg + '.txt'),
                       await page.evaluate(() => document.getElementById('serial').textContent));
      break;
    case 'sync':
      await page.evaluate(() => window.veltrinPage.sync());
      break;
    case 'save-disk':
      await page.click('#save-disk');
      await waitForFile(path.join(output, arg));
      break;
    case 'download':
      await waitForFile(path.join(output, arg));
      break;
    case 'restore-disk':
      await giveFile(page, '#restore-disk', arg);
      break;
    case 'boot-image':
      await giveFile(page, '#boot-image', arg);
      break;
    case 'drop-image': {
      const reloading = page.waitForNavigation();
      await page.evaluate((name, base64) => {
        const bytes = Uint8Array.from(atob(base64), c => c.charCodeAt(0));
        const data = new DataTransfer();
        data.items.add(new File([bytes], name));
        document.getElementById('machine').dispatchEvent(
          new DragEvent('drop', {dataTransfer: data, bubbles: true, cancelable: true}));
      }, path.basename(arg), fs.readFileSync(arg).toString('base64'));
      await waitForBoot(page, reloading);
      break;
    }
    case 'second-tab': {
      const other = await browser.newPage();
      await other.goto(url);
      await other.waitForFunction(() => document.getElementById('serial').textContent);
      fs.writeFileSync(path.join(output, arg + '.txt'),
                       await other.evaluate(() => document.getElementById('serial').textContent));
      await other.close();
      break;
    }
    case 'demo': {
      const reloading = page.waitForNavigation();
      await page.click('#boot-demo');
      await waitForBoot(page, reloading);
      break;
    }
    case 'wait-stop': {
      const handle = await page.waitForFunction(() => window.veltrinPage.runMs(), {timeout: 0});
      fs.writeFileSync(path.join(output, arg + '.ms'), String(await handle.jsonValue()));
      break;
    }
    default:
      throw new Error('unknown step ' + step);
    }
    console.log('done ' + step);
  }
} catch (error) {
  console.log('failed: ' + error.message);
  process.exitCode = 1;
} finally {
  await browser.close();
}
