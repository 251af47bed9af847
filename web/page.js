// The page: gathers the files and the choices, has the worker run the converter, and shows
// what each run made: a plain summary, the tape map, the downloads and the tape report, with the
// command line and the program's messages folded away under "Details".
'use strict';

const $ = (id) => document.getElementById(id);
let worker = null;
let about = null;  // what the program says of itself: { version }
let job = null;  // the conversion under way: { runs, files, views, outputs, saved, current }
let chosen = [];  // the files to convert: [{ name, bytes }]
let waiting = null;  // files to convert once the worker has told what the program can
let buildReadsAnyWav = null;  // a promise: whether the converter reads any WAV (has libsndfile)
let buildKnown = null;
const links = [];  // object URLs of the results shown, freed when new results come

// ---- The command lines -------------------------------------------------------------------

function stemOf(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.substring(0, dot) : name;
}

// The `number`th other name of `name`, as the program steps aside from a name that is taken:
// "same(1).wav" for "same.wav", the number before the last full stop.
function numberedName(name, number) {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? `${name}(${number})` :
                   `${name.substring(0, dot)}(${number})${name.substring(dot)}`;
}

// Files of one name (from different folders) kept apart: the second takes the first free
// numbered name, as the program names an output whose name is taken, so both are converted.
function keptApart(files) {
  const taken = new Set();
  return files.map((file) => {
    let name = file.name;
    for (let number = 1; taken.has(name); number++) {
      name = numberedName(file.name, number);
    }
    taken.add(name);
    return name === file.name ? file : { ...file, name };
  });
}

// The names the converter reads as recordings (audio.js gives every other recording such a name).
const isRecording = (name) => /\.(wav|flac|aiff?|ogg|opus|mp3)$/i.test(name);

// Paths in the worker's memory, and the names the shown command line gives them instead.
const reportPath = '/reports/report.json';
const mapPath = '/reports/map.svg';
const listPath = '/lists/inputs.txt';

function optionArguments(options) {
  const args = [];
  const preprocessing = `${options.filter},${options.level ? 1 : 0},${options.recovery ? 1 : 0}`;
  if (preprocessing !== '3,1,1') {
    args.push('-p', preprocessing);
  }
  if (options.autostart !== '') {
    args.push('-a', options.autostart);
  }
  if (options.fast) {
    args.push('-g', '40,200,600');
  }
  args.push('--report', reportPath);
  return args;
}

// The runs of the program for the files and choices: one run for each file, except a WAV or
// KZT container made of several files, which takes them all through an input list (-l). A
// recording's run also draws the tape map.
function planRuns(files, make, options) {
  const args = optionArguments(options);
  const names = files.map((file) => file.name);
  const withMap = (inputs, runArgs) =>
      (inputs.some(isRecording) ?
           [...runArgs.slice(0, runArgs.indexOf('--')), '--map', mapPath,
            ...runArgs.slice(runArgs.indexOf('--'))] :
           runArgs);
  if ((make === 'wav' || make === 'kzt') && names.length > 1) {
    const list = new TextEncoder().encode(names.join('\n') + '\n');
    return [{
      args: withMap(names, [...args, '-l', listPath, '--', `${stemOf(names[0])}.${make}`]),
      inputs: names,
      extra: [{ path: listPath, bytes: list }],
    }];
  }
  return names.map((name) => {
    let runArgs;
    switch (make) {
      case 'cas':
      case 'bas':
        runArgs = [...args, '--', name, `*.${make}`];
        break;
      case 'wav':
      case 'kzt':
        runArgs = [...args, '--', name, `${stemOf(name)}.${make}`];
        break;
      default:
        // A memory image has no output of its own: the program needs a name, and a CAS file
        // is what it is most often made into.
        runArgs = /\.(hex|bin)$/i.test(name) ? [...args, '--', name, `${stemOf(name)}.cas`] :
                                               [...args, '--', name];
    }
    return { args: withMap([name], runArgs), inputs: [name] };
  });
}

