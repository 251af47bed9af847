// Drives the page in headless Chromium: each case's inputs go through the file input, every
// result link and "download all" are clicked, and the downloaded files, the messages shown and
// the exit codes must be the native program's (cases made by run.sh). The cases run one after
// the other on one page, the bad file first, so the page must stay usable after it. Then the
// page records from a microphone that Chromium feeds with a tape signal, and must decode the
// program from it. KASSETA_WEB_CASES, a regular expression, picks the cases (and "microphone")
// to run.
'use strict';

const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const puppeteer = require('puppeteer-core');

const [url, casesFolder, downloadsFolder, micSignal, micProgram, specialFolder] =
    process.argv.slice(2);
const picked = new RegExp(process.env.KASSETA_WEB_CASES || '');

function filesIn(folder) {
  const files = new Map();
  for (const name of fs.readdirSync(folder).sort()) {
    files.set(name, fs.readFileSync(path.join(folder, name)));
  }
  return files;
}

// The entries of a ZIP of stored files, each checked against its CRC.
function zipEntries(bytes) {
  const entries = new Map();
  let at = 0;
  while (bytes.readUInt32LE(at) === 0x04034b50) {
    const method = bytes.readUInt16LE(at + 8);
    const crc = bytes.readUInt32LE(at + 14);
    const size = bytes.readUInt32LE(at + 18);
    const nameLength = bytes.readUInt16LE(at + 26);
    const extraLength = bytes.readUInt16LE(at + 28);
    const name = bytes.subarray(at + 30, at + 30 + nameLength).toString('utf8');
    const start = at + 30 + nameLength + extraLength;
    const data = bytes.subarray(start, start + size);
    if (method !== 0 || zlib.crc32(data) !== crc) {
      throw new Error(`ZIP entry ${name}: method ${method}, CRC does not match`);
    }
    entries.set(name, data);
    at = start + size;
  }
  if (bytes.readUInt32LE(at) !== 0x02014b50) {
    throw new Error('ZIP: no central directory after the entries');
  }
  return entries;
}

function sameFiles(what, got, expected, problems) {
  const gotNames = [...got.keys()].sort().join(', ');
  const expectedNames = [...expected.keys()].sort().join(', ');
  if (gotNames !== expectedNames) {
    problems.push(`${what}: files [${gotNames}], the native program made [${expectedNames}]`);
    return;
  }
  for (const [name, bytes] of expected) {
    if (!got.get(name).equals(bytes)) {
      problems.push(`${what}: ${name} differs from the native program's (${got.get(name).length}` +
                    ` bytes against ${bytes.length})`);
    }
  }
}

// A recording the browser decoded reaches the converter clipped to 16 bits and resampled by
// the browser, not by libsoxr: its peak levels may differ from the native program's, the rest
// of the messages and of the report may not.
function levelsLeftOut(log, settings) {
  return settings.decoded ? log.replace(/ *-?\d+\.\d dBFS/g, ' (level) dBFS') : log;
}

function sameReport(got, expected) {
  const withoutLevels = (bytes) => JSON.stringify(JSON.parse(bytes.toString('utf8')),
                                                  (key, value) => (key === 'peakDbfs' ? 0 : value));
  return withoutLevels(got) === withoutLevels(expected);
}

function launch(extraArguments = []) {
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []),
           ...extraArguments],
  });
}

