'use strict';
// Runs the launcher's page as the page tests run it (headless Chromium, the stand-in host, the
// dashboard with the agent core stopped) at a window size, for a probe that reads its layout.

const path = require('node:path');

// The centre of the element SELECTOR on PAGE, as "X Y" in whole pixels.
async function centreOf(page, selector) {
  const [left, top, right, bottom] = await page.$eval(selector, (element) => {
    const box = element.getBoundingClientRect();
    return [box.left, box.top, box.right, box.bottom];
  });
  return `${Math.round((left + right) / 2)} ${Math.round((top + bottom) / 2)}`;
}

// Opens the page from REPO's page test support at WIDTH x HEIGHT, runs PROBE(launcher, support)
// on it and closes it again; a failure ends the process with its error.
function runProbe(probe) {
  const [repo, width, height] = process.argv.slice(2);
  const support = require(path.join(repo, 'tests', 'page', 'support', 'launcher_page'));
  const hooks = {};
  const session = support.usePageSession({
    before: (f) => (hooks.before = f),
    after: (f) => (hooks.after = f),
    afterEach: (f) => (hooks.afterEach = f),
  });
  (async () => {
    await hooks.before();
    try {
      const launcher = await session.open({ width: Number(width), height: Number(height) });
      await probe(launcher, support);
      await hooks.afterEach();
    } finally {
      await hooks.after();
    }
  })().catch((err) => {
    console.error(err);
    process.exit(1);
  });
}

module.exports = { centreOf, runProbe };
