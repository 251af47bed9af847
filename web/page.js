// The page: gathers the files and the choices, has the worker run the converter, and shows
// what each run said and made.
'use strict';

const $ = (id) => document.getElementById(id);
let worker = null;
let job = null;  // the conversion under way: { runs, views, outputs }
let chosen = [];  // the files to convert: [{ name, bytes }]
let buildReadsAnyWav = null;  // a promise: whether the converter reads any WAV (has libsndfile)
let buildKnown = null;
const links = [];  // object URLs of the results shown, freed when new results come

// ---- The command lines -------------------------------------------------------------------

function stemOf(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.substring(0, dot) : name;
}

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
  args.push('--report', '/reports/report.json');
  return args;
}

// The runs of the program for the files and choices: one run for each file, except a WAV or
// KZT container made of several files, which takes them all through an input list (-l).
function planRuns(files, make, options) {
  const args = optionArguments(options);
  const names = files.map((file) => file.name);
  if ((make === 'wav' || make === 'kzt') && names.length > 1) {
    const list = new TextEncoder().encode(names.join('\n') + '\n');
    return [{
      args: [...args, '-l', '/lists/inputs.txt', '--', `${stemOf(names[0])}.${make}`],
      inputs: names,
      extra: [{ path: '/lists/inputs.txt', bytes: list }],
    }];
  }
  return names.map((name) => {
    switch (make) {
      case 'cas':
      case 'bas':
        return { args: [...args, '--', name, `*.${make}`], inputs: [name] };
      case 'wav':
      case 'kzt':
        return { args: [...args, '--', name, `${stemOf(name)}.${make}`], inputs: [name] };
      default:
        return { args: [...args, '--', name], inputs: [name] };
    }
  });
}

function shownCommand(args) {
  return 'kasseta ' + args.map((a) => (/^[\w.,/*()+-]+$/.test(a) ? a : `'${a}'`)).join(' ');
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

function showReport(view, json) {
  let report;
  try {
    report = JSON.parse(new TextDecoder().decode(json));
  } catch (e) {
    return;
  }
  if (!report.recordings || report.recordings.length === 0) {
    return;
  }
  for (const recording of report.recordings) {
    const table = element('table', { className: 'report' });
    table.append(element('caption', {}, `Tape report: ${recording.input} (programs found: ` +
                         `${recording.found}, good: ${recording.good}, with errors: ` +
                         `${recording.withErrors})`));
    const head = element('tr');
    for (const title of ['#', 'start', 'end', 'name', 'length', 'file', 'speed', 'peak',
                         'state']) {
      head.append(element('th', {}, title));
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
    view.body.append(table);
  }
  const name = `${stemOf(report.recordings[0].input)}-report.json`;
  view.body.append(element('p', {}, 'JSON report: ', downloadLink(name, json, 'application/json')));
}

function position(seconds) {
  const tenths = Math.floor(seconds * 10);
  const minutes = Math.floor(tenths / 600);
  const rest = (tenths % 600) / 10;
  return `${minutes}:${rest.toFixed(1).padStart(4, '0')}`;
}

function makeRunView(run) {
  const body = element('div', { className: 'run' });
  const log = element('pre', { className: 'log' });
  body.append(element('h2', {}, shownCommand(run.args)), log);
  $('runs').append(body);
  const view = { body, log, console: null };
  view.console = new ConsoleText((text) => { log.textContent = text; }, showProgress);
  return view;
}

function showRunEnd(view, message) {
  const { exitCode, made, report, failure } = message;
  if (failure !== undefined) {
    view.log.textContent += `The converter stopped: ${failure}\n`;
  }
  view.body.classList.add(exitCode === 0 ? 'succeeded' : 'failed');
  view.body.dataset.exitCode = exitCode === null ? 'none' : String(exitCode);
  view.body.append(element('p', { className: 'exit' }, `Exit code: ${exitCode ?? 'none'}`));
  if (made.length > 0) {
    const list = element('ul', { className: 'outputs' });
    for (const file of made) {
      const item = element('li', {}, downloadLink(file.name, file.bytes, typeOf(file.name)),
                           ` (${file.bytes.length} bytes)`);
      if (/\.wav$/i.test(file.name)) {
        item.append(element('audio', { controls: '', src: item.firstChild.href }));
      }
      list.append(item);
      job.outputs.set(file.name, file.bytes);
    }
    view.body.append(list);
  }
  if (report !== null) {
    showReport(view, report);
  }
}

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
    if (job === null) {
      return;
    }
    if (message.type === 'start') {
      job.views[message.index] = makeRunView(job.runs[message.index]);
      $('progress').value = 0;
      $('progress-text').textContent =
          `Run ${message.index + 1} of ${job.runs.length}`;
    } else if (message.type === 'text') {
      job.views[message.index].console.add(message.stream, message.bytes);
    } else if (message.type === 'end') {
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
}

function finishJob(text) {
  if (job !== null && job.outputs.size > 0) {
    const files = [...job.outputs].map(([name, bytes]) => ({ name, bytes }));
    const url = URL.createObjectURL(makeZip(files));
    links.push(url);
    $('download-all').href = url;
    $('all').hidden = false;
  }
  job = null;
  $('progress').hidden = true;
  $('progress-text').textContent = text;
  $('cancel').disabled = true;
  $('convert').disabled = chosen.length === 0;
  document.body.dataset.state = 'idle';
}

function convert(files) {
  if (job !== null || files.length === 0) {
    return;
  }
  for (const url of links.splice(0)) {
    URL.revokeObjectURL(url);
  }
  $('runs').replaceChildren();
  $('all').hidden = true;
  const make = document.querySelector('input[name=make]:checked').value;
  const options = {
    filter: $('filter').value,
    level: $('level').checked,
    recovery: $('recovery').checked,
    autostart: $('autostart').value,
    fast: $('fast').checked,
  };
  const runs = planRuns(files, make, options);
  job = { runs, views: [], outputs: new Map() };
  document.body.dataset.state = 'busy';
  $('convert').disabled = true;
  $('cancel').disabled = false;
  $('progress').hidden = false;
  $('progress').value = 0;
  worker.postMessage({ type: 'convert', runs, files });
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
  $('convert').disabled = chosen.length === 0 || job !== null;
  convert(chosen);
}

$('files').addEventListener('change', () => takeFiles($('files').files));
$('convert').addEventListener('click', () => convert(chosen));
$('cancel').addEventListener('click', () => {
  worker.terminate();
  startWorker();
  finishJob('Stopped.');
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