// The command line as a user types it: the report and the map named as the page offers them
// (left out where the run made none), the input list by a plain name.
function shownCommand(args, reportName, mapName) {
  const shown = [];
  for (let i = 0; i < args.length; i++) {
    if ((args[i] === '--report' && args[i + 1] === reportPath) ||
        (args[i] === '--map' && args[i + 1] === mapPath)) {
      const name = args[i] === '--report' ? reportName : mapName;
      if (name) {
        shown.push(args[i], name);
      }
      i++;
    } else {
      shown.push(args[i] === listPath ? 'inputs.txt' : args[i]);
    }
  }
  return 'kasseta ' + shown.map((a) => (/^[\w.,/*()+-]+$/.test(a) ? a : `'${a}'`)).join(' ');
}

// ---- The console text of one run --------------------------------------------------------

// The program writes to the page as to a terminal: a status line is padded and ended by a
// carriage return and kept on screen by a line end of its own; a progress line is drawn again
// and again. The log gets each status line once with a line end, as a file or pipe would; the
// progress goes to the progress bar.
class ConsoleText {
  constructor(onChange, onProgress) {
    this.text = '';
    this.statusShown = false;
    this.progressShown = false;
    this.onChange = onChange;
    this.onProgress = onProgress;
    this.decoder = new TextDecoder();
  }

  add(stream, bytes) {
    const text = this.decoder.decode(bytes);
    if (text.endsWith('\r')) {
      const line = text.slice(0, -1).trimEnd();
      const percent = /(\d+)%/.exec(line);
      if (stream === 1) {
        this.progressShown = true;
        this.onProgress(line, percent ? Number(percent[1]) : null);
        return;
      }
      this.statusShown = true;
      if (line.startsWith('Processing:')) {
        this.onProgress(line, percent ? Number(percent[1]) : null);
        return;
      }
      this.text += line + '\n';
    } else if (text === '\n' && stream === 2 && this.statusShown) {
      this.statusShown = false;
      return;
    } else if (text === '\n' && stream === 1 && this.progressShown) {
      this.progressShown = false;
      return;
    } else {
      this.text += text;
    }
    this.onChange(this.text);
  }
}

// ---- Showing the runs --------------------------------------------------------------------

function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (key === 'className') {
      node.className = value;
    } else {
      node.setAttribute(key, value);
    }
  }
  for (const child of children) {
    node.append(child);
  }
  return node;
}

function downloadLink(name, bytes, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  links.push(url);
  return element('a', { href: url, download: name }, name);
}

function typeOf(name) {
  return /\.wav$/i.test(name) ? 'audio/wav' : /\.(bas|json)$/i.test(name) ? 'text/plain' :
                                                                          'application/octet-stream';
}

const plural = (count, one, many = `${one}s`) => `${count} ${count === 1 ? one : many}`;

function parsedReport(json) {
  if (json === null || json === undefined) {
    return null;
  }
  try {
    const report = JSON.parse(new TextDecoder().decode(json));
    return report.recordings && report.recordings.length > 0 ? report : null;
  } catch (e) {
    return null;
  }
}

// A box of its own that scrolls sideways, so that a wide table or map never widens the page.
function scrollBox(label, className, ...children) {
  return element('div', { className: `scroll-box ${className}`, role: 'region', tabindex: '0',
                          'aria-label': label }, ...children);
}

function reportTables(report) {
  const boxes = [];
  for (const recording of report.recordings) {
    const table = element('table', { className: 'report' });
    table.append(element('caption', {}, `Tape report: ${recording.input} (programs found: ` +
                         `${recording.found}, good: ${recording.good}, with errors: ` +
                         `${recording.withErrors})`));
    const head = element('tr');
    for (const title of ['#', 'start', 'end', 'name', 'length', 'file', 'speed', 'peak',
                         'state']) {
      head.append(element('th', { scope: 'col' }, title));
    }
    table.append(head);
    recording.programs.forEach((program, i) => {
      const row = element('tr', { className: program.good ? 'good' : 'damaged' });
      const cells = [[i + 1, true], [position(program.start), true], [position(program.end), true],
                     [program.name, false], [program.length, true], [program.file, false],
                     [`${program.speedPercent.toFixed(1)} %`, true],
                     [`${program.peakDbfs.toFixed(1)} dBFS`, true], [program.state, false]];
      for (const [value, number] of cells) {
        row.append(element('td', number ? { className: 'number' } : {}, String(value)));
      }
      table.append(row);
    });
    boxes.push(scrollBox(`Tape report: ${recording.input}`, 'table-box', table));
  }
  return boxes;
}

function position(seconds) {
  const tenths = Math.floor(seconds * 10);
  const minutes = Math.floor(tenths / 600);
  const rest = (tenths % 600) / 10;
  return `${minutes}:${rest.toFixed(1).padStart(4, '0')}`;
}

// The names of a run's inputs, for its heading.
function inputNames(run) {
  return run.inputs.length <= 3 ? run.inputs.join(', ') :
                                  `${run.inputs.slice(0, 2).join(', ')} and ` +
                                      `${run.inputs.length - 2} more`;
}

function makeRunView(run) {
  const body = element('article', { className: 'run running' });
  const summary = element('p', { className: 'summary' }, 'Working…');
  const content = element('div', { className: 'content' });
  const log = element('pre', { className: 'log' });
  const command = element('code', { className: 'command' }, shownCommand(run.args, null, null));
  const exit = element('p', { className: 'exit' });
  const details = element('details', { className: 'details' }, element('summary', {}, 'Details'),
                          element('p', {}, 'Command line: ', command),
                          element('p', {}, 'Messages:'), log, exit);
  body.append(element('h3', {}, inputNames(run)), summary, content, details);
  $('runs').append(body);
  const view = { run, body, summary, content, log, command, exit, console: null, text: '' };
  view.console = new ConsoleText((text) => {
    view.text = text;
    log.textContent = text;
  }, showProgress);
  return view;
}

// The program's own words for what went wrong: its error lines, else its last line.
function failureMessage(text) {
  const lines = text.split('\n').map((line) => line.trim()).filter((line) => line !== '');
  const errors = lines.filter((line) => /^Error\b/.test(line));
  return (errors.length > 0 ? errors : lines.slice(-1)).join(' ');
}

// The plain summary of a run: the programs a recording held, else the files made; a failure
// with the program's message.
function runSummary(exitCode, made, report, failure, text) {
  if (failure !== undefined) {
    return `The converter stopped: ${failure}`;
  }
  let said;
  if (report !== null) {
    const total = report.total;
    said = `${plural(total.programs, 'program')} found, ${total.good} good`;
    if (total.repaired > 0) {
      said += `, ${total.repaired} repaired`;
    }
    if (total.withErrors > 0) {
      said += `, ${total.withErrors} with errors`;
    }
  } else {
    said = made.length > 0 ? `${plural(made.length, 'file')} made` : 'Nothing made';
  }
  // A recording with damaged programs ends with exit code 1 too, which its totals tell; an
  // error is said in the program's words.
  if (exitCode !== 0 && (report === null || /^Error\b/m.test(text))) {
    const message = failureMessage(text);
    said = report === null && made.length === 0 ? `Failed: ${message}` :
                                                  `${said}. Failed: ${message}`;
  }
  return said;
}

function outputList(files) {
  const list = element('ul', { className: 'outputs' });
  for (const file of files) {
    const item = element('li', {}, downloadLink(file.name, file.bytes, typeOf(file.name)),
                         element('span', { className: 'size' }, ` ${file.bytes.length} bytes`));
    if (/\.wav$/i.test(file.name)) {
      item.append(element('audio', { controls: '', src: item.firstChild.href,
                                     'aria-label': `Play ${file.name}` }));
    }
    list.append(item);
    job.outputs.set(file.name, file.bytes);
  }
  return list;
}

function showRunEnd(view, message) {
  const { exitCode, made, failure } = message;
  const report = parsedReport(message.report);
  if (failure !== undefined) {
    view.log.textContent += `The converter stopped: ${failure}\n`;
  }
  view.body.classList.remove('running');
  view.body.classList.add(exitCode === 0 ? 'succeeded' : 'failed');
  view.body.dataset.exitCode = exitCode === null ? 'none' : String(exitCode);
  view.exit.textContent = `Exit code: ${exitCode ?? 'none'}`;
  view.summary.textContent = runSummary(exitCode, made, report, failure, view.text);
  const stem = report !== null ? stemOf(report.recordings[0].input) : null;
  const map = report !== null && message.map ? message.map : null;
  view.command.textContent = shownCommand(view.run.args, stem && `${stem}-report.json`,
                                          map && `${stem}-map.svg`);
  if (map !== null) {
    const shown = tapeMap(map, (input) => recordingOf(input));
    if (shown !== null) {
      view.content.append(scrollBox('Tape map', 'map-box', shown.svg), shown.signal);
    }
  }
  if (made.length > 0) {
    view.content.append(outputList(made));
  }
  if (report !== null) {
    view.content.append(...reportTables(report));
    const files = [element('span', {}, 'JSON report: ',
                           downloadLink(`${stem}-report.json`, message.report, 'application/json'))];
    if (map !== null) {
      files.push(' · ', element('span', {}, 'tape map: ',
                                downloadLink(`${stem}-map.svg`, map, 'image/svg+xml')));
    }
    view.content.append(element('p', { className: 'report-files' }, ...files));
  }
}

// A run ended by Stop: what it had saved is offered, and said.
function showRunStopped(view, saved) {
  view.body.classList.remove('running');
  view.body.classList.add('stopped');
  view.body.dataset.exitCode = 'stopped';
  view.exit.textContent = 'Stopped: no exit code';
  const files = [...saved].map(([name, bytes]) => ({ name, bytes }));
  view.summary.textContent = files.length > 0 ?
      `Stopped. Saved before the stop: ${files.map((file) => file.name).join(', ')}` :
      'Stopped before it saved a file.';
  if (files.length > 0) {
    view.content.append(outputList(files));
  }
}

// The input a map's recording was read from, as the converter got it.
function recordingOf(input) {
  return shownFiles.find((file) => file.name === input) || null;
}
let shownFiles = [];  // the files of the results shown

function showProgress(line, percent) {
  $('progress-text').textContent = line;
  if (percent !== null) {
    $('progress').value = percent;
  }
}

// ---- The worker --------------------------------------------------------------------------

function startWorker() {
  worker = new Worker('worker.js');
  if (buildReadsAnyWav === null) {
    buildReadsAnyWav = new Promise((resolve) => { buildKnown = resolve; });
  }
  worker.onmessage = (event) => {
    const message = event.data;
    if (message.type === 'build') {
      buildKnown(message.readsAnyWav);
      return;
    }
    if (message.type === 'about') {
      about = message;
      $('version').textContent = message.version.replace(/^Kasseta\s*/, '');
      document.body.dataset.about = 'known';
      if (waiting !== null) {
        const files = waiting;
        waiting = null;
        convert(files);
      }
      return;
    }
    if (job === null) {
      return;
    }
    if (message.type === 'start') {
      job.current = message.index;
      job.saved.set(message.index, new Map());
      job.views[message.index] = makeRunView(job.runs[message.index]);
      $('progress').value = 0;
      $('progress-text').textContent =
          `Run ${message.index + 1} of ${job.runs.length}`;
    } else if (message.type === 'text') {
      job.views[message.index].console.add(message.stream, message.bytes);
    } else if (message.type === 'saved') {
      job.saved.get(message.index).set(message.name, message.bytes);
    } else if (message.type === 'end') {
      job.current = null;
      showRunEnd(job.views[message.index], message);
    } else if (message.type === 'finished') {
      finishJob('Done.');
    }
  };
  worker.onerror = (event) => {
    // A worker that cannot even start (its script missing) is not started again and again:
    // only one that failed during a conversion is replaced.
    const running = job !== null;
    buildKnown(false);
    finishJob(`The converter could not run: ${event.message}`);
    if (running) {
      worker.terminate();
      startWorker();
    }
  };
  if (about === null) {
    worker.postMessage({ type: 'about' });
  }
}