// Chromium's stand-in microphone plays the signal over and over; a few seconds of it hold the
// program whole at least once, which the page must decode to the program's CAS file.
async function microphone(problems) {
  const started = Date.now();
  const browser = await launch(['--use-fake-ui-for-media-stream',
                                '--use-fake-device-for-media-stream',
                                `--use-file-for-fake-audio-capture=${micSignal}`]);
  const micProblems = [];
  try {
    const page = await browser.newPage();
    page.on('pageerror', (error) => micProblems.push(`page error: ${error.message}`));
    await page.goto(url, { waitUntil: 'load' });
    await page.click('input[name=make][value="auto"]');
    await page.click('#record');
    await page.waitForFunction(() => /dBFS, [6-9] s/.test(
        document.getElementById('level-text').textContent), { timeout: 60000 });
    const level = await page.$eval('#level-meter', (meter) => meter.value);
    if (!(level > -20)) {
      micProblems.push(`the level shown while recording is ${level} dBFS`);
    }
    await page.evaluate(() => { document.getElementById('progress-text').textContent = ''; });
    await page.click('#stopRecording');
    await page.waitForFunction(
        () => document.getElementById('progress-text').textContent === 'Done.',
        { timeout: 60000 });
    const made = await page.$$eval('ul.outputs a', (links) => Promise.all(links.map(
        async (a) => [...new Uint8Array(await (await fetch(a.href)).arrayBuffer())])));
    const program = fs.readFileSync(micProgram);
    if (!made.some((bytes) => Buffer.from(bytes).equals(program))) {
      micProblems.push(`none of the ${made.length} files decoded from the microphone is ` +
                       path.basename(micProgram));
    }
    if (await page.$('#recorded a[download$=".wav"]') === null) {
      micProblems.push('no link to the recording');
    }
  } finally {
    await browser.close();
  }
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  if (micProblems.length === 0) {
    console.log(`ok   microphone (${seconds} s)`);
  } else {
    console.log(`FAIL microphone (${seconds} s)`);
    for (const problem of micProblems) {
      console.log(`     ${problem}`);
    }
    problems.push('microphone failed');
  }
}

// ---- The page itself: its heading, summary, map, signal view, accessibility and width ------

// Runs `test`, which gives its problems, and prints its result.
async function checked(name, problems, test) {
  const started = Date.now();
  let found;
  try {
    found = await test();
  } catch (error) {
    found = [String(error && error.stack ? error.stack : error)];
  }
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  console.log(`${found.length === 0 ? 'ok  ' : 'FAIL'} ${name} (${seconds} s)`);
  for (const problem of found) {
    console.log(`     ${problem.replace(/\n/g, '\n     ')}`);
  }
  if (found.length > 0) {
    problems.push(`${name} failed`);
  }
}

// The worker's own folders never show on the page, nor in what Details folds away.
async function internalPaths(page) {
  const text = await page.evaluate(() => document.body.textContent);
  const found = [...new Set(text.match(/\/(tapes|reports|lists)\/[^\s']*/g) || [])];
  return found.length > 0 ? [`internal paths shown: ${found.join(', ')}`] : [];
}

async function freshPage(browser, problems) {
  const page = await browser.newPage();
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') {
      problems.push(`console error: ${message.text()}`);
    }
  });
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => document.body.dataset.about === 'known', { timeout: 60000 });
  return page;
}

// Gives the page the files through its file input and waits for the end of the conversion.
async function convertFiles(page, files) {
  await page.evaluate(() => { document.getElementById('progress-text').textContent = ''; });
  await (await page.$('input[type=file]')).uploadFile(...files);
  await page.waitForFunction(
      () => document.body.dataset.state === 'idle' &&
            document.getElementById('progress-text').textContent === 'Done.',
      { timeout: 600000 });
}

// The bytes behind a link of the page (a blob URL), read in the page.
async function linkBytes(page, link) {
  const base64 = await page.evaluate(async (a) => {
    const blob = await (await fetch(a.href)).blob();
    return new Promise((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result.substring(reader.result.indexOf(',') + 1));
      reader.readAsDataURL(blob);
    });
  }, link);
  return Buffer.from(base64, 'base64');
}

// The files the page offers as results: name -> bytes.
async function offeredFiles(page) {
  const files = new Map();
  for (const link of await page.$$('ul.outputs a[download]')) {
    files.set(await link.evaluate((a) => a.getAttribute('download')), await linkBytes(page, link));
  }
  return files;
}

