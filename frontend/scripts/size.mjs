// Sizes of the built front end, raw and gzip: what the first paint loads (the
// entry page's module, the modules it imports statically and the style sheets
// it links), then each screen chunk and each language chunk.
//   npm run size [-- <built folder>]     (default: dist, or $PYRROX_FRONTEND_OUT)
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

const folder = process.argv[2] ?? process.env.PYRROX_FRONTEND_OUT ?? 'dist';
const assets = join(folder, 'assets');
const html = readFileSync(join(folder, 'index.html'), 'utf8');

const sizeOf = (file) => {
  const bytes = readFileSync(join(folder, file));
  return { file, raw: bytes.length, gzip: gzipSync(bytes, { level: 9 }).length };
};

// The first paint: every script and style sheet the entry page names, and the
// modules those scripts import statically (not the lazy `import()`s).
const initial = new Set();
for (const match of html.matchAll(/<(?:script|link)\b[^>]*?(?:src|href)="\/([^"]+\.(?:js|css))"/g)) initial.add(match[1]);
const pending = [...initial].filter((file) => file.endsWith('.js'));
while (pending.length > 0) {
  const file = pending.pop();
  const code = readFileSync(join(folder, file), 'utf8');
  for (const match of code.matchAll(/(?:^|[;}\s])(?:import|export)\s*(?:[\w*{}\s,$]*?\s*from\s*)?["']\.\/([^"']+\.js)["']/g)) {
    const imported = `assets/${match[1]}`;
    if (!initial.has(imported)) {
      initial.add(imported);
      pending.push(imported);
    }
  }
}

const files = readdirSync(assets).map((name) => `assets/${name}`);
const isLanguage = (file) => /^assets\/[a-z]{2}-[\w-]{8}\.js$/.test(file);
const screens = files.filter((file) => !initial.has(file) && !isLanguage(file) && /\.(js|css)$/.test(file)).sort();
const languages = files.filter(isLanguage).sort();

const kb = (bytes) => bytes.toLocaleString('en-US').padStart(10);
const print = (title, rows) => {
  console.log(`\n${title}`);
  console.log(`${'file'.padEnd(48)} ${'raw bytes'.padStart(10)} ${'gzip bytes'.padStart(10)}`);
  let raw = 0;
  let gzip = 0;
  for (const row of rows) {
    console.log(`${row.file.padEnd(48)} ${kb(row.raw)} ${kb(row.gzip)}`);
    raw += row.raw;
    gzip += row.gzip;
  }
  console.log(`${'total'.padEnd(48)} ${kb(raw)} ${kb(gzip)}`);
};

print('First paint (entry page, its modules and style sheets)', [sizeOf('index.html'), ...[...initial].sort().map(sizeOf)]);
print('Screen chunks (loaded with their route)', screens.map(sizeOf));
print('Language chunks (loaded on first use)', languages.map(sizeOf));

// The QR-code generator belongs to the Invite screen's chunk alone; anywhere
// else it would load with other screens. Its option name marks it.
const withQr = files.filter((file) => file.endsWith('.js') && readFileSync(join(folder, file), 'utf8').includes('errorCorrectionLevel'));
console.log(`\nQR-code generator in: ${withQr.join(', ') || 'no chunk'}`);
if (withQr.length !== 1 || !/^assets\/InvitePage-[\w-]+\.js$/.test(withQr[0])) {
  console.error('the QR-code generator must be in the Invite chunk only');
  process.exitCode = 1;
}