function finishJob(text, stopped = false) {
  if (job !== null) {
    if (stopped && job.current !== null) {
      showRunStopped(job.views[job.current], job.saved.get(job.current));
    }
    if (job.outputs.size > 0) {
      const files = [...job.outputs].map(([name, bytes]) => ({ name, bytes }));
      const url = URL.createObjectURL(makeZip(files));
      links.push(url);
      $('download-all').href = url;
      $('all').hidden = false;
    }
    announce(job, text, stopped);
  }
  job = null;
  $('progress').hidden = true;
  $('progress-text').textContent = text;
  $('cancel').disabled = true;
  $('convert').disabled = chosen.length === 0;
  document.body.dataset.state = 'idle';
}

// The summary of the whole conversion, read out by screen readers, and the results in view.
function announce(finished, text, stopped) {
  const views = finished.views.filter((view) => view !== undefined);
  const parts = views.map((view) => `${inputNames(view.run)}: ${view.summary.textContent}`);
  let said = parts.join('. ');
  if (stopped) {
    const left = finished.runs.length - views.length;
    said = `Stopped. ${said}${left > 0 ? `. ${plural(left, 'run')} not started` : ''}`;
  } else if (!text.startsWith('Done')) {
    said = `${text} ${said}`;
  }
  $('summary').textContent = said.endsWith('.') ? said : `${said}.`;
  bringIntoView();
}