// The findings of axe-core of impact serious or critical.
async function axeFindings(page, where) {
  if (!await page.evaluate(() => typeof window.axe !== 'undefined')) {
    await page.addScriptTag({ path: require.resolve('axe-core/axe.min.js') });
  }
  const result = await page.evaluate(() => window.axe.run(document, {
    resultTypes: ['violations'],
  }));
  return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${where}: axe ${v.id} (${v.impact}): ${v.help}: ` +
                  v.nodes.slice(0, 3).map((node) => node.target.join(' ')).join('; '));
}

// The sectors' states the map must show for a program of the JSON report.
function sectorStates(program) {
  const repaired = program.repairedSectors.map((r) => (typeof r === 'number' ? r : r.sector));
  const states = [];
  for (let sector = 1; sector <= program.sectors; sector++) {
    const damaged = program.damagedSectors.find((d) => d.sector === sector);
    states.push(repaired.includes(sector) ? 'repaired' :
                damaged === undefined ? 'good' :
                damaged.state === 'checksum error' ? 'failed' : 'missing');
  }
  return states;
}

// A damaged recording on a fresh page: the heading, the keyboard's way to the file input, the
// summary (announced, in view), the map against the report, the signal view of a damaged
// sector, axe-core before and after at desktop and phone width, the phone's width, screenshots.
async function pageChecks(browser) {
  const problems = [];
  const folder = path.join(specialFolder, 'map');
  const page = await freshPage(browser, problems);
  await page.setViewport({ width: 1280, height: 900 });
  const heading = await page.$eval('h1', (h1) => h1.textContent.replace(/\s+/g, ' ').trim());
  const version = (process.env.KASSETA_VERSION_TEXT || '').trim();
  if (heading !== version) {
    problems.push(`the heading says "${heading}", kasseta --version "${version}"`);
  }
  let presses = 0;
  while (presses < 20 && !await page.evaluate(() => document.activeElement.id === 'files')) {
    await page.keyboard.press('Tab');
    presses++;
  }
  if (presses === 20) {
    problems.push('the file input is not reached with Tab');
  }
  for (const width of [1280, 375]) {
    await page.setViewport({ width, height: 900 });
    problems.push(...await axeFindings(page, `before a run at ${width} px`));
  }

  await page.setViewport({ width: 1280, height: 900 });
  await convertFiles(page, [path.join(folder, 'damaged.wav')]);
  const report = JSON.parse(fs.readFileSync(path.join(folder, 'report.json'), 'utf8'));
  const total = report.total;
  const first = await page.$eval('.run', (run) => ({
    summary: run.querySelector('.summary').textContent,
    firstAfterHeading: run.querySelector('h3').nextElementSibling.className,
  }));
  const told = `${total.programs} programs found, ${total.good} good`;
  if (!first.summary.startsWith(told) || first.firstAfterHeading !== 'summary') {
    problems.push(`the run's summary "${first.summary}" is not first or does not begin "${told}"`);
  }
  const announced = await page.$eval('[role=status]', (status) => status.textContent);
  if (!announced.includes(told)) {
    problems.push(`the status region says "${announced}"`);
  }
  try {
    await page.waitForFunction(() => {
      const top = document.getElementById('results').getBoundingClientRect().top;
      return top >= 0 && top < window.innerHeight / 2;
    }, { timeout: 5000 });
  } catch (e) {
    problems.push('the results are not scrolled into view');
  }

  const programs = report.recordings[0].programs;
  if (!fs.existsSync(path.join(folder, 'native-map.svg'))) {
    problems.push('the native program drew no tape map of the damaged recording');
  } else if (await page.$('.map-box svg') === null) {
    problems.push('no tape map shown for the recording');
  } else {
    const shown = await page.$$eval('.map-box g.program', (groups) => groups.map((g) => ({
      name: g.dataset.name,
      sectors: [...g.querySelectorAll('rect[data-sector]')].map((rect) => ({
        number: Number(rect.dataset.sector), state: rect.getAttribute('class'),
        button: rect.getAttribute('role') === 'button' && rect.getAttribute('tabindex') === '0' &&
                (rect.getAttribute('aria-label') || '').includes(`sector ${rect.dataset.sector}`),
      })),
    })));
    if (shown.length !== programs.length) {
      problems.push(`the map shows ${shown.length} programs, the report has ${programs.length}`);
    }
    programs.slice(0, shown.length).forEach((program, i) => {
      const expected = sectorStates(program);
      const states = shown[i].sectors.map((sector) => sector.state);
      if (states.join(' ') !== expected.join(' ') ||
          shown[i].sectors.some((sector, n) => sector.number !== n + 1)) {
        problems.push(`${program.name}: the map's sectors are [${states.join(' ')}], the ` +
                      `report's [${expected.join(' ')}]`);
      }
      if (shown[i].sectors.some((sector) => (sector.state !== 'good') !== sector.button)) {
        problems.push(`${program.name}: not every damaged sector (and only they) is a button`);
      }
    });
    // The map offered for download is the native program's, byte for byte.
    const offered = await page.$eval('a[download$="-map.svg"]', async (a) =>
        Array.from(new Uint8Array(await (await fetch(a.href)).arrayBuffer()))).catch(() => null);
    if (offered === null) {
      problems.push('no tape map offered for download');
    } else if (!Buffer.from(offered).equals(fs.readFileSync(path.join(folder, 'native-map.svg')))) {
      problems.push("the tape map offered differs from the native program's");
    }
    const damaged = await page.$$('.map-box rect[role=button]');
    if (damaged.length === 0) {
      problems.push('the damaged recording shows no damaged sector');
    }
    // The keyboard on the first, the mouse on the last: each shows the signal around it.
    for (const [rect, how] of [[damaged[0], 'Enter'], [damaged[damaged.length - 1], 'click']]
        .filter(([rect]) => rect !== undefined)) {
      const sector = await rect.evaluate((r) => r.dataset.sector);
      if (how === 'Enter') {
        await rect.evaluate((r) => r.focus());
        await page.keyboard.press('Enter');
      } else {
        await rect.click();
      }
      try {
        await page.waitForFunction((n) => {
          const view = document.querySelector('.signal');
          return view && !view.hidden && view.dataset.state === 'shown' && view.dataset.sector === n;
        }, { timeout: 60000 }, sector);
      } catch (e) {
        const state = await page.$eval('.signal', (view) => `${view.dataset.state}: ` +
                                                           view.textContent);
        problems.push(`sector ${sector} (${how}): no signal shown (${state})`);
        continue;
      }
      const colours = await page.$eval('.signal canvas', (canvas) => {
        const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        const seen = new Set();
        for (let i = 0; i < pixels.length; i += 4 * 97) {
          seen.add(`${pixels[i]},${pixels[i + 1]},${pixels[i + 2]}`);
        }
        return seen.size;
      });
      if (colours < 3) {
        problems.push(`sector ${sector} (${how}): the signal view is blank`);
      }
    }
  }

  const shots = process.env.KASSETA_SCREENSHOTS;
  for (const [width, name] of [[1280, 'desktop'], [375, 'phone']]) {
    await page.setViewport({ width, height: 900 });
    problems.push(...await axeFindings(page, `after a recording's run at ${width} px`));
    if (width === 375) {
      const scrollWidth = await page.evaluate(() => document.documentElement.scrollWidth);
      if (scrollWidth > 375) {
        problems.push(`at 375 px the page is ${scrollWidth} px wide`);
      }
    }
    if (shots) {
      fs.mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: path.join(shots, `page-${name}.png`), fullPage: true });
    }
  }
  problems.push(...await internalPaths(page));
  await page.close();
  return problems;
}

