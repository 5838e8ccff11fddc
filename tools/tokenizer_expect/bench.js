// The reference library's side of bench/tokenizer_vs_reference.sh: load time of a tokenizer
// file and encode throughput over the texts of JSON lists, one text at a time.
//   node bench.js TOKENIZER.json TEXTS.json...
'use strict';
const fs = require('fs');
const { Tokenizer } = require('tokenizers');

(async () => {
  const [file, ...lists] = process.argv.slice(2);
  let start = process.hrtime.bigint();
  const tok = Tokenizer.fromFile(file);
  const secs = () => Number(process.hrtime.bigint() - start) / 1e9;
  console.log(`load ${secs().toFixed(3)}`);
  for (const list of lists) {
    const texts = JSON.parse(fs.readFileSync(list, 'utf8'));
    const bytes = texts.reduce((n, t) => n + Buffer.byteLength(t), 0);
    start = process.hrtime.bigint();
    let ids = 0;
    for (const t of texts) ids += (await tok.encode(t, null, { addSpecialTokens: true })).getLength();
    const s = secs();
    console.log(`encode ${s.toFixed(3)} texts=${texts.length} bytes=${bytes} ids=${ids} ` +
                `MB/s=${(bytes / s / 1e6).toFixed(2)} file=${list}`);
  }
})();
