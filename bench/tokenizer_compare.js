// Compares our token estimate with the o200k tokenizer, per corpus.
//
//   mkdir -p /tmp/tok && (cd /tmp/tok && npm install gpt-tokenizer)
//   cmake --build build --target tokenizer_bench
//   NODE_PATH=/tmp/tok/node_modules node bench/tokenizer_compare.js build/tokenizer_bench \
//       code=src,tests,standin prose=README.md,docs
//
// Each corpus is NAME=PATH[,PATH...]; folders are walked for .cpp .hpp .h .py .js .md .txt files.
// Prints, per corpus, both totals, the error of the total and the 5th/50th/95th percentile of the
// per-file error (files of 500 tokens or more).
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');

let encode;
try {
  ({ encode } = require('gpt-tokenizer/encoding/o200k_base'));
} catch (e) {
  console.log('gpt-tokenizer is not installed; see the usage at the top of this script.');
  process.exit(0);
}

const [bin, ...corpora] = process.argv.slice(2);
const exts = new Set(['.cpp', '.hpp', '.h', '.py', '.js', '.md', '.txt']);
function walk(p, out) {
  const st = fs.statSync(p);
  if (st.isDirectory()) for (const e of fs.readdirSync(p).sort()) walk(path.join(p, e), out);
  else if (exts.has(path.extname(p))) out.push(p);
  return out;
}

for (const spec of corpora) {
  const [name, list] = spec.split('=');
  const files = list.split(',').flatMap((p) => walk(p, []));
  const ours = new Map();
  for (const line of execFileSync(bin, ['--count', ...files], { maxBuffer: 1 << 26 }).toString().split('\n')) {
    const [f, n] = line.split('\t');
    if (f) ours.set(f, Number(n));
  }
  let real = 0, est = 0;
  const per = [];
  for (const f of files) {
    const r = encode(fs.readFileSync(f, 'utf8')).length;
    const e = ours.get(f);
    real += r;
    est += e;
    if (r >= 500) per.push((e - r) / r);
  }
  per.sort((a, b) => a - b);
  const q = (p) => (per.length ? (100 * per[Math.floor(p * (per.length - 1))]).toFixed(1) + '%' : '-');
  console.log(`${name}: ${files.length} files, o200k ${real}, ours ${est}, total error ` +
    `${((100 * (est - real)) / real).toFixed(2)}%, per file p5 ${q(0.05)} p50 ${q(0.5)} p95 ${q(0.95)}`);
}