// Two inputs named same.cas (from folders a and b): both converted, the WAVs named as the
// native program names them (same.wav, same(1).wav), byte for byte its files.
async function sameNames(browser) {
  const problems = [];
  const folder = path.join(specialFolder, 'same-name');
  const page = await freshPage(browser, problems);
  await convertFiles(page, [path.join(folder, 'a', 'same.cas'), path.join(folder, 'b', 'same.cas')]);
  sameFiles('results', await offeredFiles(page), filesIn(path.join(folder, 'expected')), problems);
  await page.close();
  return problems;
}

// Stop in the last of three runs, once the recording's run has saved two programs: the page
// says it stopped, offers what was saved (the native program's files, byte for byte; the ZIP
// too), names what the stopped run saved, and offers nothing of what it had not.
async function stopKeeps(browser) {
  const problems = [];
  const folder = path.join(specialFolder, 'stop');
  const inputs = fs.readdirSync(path.join(folder, 'input')).sort();
  const recording = inputs.find((name) => name.endsWith('.wav'));
  const page = await freshPage(browser, problems);
  await (await page.$('input[type=file]'))
      .uploadFile(...inputs.map((name) => path.join(folder, 'input', name)));
  await page.waitForFunction((name) => {
    const run = document.querySelector('.run.running');
    return run !== null && run.querySelector('h3').textContent === name &&
           (run.querySelector('pre.log').textContent.match(/^Saving CAS file:/gm) || []).length >= 2;
  }, { polling: 'mutation', timeout: 600000 }, recording);
  await page.click('#cancel');
  await page.waitForFunction(() => document.body.dataset.state === 'idle', { timeout: 60000 });
  const expected = filesIn(path.join(folder, 'expected'));
  const got = await offeredFiles(page);
  for (const [name, bytes] of got) {
    if (!expected.has(name)) {
      problems.push(`${name} is offered, the native program made no such file`);
    } else if (!expected.get(name).equals(bytes)) {
      problems.push(`${name} differs from the native program's`);
    }
  }
  const fromCas = inputs.filter((name) => name.endsWith('.cas'))
                      .map((name) => name.replace(/\.cas$/, '.wav'));
  for (const name of fromCas) {
    if (!got.has(name)) {
      problems.push(`${name}, made before the stop, is not offered`);
    }
  }
  const fromTape = [...got.keys()].filter((name) => name.endsWith('.cas'));
  const tapeMade = [...expected.keys()].filter((name) => name.endsWith('.cas')).length;
  if (fromTape.length === 0) {
    problems.push('no program the stopped run saved is offered');
  } else if (fromTape.length === tapeMade) {
    problems.push(`the recording's run ended (all ${tapeMade} programs) before Stop took effect`);
  }
  const stopped = await page.evaluate(() => ({
    progress: document.getElementById('progress-text').textContent,
    summary: document.querySelector('.run.stopped .summary')?.textContent || '',
    status: document.querySelector('[role=status]').textContent,
  }));
  if (stopped.progress !== 'Stopped.' || !stopped.status.startsWith('Stopped')) {
    problems.push(`after Stop the page says "${stopped.progress}", "${stopped.status}"`);
  }
  if (stopped.summary !== `Stopped. Saved before the stop: ${fromTape.sort().join(', ')}`) {
    problems.push(`the stopped run says "${stopped.summary}", it saved ${fromTape.join(', ')}`);
  }
  if (await page.$eval('#all', (all) => all.hidden)) {
    problems.push('no "download all" after Stop');
  } else {
    sameFiles('download all after Stop', zipEntries(await linkBytes(page, await page.$('#download-all'))),
              got, problems);
  }
  await page.close();
  return problems;
}


