// Writes tests/data/tokenizer/expect_<name>.json: what the reference library (npm `tokenizers`,
// the Hugging Face library's own binding) makes of the corpus with each tokenizer file.
//
//   npm install --prefix /tmp/tokenizer-expect tokenizers@0.23.2
//   NODE_PATH=/tmp/tokenizer-expect/node_modules node tools/tokenizer_expect/expect.js [name...]
//
// The Gemma 3 and Qwen 3 files are the ones scripts/setup places under .deps/tokenizers/ (scripts/setup --tests).
'use strict';
const fs = require('fs');
const path = require('path');
const { Tokenizer } = require('tokenizers');

const root = path.join(__dirname, '..', '..');
const data = path.join(root, 'tests', 'data', 'tokenizer');
const files = {
  gemma3: path.join(root, '.deps', 'tokenizers', 'gemma3', 'tokenizer.json'),
  qwen3: path.join(root, '.deps', 'tokenizers', 'qwen3', 'tokenizer.json'),
  bert: path.join(data, 'bert.json'),
  clip: path.join(data, 'clip.json'),
  mixed: path.join(data, 'mixed.json'),
  roberta: path.join(data, 'roberta.json'),
};
const corpus = JSON.parse(fs.readFileSync(path.join(data, 'corpus.json'), 'utf8'));
const kDetailed = 800;  // texts that also get ids without special tokens and kept-special decoding

// A small deterministic generator for the random id sequences.
let seed = 12345;
function rand(n) {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed % n;
}

async function run(name) {
  const file = files[name];
  const tok = Tokenizer.fromFile(file);
  const out = { ids: [], plain_ids: [], tokens: [], decoded_skip: [], decoded_keep: [] };
  for (let i = 0; i < corpus.length; ++i) {
    const enc = await tok.encode(corpus[i], null, { addSpecialTokens: true });
    const ids = enc.getIds();
    out.ids.push(ids);
    out.decoded_skip.push(await tok.decode(ids, true));
    if (i < kDetailed) {
      const plain = await tok.encode(corpus[i], null, { addSpecialTokens: false });
      out.plain_ids.push(plain.getIds());
      out.tokens.push(enc.getTokens());
      out.decoded_keep.push(await tok.decode(ids, false));
    }
  }

  // Texts whose length with special tokens is just below, at and above a truncation limit.
  const long = corpus.slice(2608, 2624).join(' ');  // the 8,000-byte texts
  const lengthOf = async (s) => (await tok.encode(s, null, { addSpecialTokens: true })).getLength();
  out.limits = [];
  for (const limit of [77, 512]) {
    const texts = [];
    for (const target of [limit - 1, limit, limit + 1]) {
      let lo = 0, hi = long.length;  // smallest prefix (in UTF-16 units) reaching the target
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if ((await lengthOf(long.slice(0, mid))) >= target) hi = mid; else lo = mid + 1;
      }
      let s = long.slice(0, lo);
      if (/[\ud800-\udbff]$/.test(s)) s = long.slice(0, lo + 1);
      texts.push(s);
    }
    tok.setTruncation(limit);
    const ids = [];
    for (const s of texts) ids.push((await tok.encode(s, null, { addSpecialTokens: true })).getIds());
    tok.disableTruncation();
    out.limits.push({ max_length: limit, texts, ids });
  }

  // Batches with truncation and padding settings.
  const batchTexts = corpus.slice(40, 72).concat(corpus.slice(2000, 2016));
  const settings = [
    { truncation: 16, padding: { maxLength: 20, padId: 0, padToken: '[PAD]' }, special: true },
    { truncation: 12, direction: 'Left', padding: { padId: 7, padToken: 'P', direction: 'left' }, special: false },
    { truncation: null, padding: { padId: 1, padToken: 'P', padToMultipleOf: 8 }, special: true },
  ];
  out.batches = [];
  for (const s of settings) {
    if (s.truncation !== null) tok.setTruncation(s.truncation, { direction: (s.direction || 'Right').toLowerCase() });
    tok.setPadding(s.padding);
    const encs = await tok.encodeBatch(batchTexts, { addSpecialTokens: s.special });
    out.batches.push({
      truncation: s.truncation, truncation_left: s.direction === 'Left',
      pad_fixed: s.padding.maxLength ?? null, pad_id: s.padding.padId, pad_token: s.padding.padToken,
      pad_left: s.padding.direction === 'left', pad_multiple: s.padding.padToMultipleOf ?? 0,
      special: s.special, texts: batchTexts,
      ids: encs.map((e) => e.getIds()), attention: encs.map((e) => e.getAttentionMask()),
    });
    tok.disableTruncation();
    tok.disablePadding();
  }

  // Random id sequences: decoding of arbitrary tokens, invalid byte sequences included.
  const vocabSize = tok.getVocabSize(true);
  const byteIds = [];
  for (let b = 0; b < 256; ++b) {
    const hex = b.toString(16).toUpperCase().padStart(2, '0');
    const id = tok.tokenToId('<0x' + hex + '>');
    if (id !== null && id !== undefined) byteIds.push(id);
  }
  out.random = [];
  for (let k = 0; k < 300; ++k) {
    const n = 1 + rand(12);
    const ids = [];
    for (let j = 0; j < n; ++j) {
      if (byteIds.length && rand(2) === 0) ids.push(byteIds[rand(byteIds.length)]);
      else if (rand(4) === 0) ids.push(rand(Math.min(vocabSize, 600)));
      else ids.push(rand(vocabSize));
    }
    const ok = ids.every((id) => tok.idToToken(id) !== null && tok.idToToken(id) !== undefined);
    if (!ok) continue;
    out.random.push({ ids, keep: await tok.decode(ids, false), skip: await tok.decode(ids, true) });
  }
  fs.writeFileSync(path.join(data, 'expect_' + name + '.json'), JSON.stringify(out));
  console.log(name, 'written');
}

(async () => {
  const names = process.argv.length > 2 ? process.argv.slice(2) : Object.keys(files);
  for (const n of names) await run(n);
})();
