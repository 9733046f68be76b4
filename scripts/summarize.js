#!/usr/bin/env node
'use strict';
// Sums the test reports in a folder: JUnit XML (ctest) and Vitest JSON.
// Prints one line per report and the closing line "N passed, M failed".
const fs = require('fs');
const path = require('path');

const dir = process.argv[2];
let passed = 0;
let failed = 0;
for (const name of fs.readdirSync(dir).sort()) {
  const text = fs.readFileSync(path.join(dir, name), 'utf8');
  let p = 0;
  let f = 0;
  if (name.endsWith('.xml')) {
    const suite = text.match(/<testsuite\b[^>]*>/);
    if (!suite) continue;
    const attr = (key) => Number((suite[0].match(new RegExp(`\\b${key}="(\\d+)"`)) || [0, 0])[1]);
    f = attr('failures') + attr('errors');
    p = attr('tests') - f - attr('skipped') - attr('disabled');
  } else if (name.endsWith('.json')) {
    const report = JSON.parse(text);
    p = report.numPassedTests || 0;
    f = (report.numFailedTests || 0) + (report.numRuntimeErrorTestSuites || 0);
  } else {
    continue;
  }
  console.log(`${name}: ${p} passed, ${f} failed`);
  passed += p;
  failed += f;
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 || passed === 0 ? 1 : 0);
