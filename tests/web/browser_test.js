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

const [url, casesFolder, downloadsFolder, micSignal, micProgram] = process.argv.slice(2);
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
    let completed = 0;
    session.on('Browser.downloadProgress', (event) => {
      if (event.state === 'completed') {
        completed++;
      } else if (event.state === 'canceled') {
        problems.push('a download was cancelled');
        completed++;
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
      const before = completed;
      for (const link of links) {
        await link.click();
      }
      if (hasAll) {
        await page.click('#download-all');
      }
      const expectedDownloads = links.length + (hasAll ? 1 : 0);
      for (let waited = 0; completed - before < expectedDownloads; waited += 100) {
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
