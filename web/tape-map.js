// The tape map on the page: the SVG the program draws (--map) shown inline, its damaged sectors
// made buttons that show the signal around them and play it.
'use strict';

const svgNamespace = 'http://www.w3.org/2000/svg';
let mapsShown = 0;

// The CSS of the map's own <style>, made to reach nothing outside the map: inline, a style
// sheet would style the whole page (the report table's rows are "good" and "damaged" too).
function scopedStyle(text, scope, renamed) {
  const sheet = new CSSStyleSheet();
  try {
    sheet.replaceSync(renameReferences(text, renamed));
  } catch (e) {
    return '';
  }
  const scoped = (rule) => {
    if (rule instanceof CSSStyleRule) {
      const selectors = rule.selectorText.split(',').map((selector) => {
        const trimmed = selector.trim();
        return /^(svg|:root)(?![\w-])/.test(trimmed) ?
            trimmed.replace(/^(svg|:root)/, `svg.${scope}`) :
            `svg.${scope} ${trimmed}`;
      });
      return `${selectors.join(', ')} { ${rule.style.cssText} }`;
    }
    if (rule instanceof CSSMediaRule) {
      return `@media ${rule.conditionText} { ${[...rule.cssRules].map(scoped).join('\n')} }`;
    }
    return '';  // no imports, fonts or the like from a drawing
  };
  return [...sheet.cssRules].map(scoped).join('\n');
}

// `url(#id)` and `#id` references made to the map's own, renamed ids.
function renameReferences(text, renamed) {
  return text.replace(/url\(\s*['"]?#([^'")\s]+)['"]?\s*\)/g,
                      (whole, id) => (renamed.has(id) ? `url(#${renamed.get(id)})` : whole));
}

// The map's document, parsed as SVG and made safe to show: nothing that runs, nothing that
// links out, ids of its own. Null when it is no SVG.
function importedMap(bytes) {
  const text = new TextDecoder().decode(bytes);
  const parsed = new DOMParser().parseFromString(text, 'image/svg+xml');
  const root = parsed.documentElement;
  if (root.namespaceURI !== svgNamespace || root.localName !== 'svg' ||
      parsed.getElementsByTagNameNS('*', 'parsererror').length > 0) {
    return null;
  }
  for (const node of [...root.querySelectorAll('script, foreignObject, iframe, a')]) {
    node.remove();
  }
  const scope = `tape-map-${++mapsShown}`;
  const renamed = new Map();
  for (const node of root.querySelectorAll('[id]')) {
    renamed.set(node.id, `${scope}-${node.id}`);
    node.id = renamed.get(node.id);
  }
  for (const node of [root, ...root.querySelectorAll('*')]) {
    for (const attribute of [...node.attributes]) {
      const name = attribute.name.toLowerCase();
      if (name.startsWith('on') || name === 'style' && /url\(\s*['"]?[^#'"\s]/.test(attribute.value)) {
        node.removeAttribute(attribute.name);
      } else if (name === 'href' || name === 'xlink:href') {
        const id = attribute.value.startsWith('#') ? attribute.value.substring(1) : null;
        if (id !== null && renamed.has(id)) {
          node.setAttribute(attribute.name, `#${renamed.get(id)}`);
        } else {
          node.removeAttribute(attribute.name);
        }
      } else if (attribute.value.includes('url(')) {
        node.setAttribute(attribute.name, renameReferences(attribute.value, renamed));
      }
    }
  }
  for (const style of root.querySelectorAll('style')) {
    style.textContent = scopedStyle(style.textContent, scope, renamed);
  }
  const svg = document.importNode(root, true);
  svg.classList.add('tape-map', scope);
  // A map the user works in, not a picture: its sectors are buttons.
  const title = svg.querySelector(':scope > title');
  svg.setAttribute('role', 'group');
  svg.setAttribute('aria-label', title ? title.textContent : 'Tape map');
  return svg;
}

const damagedStates = ['failed', 'missing', 'repaired'];

// The map of `bytes` and the signal view of its damaged sectors; `recordingOf(input)` gives
// the input file { name, bytes } a strip was drawn from. Null when the map is no SVG.
function tapeMap(bytes, recordingOf) {
  const svg = importedMap(bytes);
  if (svg === null) {
    return null;
  }
  const signal = signalView();
  const selector = damagedStates.map((state) => `g.program rect.${state}[data-sector]`).join(',');
  for (const rect of svg.querySelectorAll(selector)) {
    const title = rect.querySelector('title');
    rect.setAttribute('tabindex', '0');
    rect.setAttribute('role', 'button');
    rect.setAttribute('aria-label', title ? title.textContent : `sector ${rect.dataset.sector}`);
    const show = () => {
      for (const other of svg.querySelectorAll('rect[aria-pressed]')) {
        other.removeAttribute('aria-pressed');
      }
      rect.setAttribute('aria-pressed', 'true');
      signal.show(rect, recordingOf);
    };
    rect.addEventListener('click', show);
    rect.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        show();
      }
    });
  }
  return { svg, signal: signal.node };
}

// ---- The signal around a sector -------------------------------------------------------------

const recordings = new WeakMap();  // input file -> Promise of its samples at 44100 Hz, mono

// The recording's samples at 44100 Hz, mono, as the converter reads them (audio.js), decoded
// once a file.
function recordingSamples(file) {
  if (!recordings.has(file)) {
    recordings.set(file, KassetaAudio.decode(file.bytes, file.name));
  }
  return recordings.get(file);
}

