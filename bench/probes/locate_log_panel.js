'use strict';
// Where the launcher's page lays out its log panel at a window size, with the agent core stopped.
// Prints "toggle X Y" (the centre of the Show logs button) and, with the panel opened and filled,
// "level X Y" (the centre of the last row's level, the list scrolled to its end as it follows new
// rows) and "scroll N" (how far the page itself scrolls then).
//
//   node locate_log_panel.js REPO WIDTH HEIGHT

const { centreOf, runProbe } = require('./page_session');

runProbe(async (launcher, { logEntry }) => {
  console.log(`toggle ${await centreOf(launcher.page, '#btn-toggle-logs')}`);
  await launcher.expandLogs();
  const lines = Array.from({ length: 40 }, (_, i) => logEntry('10:00:00', 'info', `line ${i}`));
  lines.push(logEntry('10:00:00', 'warn', 'Warning: the last line'));
  await launcher.emitMany('log-line', lines);
  await launcher.advance(100);
  console.log(`level ${await centreOf(launcher.page, '#log-container .log-entry:last-child .log-level')}`);
  const scroll = await launcher.page.evaluate(() => {
    const element = document.scrollingElement;
    return element.scrollHeight - element.clientHeight;
  });
  console.log(`scroll ${scroll}`);
});
