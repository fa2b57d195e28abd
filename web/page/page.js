// The page around the veltrin module (veltrin.js, loaded after this file):
// boots the demo, or a boot image the user chose, with the SD card's disk
// image kept in the browser's storage (IDBFS at /persist), shows the serial
// output below the screen and scales the screen by whole factors.
'use strict';

const PERSIST = '/persist';
const IMAGES = PERSIST + '/images';  // boot images the user chose, by name
const DISKS = PERSIST + '/disks';    // one disk image per boot image, and the demo's
const DEMO_IMAGE = '/share/demo.bin';
const DISK_BYTES = 8 * 1024 * 1024;  // a new disk image, as the desktop's demo makes it
const BOOT_KEY = 'veltrin.boot';     // local storage: the chosen image's name; none boots the demo
const SYNC_MS = 1000;                // how often written blocks go to the browser's storage
const SERIAL_KEEP = 100000;          // characters of serial output the page keeps
// Held by the one tab whose machine runs on the stored files: another tab
// would write its older copies over the first one's (IDBFS stores whole
// files), as a second run on a disk image in use would on the desktop.
const STORAGE_LOCK = 'veltrin-storage';
const IN_USE = 'the disk images are in use in another tab of this browser: close it and reload this page';

const element = id => document.getElementById(id);

let booted = null;  // {name, image, disk} of the running machine
let runTimes = {start: 0, stop: 0};  // of the machine, in milliseconds of the page's clock

function showSerial(text) {
  const log = element('serial');
  log.textContent = (log.textContent + text + '\n').slice(-SERIAL_KEEP);
  log.scrollTop = log.scrollHeight;
}

function setStatus(text) { element('status').textContent = text; }

// Storage writes one after the other; sync() resolves once everything
// written so far is stored.
let stored = Promise.resolve();
let syncsWaiting = 0;
function sync() {
  if (!booted) return stored;
  syncsWaiting++;
  stored = stored.then(() => new Promise(resolve => FS.syncfs(false, error => {
    syncsWaiting--;
    setStatus(error ? 'cannot store the disk: ' + error
                    : 'disk kept in this browser, ' + new Date().toLocaleTimeString());
    resolve();
  })));
  return stored;
}

function exists(path) { return FS.analyzePath(path).exists; }

// The storage is read before the program starts.
function mountStorage() {
  FS.mkdir(PERSIST);
  FS.mount(IDBFS, {}, PERSIST);
  addRunDependency('storage');
  FS.syncfs(true, error => {
    if (error) setStatus('cannot read the browser\'s storage: ' + error);
    removeRunDependency('storage');
  });
}

function chosenImage() {
  const name = localStorage.getItem(BOOT_KEY);
  return name && exists(IMAGES + '/' + name) ? name : null;
}

// Boots once this tab holds the storage, for as long as the page lives. A
// reload may find the lock still held by the page it replaces for a moment.
const LOCK_TRIES = 10, LOCK_RETRY_MS = 300;
function boot(tries = LOCK_TRIES) {
  navigator.locks.request(STORAGE_LOCK, {ifAvailable: true}, lock => {
    if (lock) {
      start();
      return new Promise(() => {});
    }
    if (tries > 1) {
      setTimeout(() => boot(tries - 1), LOCK_RETRY_MS);
    } else {
      showSerial(IN_USE);
      setStatus('not started');
    }
  });
}

function start() {
  for (const dir of [IMAGES, DISKS]) if (!exists(dir)) FS.mkdir(dir);
  const name = chosenImage();
  let image = DEMO_IMAGE;
  if (name) {
    // Run from memory: start-up writes its wrapper beside the image.
    FS.mkdir('/run');
    image = '/run/' + name;
    FS.writeFile(image, FS.readFile(IMAGES + '/' + name));
  }
  const disk = DISKS + '/' + (name || 'demo') + '.img';
  if (!exists(disk)) FS.writeFile(disk, new Uint8Array(DISK_BYTES));
  booted = {name: name || 'demo', image, disk};
  element('booted').textContent = booted.name;
  fitScreen();
  setInterval(() => { if (!syncsWaiting) sync(); }, SYNC_MS);
  runTimes.start = performance.now();
  callMain(['--disk', disk, image]);
}

