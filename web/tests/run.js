// Runs the unit tests (jsdom) and the browser tests (Chromium), each writing a Vitest JSON
// report into $MARVOQUELIN_RESULTS when it is set, and closes with "N passed, M failed".
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const resultsDir = process.env.MARVOQUELIN_RESULTS || fs.mkdtempSync(path.join(os.tmpdir(), 'web-results-'));
fs.mkdirSync(resultsDir, { recursive: true });
const suites = [
  ['web-unit', 'vitest.unit.config.js'],
  ['web-browser', 'vitest.browser.config.js'],
];
const only = process.argv[2];

let status = 0;
let passed = 0;
let failed = 0;
for (const [name, config] of suites) {
  if (only && only !== name) continue;
  const report = path.join(resultsDir, `${name}.json`);
  fs.rmSync(report, { force: true });
  const run = spawnSync(
    'npx',
    ['vitest', 'run', '--config', config, '--reporter=default', '--reporter=json', `--outputFile.json=${report}`],
    { stdio: 'inherit' },
  );
  if (run.status !== 0) status = 1;
  if (fs.existsSync(report)) {
    const data = JSON.parse(fs.readFileSync(report, 'utf8'));
    passed += data.numPassedTests || 0;
    failed += (data.numFailedTests || 0) + (data.numRuntimeErrorTestSuites || 0);
  } else {
    failed += 1;
    status = 1;
  }
}
console.log(`web: ${passed} passed, ${failed} failed`);
process.exit(status);