// "m:ss.s", as the tape report writes times.
function mapTime(seconds) {
  const tenths = Math.floor(seconds * 10 + 1e-6);
  return `${Math.floor(tenths / 600)}:${((tenths % 600) / 10).toFixed(1).padStart(4, '0')}`;
}

let playback = null;  // { context, source } of what plays

function play(samples, rate) {
  if (playback === null) {
    playback = { context: new AudioContext(), source: null };
  }
  if (playback.source !== null) {
    playback.source.stop();
  }
  const { context } = playback;
  const buffer = context.createBuffer(1, samples.length, rate);
  buffer.copyToChannel(samples, 0);
  const source = context.createBufferSource();
  source.buffer = buffer;
  source.connect(context.destination);
  context.resume();
  source.start();
  playback.source = source;
}

const shownAround = 1;  // seconds of signal shown before and after a sector
const rate = 44100;

function signalView() {
  const caption = document.createElement('p');
  caption.className = 'signal-caption';
  const canvas = document.createElement('canvas');
  canvas.setAttribute('role', 'img');
  const again = document.createElement('button');
  again.type = 'button';
  again.textContent = 'Play again';
  const node = document.createElement('div');
  node.className = 'signal';
  node.hidden = true;
  node.append(caption, canvas, again);
  let stretch = null;
  again.addEventListener('click', () => {
    if (stretch !== null) {
      play(stretch, rate);
    }
  });

  async function show(rect, recordingOf) {
    const input = rect.closest('g.recording')?.dataset.input;
    const file = input === undefined ? null : recordingOf(input);
    const from = Number(rect.dataset.from);
    const to = Number(rect.dataset.to);
    const what = rect.getAttribute('aria-label');
    node.hidden = false;
    node.dataset.sector = rect.dataset.sector;
    node.dataset.from = rect.dataset.from;
    node.dataset.to = rect.dataset.to;
    stretch = null;
    again.disabled = true;
    if (file === null) {
      caption.textContent = `${what}. The recording ${input} is not at hand.`;
      node.dataset.state = 'no-recording';
      return;
    }
    caption.textContent = `${what}. Reading the signal…`;
    node.dataset.state = 'reading';
    let samples;
    try {
      samples = await recordingSamples(file);
    } catch (error) {
      caption.textContent = `${what}. The signal can't be shown: ${error.message || error}`;
      node.dataset.state = 'failed';
      return;
    }
    const start = Math.max(0, Math.floor((from - shownAround) * rate));
    const end = Math.min(samples.length, Math.ceil((to + shownAround) * rate));
    if (end <= start) {
      caption.textContent = `${what}. The recording ends before it.`;
      node.dataset.state = 'failed';
      return;
    }
    stretch = samples.subarray(start, end);
    draw(canvas, stretch, (from * rate - start) / stretch.length,
         (to * rate - start) / stretch.length, rect.getAttribute('class'));
    const shown = `the signal from ${mapTime(start / rate)} to ${mapTime(end / rate)}, ` +
                  `the sector shaded (${mapTime(from)} to ${mapTime(to)})`;
    caption.textContent = `${what}. Shown and played: ${shown}.`;
    canvas.setAttribute('aria-label', `${what}: ${shown}`);
    node.dataset.state = 'shown';
    again.disabled = false;
    node.scrollIntoView({ block: 'nearest' });
    try {
      play(stretch, rate);
    } catch (error) {
      caption.textContent += ` It can't be played here: ${error.message || error}`;
    }
  }
  return { node, show };
}

// The samples as a min-max trace, the sector's part (fractions of the width) shaded.
function draw(canvas, samples, shadeFrom, shadeTo, state) {
  const width = Math.max(300, canvas.parentElement.clientWidth || 600);
  const height = 160;
  const scale = window.devicePixelRatio || 1;
  canvas.width = Math.round(width * scale);
  canvas.height = Math.round(height * scale);
  canvas.style.width = `${width}px`;
  canvas.style.height = `${height}px`;
  const context = canvas.getContext('2d');
  context.setTransform(scale, 0, 0, scale, 0, 0);
  const style = getComputedStyle(canvas);
  context.fillStyle = style.getPropertyValue('--signal-background').trim() || '#fff';
  context.fillRect(0, 0, width, height);
  context.strokeStyle = style.getPropertyValue('--signal-trace').trim() || '#000';
  context.lineWidth = 1;
  context.beginPath();
  const perColumn = samples.length / width;
  for (let x = 0; x < width; x++) {
    let low = 1;
    let high = -1;
    const last = Math.min(samples.length, Math.floor((x + 1) * perColumn) + 1);
    for (let i = Math.floor(x * perColumn); i < last; i++) {
      low = Math.min(low, samples[i]);
      high = Math.max(high, samples[i]);
    }
    context.moveTo(x + 0.5, (1 - high) * height / 2);
    context.lineTo(x + 0.5, (1 - low) * height / 2 + 1);
  }
  context.stroke();
  // The sector over the trace, see-through, edged so that it shows without its colour too.
  const shades = { failed: 'rgba(213, 94, 0, 0.45)', missing: 'rgba(150, 150, 150, 0.45)',
                   repaired: 'rgba(86, 180, 233, 0.45)' };
  context.fillStyle = shades[state] || shades.failed;
  context.fillRect(shadeFrom * width, 0, (shadeTo - shadeFrom) * width, height);
  context.strokeStyle = '#d55e00';
  context.lineWidth = 2;
  context.setLineDash([4, 3]);
  context.strokeRect(shadeFrom * width, 1, (shadeTo - shadeFrom) * width, height - 2);
  context.setLineDash([]);
}