function bringIntoView() {
  const calm = window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  $('results').scrollIntoView({ behavior: calm ? 'auto' : 'smooth', block: 'start' });
}

function convert(files) {
  if (job !== null || files.length === 0) {
    return;
  }
  if (about === null) {
    // The runs are planned once the program has said what it is (its version).
    waiting = files;
    return;
  }
  for (const url of links.splice(0)) {
    URL.revokeObjectURL(url);
  }
  $('runs').replaceChildren();
  $('all').hidden = true;
  $('summary').textContent = '';
  $('results').hidden = false;
  const make = document.querySelector('input[name=make]:checked').value;
  const options = {
    filter: $('filter').value,
    level: $('level').checked,
    recovery: $('recovery').checked,
    autostart: $('autostart').value,
    fast: $('fast').checked,
  };
  const apart = keptApart(files);
  const runs = planRuns(apart, make, options);
  job = { runs, files: apart, views: [], outputs: new Map(), saved: new Map(), current: null };
  shownFiles = apart;
  document.body.dataset.state = 'busy';
  $('convert').disabled = true;
  $('cancel').disabled = false;
  $('progress').hidden = false;
  $('progress').value = 0;
  bringIntoView();
  worker.postMessage({ type: 'convert', runs, files: apart });
}

// ---- Files in ----------------------------------------------------------------------------