// The largest whole factor of the screen that fits, centred; a smaller
// space gets it shrunk with its proportions.
function fitScreen() {
  const canvas = element('screen'), machine = element('machine');
  const full = document.fullscreenElement === machine;
  const width = full ? screen.width : window.innerWidth;
  const height = full ? screen.height
                      : window.innerHeight - element('bar').offsetHeight - element('serial').offsetHeight;
  machine.style.height = full ? '' : height + 'px';
  const factor = Math.floor(Math.min(width / canvas.width, height / canvas.height));
  const scale = factor >= 1 ? factor : Math.min(width / canvas.width, height / canvas.height);
  canvas.style.width = Math.floor(canvas.width * scale) + 'px';
  canvas.style.height = Math.floor(canvas.height * scale) + 'px';
}

function download(bytes, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([bytes], {type: 'application/octet-stream'}));
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

// Stops the machine, stores a file, and boots again.
async function storeAndReboot(store) {
  if (!booted) return;
  Module.pauseMainLoop();
  await store();
  await sync();
  location.reload();
}

async function fileBytes(input) {
  const file = input.files[0];
  input.value = '';
  return file ? {name: file.name, bytes: new Uint8Array(await file.arrayBuffer())} : null;
}

function bootImage(file) {
  // The name as a plain file name.
  const name = file.name.replace(/[^A-Za-z0-9._-]/g, '_').replace(/^\.+/, '_');
  storeAndReboot(async () => {
    FS.writeFile(IMAGES + '/' + name, file.bytes);
    localStorage.setItem(BOOT_KEY, name);
  });
}

function wireControls() {
  element('save-disk').onclick = () => {
    if (booted) download(FS.readFile(booted.disk), booted.name + '-disk.img');
  };
  element('restore-disk').onchange = async event => {
    const file = await fileBytes(event.target);
    if (file && booted) storeAndReboot(async () => FS.writeFile(booted.disk, file.bytes));
  };
  element('boot-image').onchange = async event => {
    const file = await fileBytes(event.target);
    if (file) bootImage(file);
  };
  element('boot-demo').onclick = () => storeAndReboot(async () => localStorage.removeItem(BOOT_KEY));
  element('full-screen').onclick = () => element('machine').requestFullscreen();
  // A click leaves no button focused, so that Space and Enter reach the guest only.
  for (const control of document.querySelectorAll('#bar button, #bar label'))
    control.addEventListener('click', () => setTimeout(() => document.activeElement.blur()));
  // Right clicks are the guest's.
  element('screen').oncontextmenu = event => event.preventDefault();
  document.addEventListener('dragover', event => {
    event.preventDefault();
    document.body.classList.add('dropping');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
  document.addEventListener('drop', async event => {
    event.preventDefault();
    document.body.classList.remove('dropping');
    const file = event.dataTransfer.files[0];
    if (file) bootImage({name: file.name, bytes: new Uint8Array(await file.arrayBuffer())});
  });
  window.addEventListener('resize', fitScreen);
  document.addEventListener('fullscreenchange', fitScreen);
  window.addEventListener('pagehide', sync);
}

var Module = {
  canvas: element('screen'),
  print: showSerial,
  printErr: showSerial,
  preRun: [mountStorage],
  onRuntimeInitialized: () => boot(),
  onMachineStop: () => {
    runTimes.stop = performance.now();
    setStatus('the machine has stopped');
    sync();
  },
};

// What the page's tests and benchmark wait for: the machine booted, the
// disk stored, how long the machine ran until it stopped (null while it runs).
window.veltrinPage = {
  sync,
  booted: () => booted,
  runMs: () => runTimes.stop ? runTimes.stop - runTimes.start : null,
};

wireControls();
