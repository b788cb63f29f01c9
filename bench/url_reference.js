'use strict';
// The reference side of url_bench: Node.js's URL, whose parser is ada, timed on the inputs
// url_bench sends it.
//
//   node url_reference.js [--seconds S] [file]      (no file, or "-": standard input)
//
// Input: {"sets": [{"name": "wpt", "inputs": [{"input": "…", "base": "…" or null}, …]}, …]}.
// For each set and each of two works it runs passes over the inputs until S seconds of CPU time
// (process.cpuUsage(): user and system, every thread of the process) have passed:
//   can_parse  URL.canParse(input, base): the parse alone; ada parses the base text on every
//              call too.
//   href       new URL(input, base).href in a try/catch: both parses, the URL object and its
//              href; an input that fails costs a thrown TypeError.
//   crossing   URL.canParse on a stand-in for each input that the parser rejects at its first
//              byte: the cost of the call from JavaScript into C++ with next to no parsing in it.
// Inputs that fail are work like the others and count in the time per URL.
//
// The call's own cost. URL.canParse goes from JavaScript (Node's wrapper, which turns its
// arguments into strings) through V8's fast call, or its ordinary call, into C++, where ada
// parses. What the crossing costs cannot be timed apart from a parse, so the driver times the
// same pass (the same function, the same number of calls, one per input) over stand-ins that
// ada gives up on at once: each input becomes "0" (not a letter, so no scheme, and with no
// base to fall back on the parse fails at its first byte) and its base, when it has one, "0"
// too (a base that fails fails the call before the input is read). A stand-in keeps what
// decides which call V8 makes: whether there is a base, and whether the text is stored one
// byte per character or two (then "\u0100", equally rejected at once, since only one-byte
// strings take the fast call). Subtracting this figure from can_parse estimates ada's own
// parse. It is approximate both ways: the stand-ins include ada's few steps to reject a
// one-byte input (so the parse alone comes out a little low, and our ratio against it a little
// high), and they leave out what grows with the text's length in the ordinary call (its
// conversion to UTF-8, for the few inputs with characters above U+00FF).
// Output, one JSON object on standard output:
//   {"node", "ada", "seconds",
//    "sets": [{"name", "inputs", "can_parse": Figures, "href": Figures, "crossing": Figures}],
//    "href_bytes"}
//   Figures: {"cpu_ns_per_url", "wall_ns_per_url", "rounds", "succeeded", "results"}, where
//   "results" has one character per input, "1" where the last timed pass parsed it and "0"
//   where it failed.

const fs = require('fs');

function fail(message) {
  process.stderr.write(`url_reference.js: ${message}\n`);
  process.exit(2);
}

function readArguments(argv) {
  let seconds = 2;
  let file = '-';
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === '--seconds' && i + 1 < argv.length) {
      seconds = Number(argv[++i]);
      if (!(seconds > 0)) fail(`--seconds wants a positive number, not "${argv[i]}"`);
    } else if (argv[i].startsWith('--')) {
      fail(`unknown option ${argv[i]}; usage: node url_reference.js [--seconds S] [file]`);
    } else {
      file = argv[i];
    }
  }
  return {seconds, file};
}

function readSets(file) {
  let text;
  try {
    text = fs.readFileSync(file === '-' ? 0 : file, 'utf8');
  } catch (error) {
    fail(`cannot read ${file === '-' ? 'standard input' : file}: ${error.message}`);
  }
  let document;
  try {
    document = JSON.parse(text);
  } catch (error) {
    fail(`the input is not JSON: ${error.message}`);
  }
  if (!document || !Array.isArray(document.sets)) fail('the input has no "sets" list');
  return document.sets.map((set, index) => {
    if (typeof set.name !== 'string' || !Array.isArray(set.inputs)) {
      fail(`set ${index} wants a "name" and an "inputs" list`);
    }
    // One shape for every entry, and undefined for no base: canParse and the constructor take
    // null for the text "null".
    const inputs = set.inputs.map((item) => {
      if (typeof item.input !== 'string' || (item.base !== null && typeof item.base !== 'string')) {
        fail(`set ${set.name}: every input wants "input" (a string) and "base" (a string or null)`);
      }
      return {input: item.input, base: item.base === null ? undefined : item.base};
    });
    if (inputs.length === 0) fail(`set ${set.name} has no inputs`);
    return {name: set.name, inputs};
  });
}