async function takeFiles(fileList) {
  const files = await Promise.all([...fileList].map(async (file) => ({
    name: file.name,
    bytes: new Uint8Array(await file.arrayBuffer()),
  })));
  // Recordings the build cannot read are decoded by the browser (audio.js).
  const taken = await KassetaAudio.forConverterAll(files, await buildReadsAnyWav);
  chosen = taken.files;
  $('notes').replaceChildren(
      ...taken.notes.map((note) => element('li', {}, note)),
      ...taken.refused.map((refusal) => element('li', { className: 'refused' }, refusal)));
  if (chosen.length === 0) {
    $('progress-text').textContent = 'No file to convert.';
  }
  if (chosen.length === 0 || taken.notes.length + taken.refused.length > 0) {
    $('results').hidden = false;
  }
  $('convert').disabled = chosen.length === 0 || job !== null;
  convert(chosen);
}

$('files').addEventListener('change', () => takeFiles($('files').files));
$('convert').addEventListener('click', () => convert(chosen));
$('cancel').addEventListener('click', () => {
  worker.terminate();
  startWorker();
  finishJob('Stopped.', true);
});

const drop = $('drop');
for (const type of ['dragenter', 'dragover']) {
  document.addEventListener(type, (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
}
document.addEventListener('dragleave', () => drop.classList.remove('over'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  if (event.dataTransfer.files.length > 0) {
    takeFiles(event.dataTransfer.files);
  }
});

// ---- Recording ---------------------------------------------------------------------------

let recording = null;

// The recorded samples at 44100 Hz, the rate the converter reads: a browser that could not
// record at that rate has its own resampler bring them to it.
async function at44100(samples, rate) {
  if (rate === 44100 || samples.length === 0) {
    return samples;
  }
  const length = Math.round(samples.length * 44100 / rate);
  const offline = new OfflineAudioContext(1, length, 44100);
  const buffer = offline.createBuffer(1, samples.length, rate);
  buffer.copyToChannel(samples, 0);
  const source = offline.createBufferSource();
  source.buffer = buffer;
  source.connect(offline.destination);
  source.start();
  return (await offline.startRendering()).getChannelData(0);
}

async function startRecording() {
  if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
    $('level-text').textContent = 'This browser gives the page no microphone.';
    return;
  }
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    });
  } catch (error) {
    $('level-text').textContent = `No recording: ${error.message}`;
    return;
  }
  let context = new AudioContext({ sampleRate: 44100 });
  let source;
  try {
    source = context.createMediaStreamSource(stream);
  } catch (error) {
    // Some browsers record only at the device's own rate.
    context.close();
    context = new AudioContext();
    source = context.createMediaStreamSource(stream);
  }
  const processor = context.createScriptProcessor(4096, 1, 1);
  const blocks = [];
  processor.onaudioprocess = (event) => {
    const block = Float32Array.from(event.inputBuffer.getChannelData(0));
    let peak = 0;
    for (let i = 0; i < block.length; i++) {
      peak = Math.max(peak, Math.abs(block[i]));
    }
    blocks.push(block);
    const dbfs = peak > 0 ? 20 * Math.log10(peak) : -120;
    $('level-meter').value = Math.max(-60, dbfs);
    $('level-text').textContent = `${dbfs.toFixed(1)} dBFS, ` +
        `${Math.floor(blocks.length * block.length / context.sampleRate)} s`;
  };
  source.connect(processor);
  processor.connect(context.destination);
  recording = { stream, context, processor, blocks };
  $('record').disabled = true;
  $('stopRecording').disabled = false;
}

