// The page's worker: runs the converter (kasseta.js and kasseta.wasm) on the page's files, away
// from the page, so that long work never freezes it. Every run gets a fresh module, as every
// command gets a fresh process: the folder's files are put into its memory, the command line is
// run, and the files it made are handed back. The compiled code is kept from run to run.
'use strict';

importScripts('kasseta.js');

const folder = '/tapes';
let compiled = null;

async function compiledCode() {
  if (compiled === null) {
    const response = await fetch('kasseta.wasm');
    if (!response.ok) {
      throw new Error(`kasseta.wasm: ${response.status} ${response.statusText}`);
    }
    compiled = await WebAssembly.compile(await response.arrayBuffer());
  }
  return compiled;
}

async function freshModule(onText, onFileCompleted = null) {
  const code = await compiledCode();
  const encoder = new TextEncoder();
  return createKasseta({
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(code, imports).then((instance) => done(instance, code));
      return {};
    },
    onConsoleText: onText,
    onFileCompleted,
    print: (text) => onText(1, encoder.encode(text + '\n')),
    printErr: (text) => onText(2, encoder.encode(text + '\n')),
  });
}

function makeFolder(FS, path) {
  let made = '';
  for (const part of path.split('/').filter((p) => p !== '')) {
    made += '/' + part;
    try {
      FS.mkdir(made);
    } catch (e) {
      // there already
    }
  }
}

// Runs the command line `args` in `module`; returns the exit code.
function runArguments(module, args) {
  const encoder = new TextEncoder();
  const encoded = args.map((arg) => encoder.encode(arg));
  const length = encoded.reduce((sum, bytes) => sum + bytes.length + 1, 0);
  const pointer = module._malloc(length);
  let at = pointer;
  for (const bytes of encoded) {
    module.HEAPU8.set(bytes, at);
    module.HEAPU8[at + bytes.length] = 0;
    at += bytes.length + 1;
  }
  const exitCode = module._kasseta_run(pointer, length);
  module._free(pointer);
  return exitCode;
}

// What the program says of itself: its name and version as `--version` gives them.
async function about() {
  const decoder = new TextDecoder();
  const text = { 1: '', 2: '' };
  const collect = (stream, bytes) => { text[stream === 2 ? 2 : 1] += decoder.decode(bytes); };
  runArguments(await freshModule(collect), ['--version']);
  return { version: text[1].trim() };
}

// One command line: files { name: Uint8Array } are the folder before it, of which the run reads
// `inputs`; extra [{ path, bytes }] are its list files. The other files are there as empty
// stand-ins, for the names of the outputs to step aside from them as they would in a folder,
// without a copy of every recording in each run's memory. Posts the console text as it comes,
// and each file of the folder as soon as the run has completed it, so that it outlives a stop
// (the page ends the worker); only a whole file is ever told.
async function runOne(index, args, files, inputs, extra) {
  const post = (stream, bytes) => postMessage({ type: 'text', index, stream, bytes });
  let FS = null;
  const completed = (path) => {
    const full = path.startsWith('/') ? path : `${FS.cwd()}/${path}`;
    const name = full.substring(folder.length + 1);
    if (full.startsWith(`${folder}/`) && !name.includes('/')) {
      const bytes = FS.readFile(full);
      postMessage({ type: 'saved', index, name, bytes }, [bytes.buffer]);
    }
  };
  const module = await freshModule(post, completed);
  FS = module.FS;
  makeFolder(FS, folder);
  makeFolder(FS, '/reports');
  const written = {};
  for (const [name, bytes] of Object.entries(files)) {
    written[name] = inputs.includes(name) ? bytes : new Uint8Array(0);
    FS.writeFile(`${folder}/${name}`, written[name]);
  }
  for (const file of extra) {
    makeFolder(FS, file.path.substring(0, file.path.lastIndexOf('/')));
    FS.writeFile(file.path, file.bytes);
  }
  FS.chdir(folder);

  const exitCode = runArguments(module, args);

  // The files the run made, in the order of their names; a container it added to counts too.
  const made = [];
  for (const name of FS.readdir(folder).sort()) {
    if (name === '.' || name === '..' || !FS.isFile(FS.stat(`${folder}/${name}`).mode)) {
      continue;
    }
    const bytes = FS.readFile(`${folder}/${name}`);
    const before = written[name];
    if (before === undefined || before.length !== bytes.length ||
        before.some((b, i) => b !== bytes[i])) {
      made.push({ name, bytes });
    }
  }
  const readReport = (path) => {
    try {
      return FS.readFile(path);
    } catch (e) {
      return null;  // not written: no recording in this run
    }
  };
  return { exitCode, made, report: readReport('/reports/report.json'),
           map: readReport('/reports/map.svg') };
}

// The page learns first whether the converter reads any WAV file (it was built with libsndfile)
// or only those its WAV reader takes: it decodes the other recordings itself.
freshModule(() => {})
    .then((module) => postMessage({ type: 'build',
                                    readsAnyWav: module._kasseta_reads_any_wav() === 1 }))
    .catch(() => postMessage({ type: 'build', readsAnyWav: false }));

// { type: 'about' }: the program's version and abilities.
// { type: 'convert', runs: [{ args, inputs, extra }], files: [{ name, bytes }] }: the runs one
// after the other in one folder, each seeing the files of the runs before it, as in a terminal.
onmessage = async (event) => {
  const job = event.data;
  if (job.type === 'about') {
    postMessage({ type: 'about', ...(await about()) });
    return;
  }
  if (job.type !== 'convert') {
    return;
  }
  const files = {};
  for (const file of job.files) {
    files[file.name] = file.bytes;
  }
  for (let index = 0; index < job.runs.length; index++) {
    const run = job.runs[index];
    postMessage({ type: 'start', index });
    try {
      const result = await runOne(index, run.args, files, run.inputs, run.extra || []);
      for (const file of result.made) {
        files[file.name] = file.bytes;
      }
      postMessage({ type: 'end', index, ...result });
    } catch (error) {
      // The module stopped (out of memory, a fault): this run failed, the next starts afresh.
      postMessage({ type: 'end', index, exitCode: null, made: [], report: null, map: null,
                    failure: String(error && error.message ? error.message : error) });
    }
  }
  postMessage({ type: 'finished' });
};