// Each pass writes its verdicts (1 parsed, 0 failed), so those of the last timed pass are
// what the timed work did.
function canParsePass(inputs, verdicts) {
  let succeeded = 0;
  for (let i = 0; i < inputs.length; ++i) {
    const parsed = URL.canParse(inputs[i].input, inputs[i].base);
    verdicts[i] = parsed ? 1 : 0;
    if (parsed) ++succeeded;
  }
  return succeeded;
}

let hrefBytes = 0;  // printed at the end, so that no href can be left untaken

function hrefPass(inputs, verdicts) {
  let succeeded = 0;
  for (let i = 0; i < inputs.length; ++i) {
    verdicts[i] = 0;
    try {
      hrefBytes += new URL(inputs[i].input, inputs[i].base).href.length;
      verdicts[i] = 1;
      ++succeeded;
    } catch {
      // a failed parse: its cost is part of the work
    }
  }
  return succeeded;
}

// The stand-in for one input in the crossing's pass (see the top of the file): rejected at its
// first byte, and stored as the text it stands for is, one byte per character or two.
function standIn(text) {
  return /[^\u0000-\u00ff]/.test(text) ? '\u0100' : '0';
}

function crossingInputs(inputs) {
  return inputs.map(({input, base}) => ({
    input: standIn(input),
    base: base === undefined ? undefined : standIn(base),
  }));
}

function cpuSeconds(since) {
  const used = process.cpuUsage(since);
  return (used.user + used.system) / 1e6;
}

// Passes over `inputs` until `seconds` of CPU time have passed, after a warm-up of a tenth of
// that for the compiler tiers to settle. The clock is read every `batch` passes (at least about
// a thousand URLs), as url_bench reads its own.
function time(pass, inputs, seconds) {
  const batch = Math.max(1, Math.ceil(1000 / inputs.length));
  const verdicts = new Uint8Array(inputs.length);
  const warmup = process.cpuUsage();
  do {
    for (let b = 0; b < batch; ++b) pass(inputs, verdicts);
  } while (cpuSeconds(warmup) < seconds / 10);

  let rounds = 0;
  let succeeded = 0;
  const wallStart = process.hrtime.bigint();
  const start = process.cpuUsage();
  let cpu = 0;
  do {
    for (let b = 0; b < batch; ++b) succeeded = pass(inputs, verdicts);
    rounds += batch;
    cpu = cpuSeconds(start);
  } while (cpu < seconds);
  const wall = Number(process.hrtime.bigint() - wallStart) / 1e9;
  const urls = rounds * inputs.length;
  return {
    cpu_ns_per_url: (cpu * 1e9) / urls,
    wall_ns_per_url: (wall * 1e9) / urls,
    rounds,
    succeeded,
    results: verdicts.join(''),
  };
}

function main() {
  if (typeof URL.canParse !== 'function') {
    fail(`Node.js ${process.versions.node} has no URL.canParse (it came in 18.17 and 19.9)`);
  }
  const {seconds, file} = readArguments(process.argv.slice(2));
  const sets = readSets(file);
  const out = {node: process.versions.node, ada: process.versions.ada ?? null, seconds, sets: []};
  for (const {name, inputs} of sets) {
    const canParse = time(canParsePass, inputs, seconds);
    const href = time(hrefPass, inputs, seconds);
    const crossing = time(canParsePass, crossingInputs(inputs), seconds);
    if (crossing.succeeded !== 0) {
      fail(`set ${name}: ${crossing.succeeded} stand-in(s) for the call's cost parsed; they must all fail`);
    }
    out.sets.push({name, inputs: inputs.length, can_parse: canParse, href, crossing});
  }
  out.href_bytes = hrefBytes;
  process.stdout.write(`${JSON.stringify(out)}\n`);
}

main();