async function stopRecording() {
  if (recording === null) {
    return;
  }
  const { stream, context, processor, blocks } = recording;
  recording = null;
  processor.disconnect();
  stream.getTracks().forEach((track) => track.stop());
  context.close();
  $('record').disabled = false;
  $('stopRecording').disabled = true;
  const recorded = new Float32Array(blocks.reduce((sum, block) => sum + block.length, 0));
  let at = 0;
  for (const block of blocks) {
    recorded.set(block, at);
    at += block.length;
  }
  const floats = await at44100(recorded, context.sampleRate);
  const samples = KassetaAudio.sixteenBits(floats);
  const stamp = new Date().toISOString().replace(/[-:]/g, '').replace('T', '-').substring(0, 15);
  chosen = [{ name: `recording-${stamp}.wav`, bytes: KassetaAudio.wavFile(samples, 44100) }];
  convert(chosen);
  // The recording itself stays at hand, to be decoded again with other settings or kept.
  const url = URL.createObjectURL(new Blob([chosen[0].bytes], { type: 'audio/wav' }));
  $('recorded').replaceChildren('Recorded: ',
                                element('a', { href: url, download: chosen[0].name },
                                        chosen[0].name));
}

$('record').addEventListener('click', startRecording);
$('stopRecording').addEventListener('click', stopRecording);

startWorker();
document.body.dataset.state = 'idle';
