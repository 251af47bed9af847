// Recordings for the converter: a WAV file the build reads goes to it as it is; any other
// recording the browser can decode (WAV of another rate or depth, FLAC, Ogg, MP3, ...) is
// decoded by the browser and handed over as a 16-bit mono WAV file at 44100 Hz.
'use strict';

const KassetaAudio = (() => {
  const rate = 44100;

  // The converter's own kinds of input other than recordings, by extension: passed untouched
  // whatever their bytes look like (a BIN file may well start like an MP3 frame).
  const programExtensions = ['cas', 'bas', 'kzt', 'bin', 'hex', 'rom'];
  // The names the converter reads as recordings (its WAV reader goes by the bytes, so a decoded
  // WAV file keeps such a name).
  const recordingExtensions = ['wav', 'flac', 'aif', 'aiff', 'ogg', 'opus', 'mp3'];
  // Further names of recordings a browser may decode.
  const otherAudioExtensions = ['oga', 'wave', 'm4a', 'aac', 'mp4', 'webm', 'weba', 'caf'];

  function extensionOf(name) {
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.substring(dot + 1).toLowerCase() : '';
  }

  function text(bytes, at, length) {
    return String.fromCharCode(...bytes.subarray(at, at + length));
  }

  // True for bytes that begin as a recording does: RIFF WAVE, RF64, FLAC, Ogg, an MP3 with its
  // ID3 tag, AIFF, an MP4 or a WebM file.
  function looksLikeAudio(bytes) {
    const head = text(bytes, 0, 12);
    return /^(RIFF|RF64|BW64)....WAVE/s.test(head) || /^(fLaC|OggS|ID3)/.test(head) ||
           /^FORM....AIF[FC]/s.test(head) || head.substring(4, 8) === 'ftyp' ||
           head.startsWith('\x1a\x45\xdf\xa3');
  }

  function isRiffWave(bytes) {
    return bytes.length >= 12 && text(bytes, 0, 4) === 'RIFF' && text(bytes, 8, 4) === 'WAVE';
  }

  // True for the recordings the page's libsndfile reads (it has no FLAC, Ogg or MP3 codecs):
  // WAV of any rate and depth, RF64 and AIFF.
  function libsndfileReads(bytes) {
    const head = text(bytes, 0, 12);
    return /^(RIFF|RF64)....WAVE/s.test(head) || /^FORM....AIF[FC]/s.test(head);
  }

  // True for a WAV file the converter's WAV reader takes: PCM at 44100 Hz, mono or stereo, of
  // 1, 8 or 16 bits, its format chunk before its data.
  function wavReaderTakes(bytes) {
    if (!isRiffWave(bytes)) {
      return false;
    }
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    let at = 12;
    let format = null;
    while (at + 8 <= bytes.length) {
      const id = text(bytes, at, 4);
      const size = view.getUint32(at + 4, true);
      if (id === 'fmt ' && at + 24 <= bytes.length) {
        format = {
          tag: view.getUint16(at + 8, true),
          channels: view.getUint16(at + 10, true),
          rate: view.getUint32(at + 12, true),
          bits: view.getUint16(at + 22, true),
        };
      } else if (id === 'data') {
        return format !== null && format.tag === 1 && format.rate === rate &&
               (format.channels === 1 || format.channels === 2) &&
               [1, 8, 16].includes(format.bits);
      }
      at += 8 + size + (size & 1);
    }
    return false;
  }

  // The names of the recordings this browser decodes, as a sentence lists them.
  function formatsRead() {
    const audio = new Audio();
    const formats = [['WAV', 'audio/wav'], ['FLAC', 'audio/flac'], ['Ogg', 'audio/ogg'],
                     ['MP3', 'audio/mpeg'], ['AAC', 'audio/mp4; codecs="mp4a.40.2"']]
                        .filter(([, type]) => audio.canPlayType(type) !== '')
                        .map(([name]) => name);
    if (formats.length <= 1) {
      return formats.join('');
    }
    return `${formats.slice(0, -1).join(', ')} and ${formats[formats.length - 1]}`;
  }

  // The recording decoded by the browser, at 44100 Hz, its channels averaged to one.
  async function decode(bytes, name = 'the file') {
    const context = new OfflineAudioContext(1, 1, rate);
    let buffer;
    try {
      // decodeAudioData takes the buffer over: it is given a copy.
      buffer = await context.decodeAudioData(bytes.slice().buffer);
    } catch (error) {
      throw new Error(`This browser cannot decode ${name}: it reads ${formatsRead()} recordings.`);
    }
    const mono = new Float32Array(buffer.length);
    for (let channel = 0; channel < buffer.numberOfChannels; channel++) {
      const samples = buffer.getChannelData(channel);
      for (let i = 0; i < mono.length; i++) {
        mono[i] += samples[i];
      }
    }
    if (buffer.numberOfChannels > 1) {
      for (let i = 0; i < mono.length; i++) {
        mono[i] /= buffer.numberOfChannels;
      }
    }
    return mono;
  }

  // Samples from -1 to 1 as signed 16-bit ones.
  function sixteenBits(floats) {
    const samples = new Int16Array(floats.length);
    for (let i = 0; i < floats.length; i++) {
      samples[i] = Math.round(Math.max(-1, Math.min(1, floats[i])) * 32767);
    }
    return samples;
  }

  // A WAV file of 16-bit mono samples at the given rate.
  function wavFile(samples, sampleRate) {
    const data = samples.length * 2;
    const view = new DataView(new ArrayBuffer(44 + data));
    const put = (at, value) => [...value].forEach((c, i) => view.setUint8(at + i, c.charCodeAt(0)));
    put(0, 'RIFF');
    view.setUint32(4, 36 + data, true);
    put(8, 'WAVE');
    put(12, 'fmt ');
    view.setUint32(16, 16, true);
    view.setUint16(20, 1, true);
    view.setUint16(22, 1, true);
    view.setUint32(24, sampleRate, true);
    view.setUint32(28, sampleRate * 2, true);
    view.setUint16(32, 2, true);
    view.setUint16(34, 16, true);
    put(36, 'data');
    view.setUint32(40, data, true);
    for (let i = 0; i < samples.length; i++) {
      view.setInt16(44 + i * 2, samples[i], true);
    }
    return new Uint8Array(view.buffer);
  }

  // The name the converter sees for a decoded recording. One it reads as a recording stays as
  // it is ("tape.flac"): the messages, the tape report and the names of the outputs are then
  // those the program gives for the user's own file. Any other gets ".wav" behind it
  // ("voice.m4a.wav"), so that the user still sees their file in it and it meets no
  // "voice.wav" of their own; a name another input has gets a number ("voice.m4a-2.wav").
  function converterName(name, taken) {
    if (recordingExtensions.includes(extensionOf(name))) {
      return name;
    }
    let candidate = `${name}.wav`;
    for (let n = 2; taken.has(candidate.toLowerCase()); n++) {
      candidate = `${name}-${n}.wav`;
    }
    return candidate;
  }

  // What the converter gets for the file { name, bytes }: { name, bytes, note }, the note a
  // line for the page when the browser decoded it (else ''). `taken` holds the other inputs'
  // names in lower case. Rejects when the browser cannot decode a recording.
  async function forConverter(file, buildReadsAnyWav, taken = new Set()) {
    const extension = extensionOf(file.name);
    const audio = recordingExtensions.includes(extension) ||
                  otherAudioExtensions.includes(extension) ||
                  (!programExtensions.includes(extension) && looksLikeAudio(file.bytes));
    if (!audio) {
      return { name: file.name, bytes: file.bytes, note: '' };
    }
    const readable = buildReadsAnyWav ? libsndfileReads(file.bytes) : wavReaderTakes(file.bytes);
    if (readable && recordingExtensions.includes(extension)) {
      return { name: file.name, bytes: file.bytes, note: '' };
    }
    const name = converterName(file.name, taken);
    if (readable) {
      return { name, bytes: file.bytes, note: `${file.name}: read as ${name}.` };
    }
    const samples = sixteenBits(await decode(file.bytes, file.name));
    const as = name === file.name ? '' : `, as ${name}`;
    return {
      name,
      bytes: wavFile(samples, rate),
      note: `${file.name}: decoded by this browser to 16-bit mono at 44100 Hz${as}.`,
    };
  }

  // The files for the converter, in their order, and the notes and refusals for the page:
  // { files, notes: [text], refused: [text] }.
  async function forConverterAll(files, buildReadsAnyWav) {
    const taken = new Set(files.map((file) => file.name.toLowerCase()));
    const results = await Promise.allSettled(
        files.map((file) => forConverter(file, buildReadsAnyWav, taken)));
    const out = { files: [], notes: [], refused: [] };
    for (const result of results) {
      if (result.status === 'rejected') {
        out.refused.push(result.reason.message);
      } else {
        out.files.push({ name: result.value.name, bytes: result.value.bytes });
        if (result.value.note !== '') {
          out.notes.push(result.value.note);
        }
      }
    }
    return out;
  }

  return { decode, forConverter, forConverterAll, formatsRead, sixteenBits, wavFile };
})();
