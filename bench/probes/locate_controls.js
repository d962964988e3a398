'use strict';
// Where the launcher's page lays out its Start and Stop buttons at a window size: the page runs as
// the page tests run it (headless Chromium, the stand-in host, the dashboard with the agent core
// stopped). Prints "start X Y" and "stop X Y", the centres of the two buttons. The buttons keep
// their places when the core runs (only which one is enabled changes).
//
//   node locate_controls.js REPO WIDTH HEIGHT

const path = require('node:path');

async function main() {
  const [repo, width, height] = process.argv.slice(2);
  const { usePageSession } = require(path.join(repo, 'tests', 'page', 'support', 'launcher_page'));
  const hooks = {};
  const session = usePageSession({
    before: (f) => (hooks.before = f),
    after: (f) => (hooks.after = f),
    afterEach: (f) => (hooks.afterEach = f),
  });
  await hooks.before();
  try {
    const launcher = await session.open({ width: Number(width), height: Number(height) });
    for (const [name, selector] of [['start', '#btn-start'], ['stop', '#btn-stop']]) {
      const r = await launcher.page.$eval(selector, (element) => {
        const box = element.getBoundingClientRect();
        return [box.left, box.top, box.right, box.bottom];
      });
      console.log(`${name} ${Math.round((r[0] + r[2]) / 2)} ${Math.round((r[1] + r[3]) / 2)}`);
    }
    await hooks.afterEach();
  } finally {
    await hooks.after();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