// The lines the page shows for the files it took (audio.js): a recording the browser decoded,
// one it cannot decode; none for a file the converter reads as it is. settings.notes holds a
// regular expression for each line shown.
async function recordingNotes(page, settings, problems) {
  const notes = await page.$$eval('#notes li', (items) => items.map((item) => item.textContent));
  const wanted = (settings.notes || []).map((pattern) => new RegExp(pattern));
  if (notes.length !== wanted.length || !wanted.every((pattern, i) => pattern.test(notes[i]))) {
    problems.push(`the page notes ${JSON.stringify(notes)}, expected ` +
                  `${JSON.stringify(settings.notes || [])}`);
  }
}

async function main() {
  const browser = await launch();
  const problems = [];
  try {
    const page = await browser.newPage();
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    page.on('console', (message) => {
      if (message.type() === 'error') {
        problems.push(`console error: ${message.text()}`);
      }
    });
    const session = await browser.target().createCDPSession();
    session.on('Browser.downloadProgress', (event) => {
      if (event.state === 'canceled') {
        problems.push('a download was cancelled');
      }
    });
    await page.goto(url, { waitUntil: 'load' });

    for (const name of fs.readdirSync(casesFolder).sort().filter((n) => picked.test(n))) {
      const started = Date.now();
      const folder = path.join(casesFolder, name);
      const caseProblems = [];
      const inputs = fs.readdirSync(path.join(folder, 'input'))
                         .sort()
                         .map((file) => path.join(folder, 'input', file));
      const downloads = path.join(downloadsFolder, name);
      fs.mkdirSync(downloads, { recursive: true });
      await session.send('Browser.setDownloadBehavior',
                         { behavior: 'allow', downloadPath: downloads, eventsEnabled: true });

      // The page's settings as a user makes them, then the files through the file input.
      const settings = JSON.parse(fs.readFileSync(path.join(folder, 'page.json'), 'utf8'));
      await page.click(`input[name=make][value="${settings.make || 'auto'}"]`);
      await page.select('#filter', settings.filter || '3');
      await page.select('#autostart', settings.autostart || '');
      for (const [box, wanted] of [['level', settings.level !== false],
                                   ['recovery', settings.recovery !== false],
                                   ['fast', settings.fast === true]]) {
        if (await page.$eval(`#${box}`, (input) => input.checked) !== wanted) {
          await page.click(`#${box}`);
        }
      }
      // Every progress text shown while the case runs.
      await page.evaluate(() => {
        const text = document.getElementById('progress-text');
        text.textContent = '';
        window.progressShown = [];
        new MutationObserver(() => window.progressShown.push(text.textContent))
            .observe(text, { childList: true, characterData: true, subtree: true });
      });
      const fileInput = await page.$('input[type=file]');
      await fileInput.uploadFile(...inputs);
      await page.waitForFunction(
          () => document.body.dataset.state === 'idle' &&
                document.getElementById('progress-text').textContent === 'Done.',
          { timeout: 600000 });

      const shown = await page.evaluate(() => [...document.querySelectorAll('.run')].map((run) => ({
        log: run.querySelector('pre.log').textContent,
        code: run.dataset.exitCode,
        outputs: [...run.querySelectorAll('ul.outputs a')].map((a) => a.getAttribute('download')),
        report: run.querySelector('a[download$="-report.json"]')?.getAttribute('download'),
        rows: run.querySelectorAll('table.report tr').length - 1,
      })));
      const runs = fs.readdirSync(folder).filter((file) => /^expected-\d+\.log$/.test(file)).length;
      if (shown.length !== runs) {
        caseProblems.push(`${shown.length} runs shown, the native program ran ${runs}`);
      }

      // Every link downloaded as the browser downloads it, then "download all".
      const links = await page.$$('.run a[download]');
      const hasAll = await page.$eval('#all', (all) => !all.hidden);
      const names = await page.$$eval('.run a[download]',
                                      (all) => all.map((a) => a.getAttribute('download')));
      for (const link of links) {
        await link.click();
      }
      if (hasAll) {
        await page.click('#download-all');
        names.push('kasseta.zip');
      }
      // Done when every file is there under its name and none is still being written: a count
      // of the browser's download events can be met by a late event of an earlier case.
      const arrived = () => {
        const present = fs.readdirSync(downloads);
        return names.every((file) => present.includes(file)) &&
               !present.some((file) => file.endsWith('.crdownload'));
      };
      for (let waited = 0; !arrived(); waited += 100) {
        if (waited > 60000) {
          throw new Error(`${name}: downloads did not complete`);
        }
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      const downloaded = filesIn(downloads);
      const expected = filesIn(path.join(folder, 'expected'));
      const outputs = new Map([...downloaded].filter(
          ([file]) => shown.some((run) => run.outputs.includes(file))));
      sameFiles('result links', outputs, expected, caseProblems);
      if (hasAll) {
        sameFiles('download all', zipEntries(downloaded.get('kasseta.zip')), expected,
                  caseProblems);
      } else if (expected.size > 0) {
        caseProblems.push('no "download all" for the results');
      }

      shown.slice(0, runs).forEach((run, i) => {
        const expectedFile = (kind) => path.join(folder, `${kind}-${i + 1}`);
        const expectedLog = fs.readFileSync(expectedFile('expected') + '.log', 'utf8');
        if (levelsLeftOut(run.log, settings) !== levelsLeftOut(expectedLog, settings)) {
          caseProblems.push(`run ${i + 1}: messages shown:\n${run.log}\nthe native program's:\n` +
                            expectedLog);
        }
        const expectedCode = fs.readFileSync(expectedFile('expected') + '.code', 'utf8').trim();
        if (run.code !== expectedCode) {
          caseProblems.push(`run ${i + 1}: exit code ${run.code}, the native program's ` +
                            expectedCode);
        }
        const nativeReport = fs.readFileSync(expectedFile('report') + '.json');
        const recordings = JSON.parse(nativeReport.toString('utf8')).recordings;
        if (recordings.length > 0 && run.report === undefined) {
          caseProblems.push(`run ${i + 1}: no tape report shown for a recording`);
        } else if (run.report !== undefined &&
                   (settings.decoded ? !sameReport(downloaded.get(run.report), nativeReport) :
                                       !downloaded.get(run.report).equals(nativeReport))) {
          caseProblems.push(`run ${i + 1}: ${run.report} differs from the native program's report`);
        }
        if (recordings.length > 0 && run.rows !== recordings[0].programs.length) {
          caseProblems.push(`run ${i + 1}: the report table has ${run.rows} rows for ` +
                            `${recordings[0].programs.length} programs`);
        }
      });
      await recordingNotes(page, settings, caseProblems);
      caseProblems.push(...await internalPaths(page));
      const progress = await page.evaluate(() => window.progressShown);
      if (fs.readdirSync(folder).some((file) => /^report-\d+\.json$/.test(file) &&
                                         JSON.parse(fs.readFileSync(path.join(folder, file)))
                                             .recordings.length > 0) &&
          !progress.some((text) => /^Processing: +\d+% \(/.test(text))) {
        caseProblems.push(`no decoding progress shown: ${JSON.stringify(progress)}`);
      }
      const seconds = ((Date.now() - started) / 1000).toFixed(1);
      const compared = fs.readdirSync(path.join(folder, 'expected')).length;
      if (caseProblems.length === 0) {
        console.log(`ok   ${name} (${compared} files, ${seconds} s)`);
      } else {
        console.log(`FAIL ${name} (${seconds} s)`);
        for (const problem of caseProblems) {
          console.log(`     ${problem.replace(/\n/g, '\n     ')}`);
        }
        problems.push(`${name} failed`);
      }
    }
    for (const [name, test] of [['page', pageChecks], ['files of one name', sameNames],
                                ['stop keeps the files saved', stopKeeps]]) {
      if (picked.test(name)) {
        await checked(name, problems, () => test(browser));
      }
    }
  } finally {
    await browser.close();
  }
  if (picked.test('microphone')) {
    await microphone(problems);
  }
  if (problems.length > 0) {
    for (const problem of problems) {
      console.log(problem);
    }
    process.exit(1);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
