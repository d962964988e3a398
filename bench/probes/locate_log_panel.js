'use strict';
// Where the launcher's page lays out its log panel at a window size: the page runs as the page
// tests run it (headless Chromium, the stand-in host, the dashboard with the agent core stopped).
// Prints "toggle X Y" (the centre of the Show logs button) and, with the panel opened and filled,
// "level X Y" (the centre of the last row's level, the list scrolled to its end as it follows new
// rows) and "scroll N" (how far the page itself scrolls then).
//
//   node locate_log_panel.js REPO WIDTH HEIGHT

const path = require('node:path');

async function main() {
  const [repo, width, height] = process.argv.slice(2);
  const { usePageSession, logEntry } = require(path.join(repo, 'tests', 'page', 'support', 'launcher_page'));
  const hooks = {};
  const session = usePageSession({
    before: (f) => (hooks.before = f),
    after: (f) => (hooks.after = f),
    afterEach: (f) => (hooks.afterEach = f),
  });
  await hooks.before();
  try {
    const launcher = await session.open({ width: Number(width), height: Number(height) });
    const box = (selector) =>
      launcher.page.$eval(selector, (element) => {
        const r = element.getBoundingClientRect();
        return [r.left, r.top, r.right, r.bottom];
      });
    const toggle = await box('#btn-toggle-logs');
    console.log(`toggle ${Math.round((toggle[0] + toggle[2]) / 2)} ${Math.round((toggle[1] + toggle[3]) / 2)}`);
    await launcher.expandLogs();
    const lines = Array.from({ length: 40 }, (_, i) => logEntry('10:00:00', 'info', `line ${i}`));
    lines.push(logEntry('10:00:00', 'warn', 'Warning: the last line'));
    await launcher.emitMany('log-line', lines);
    await launcher.advance(100);
    const level = await box('#log-container .log-entry:last-child .log-level');
    console.log(`level ${Math.round((level[0] + level[2]) / 2)} ${Math.round((level[1] + level[3]) / 2)}`);
    const scroll = await launcher.page.evaluate(() => {
      const element = document.scrollingElement;
      return element.scrollHeight - element.clientHeight;
    });
    console.log(`scroll ${scroll}`);
    await hooks.afterEach();
  } finally {
    await hooks.after();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
