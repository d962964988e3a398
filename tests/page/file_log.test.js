'use strict';

const nodeTest = require('node:test');
const assert = require('node:assert/strict');
const { usePageSession, logEntry, assertSameRowInView } = require('./support/launcher_page');

const { test } = nodeTest;
const session = usePageSession(nodeTest);

function fileLines(count) {
  return Array.from({ length: count }, (_, i) => logEntry('08:00:00', 'info', `file line ${i + 1}`));
}

async function modeButtons(launcher) {
  return launcher.page.evaluate(() => {
    const active = (id) => document.getElementById(id).classList.contains('active');
    const enabled = (id) => !document.getElementById(id).disabled;
    return {
      live: active('btn-load-live-logs'),
      recent: active('btn-load-recent-logs'),
      more: enabled('btn-load-more-logs'),
      refresh: enabled('btn-refresh-logs'),
    };
  });
}

function tailRequests(calls) {
  return calls.filter((call) => call.name === 'get_log_file_tail').map((call) => call.args);
}

test('Recent, Load more and Refresh page through a file of 300 lines', async () => {
  const launcher = await session.open({ prepare: (host) => (host.fileLines = fileLines(300)) });
  await launcher.expandLogs();
  assert.deepEqual(await modeButtons(launcher), { live: true, recent: false, more: false, refresh: false });

  const release = launcher.host.hold('get_log_file_tail');
  await launcher.click('#btn-load-recent-logs');
  assert.equal(await launcher.text('#log-meta'), 'Loading file history...');
  release();
  await launcher.settle();
  assert.deepEqual(await modeButtons(launcher), { live: false, recent: true, more: true, refresh: true });
  let messages = await launcher.logMessages();
  assert.equal(messages.length, 250);
  assert.equal(messages[0], 'file line 51');
  assert.equal(messages.at(-1), 'file line 300');
  assert.equal(await launcher.text('#log-meta'), 'File history loaded: 250 lines (launcher_output.log)');

  // Older lines go in above without moving the rows in view.
  await launcher.page.$eval('#log-container', (list) => (list.scrollTop = 600));
  const before = await launcher.firstVisibleRow();
  const releaseMore = launcher.host.hold('get_log_file_tail');
  await launcher.click('#btn-load-more-logs');
  assert.equal(await launcher.text('#log-meta'), 'Loading older lines...');
  releaseMore();
  await launcher.settle();
  messages = await launcher.logMessages();
  assert.equal(messages.length, 300);
  assert.equal(messages[0], 'file line 1');
  assert.equal(messages[50], 'file line 51');
  assertSameRowInView(await launcher.firstVisibleRow(), before);
  assert.equal(await launcher.text('#log-meta'), 'File history loaded: 300 lines (launcher_output.log)');

  await launcher.click('#btn-load-more-logs');
  assert.equal(await launcher.text('#log-meta'), 'Reached start of launcher_output.log (300 lines loaded)');
  assert.equal((await launcher.logMessages()).length, 300);

  const releaseRefresh = launcher.host.hold('get_log_file_tail');
  await launcher.click('#btn-refresh-logs');
  assert.equal(await launcher.text('#log-meta'), 'Refreshing file history...');
  releaseRefresh();
  await launcher.settle();
  assert.equal((await launcher.logMessages()).length, 250);
  assert.equal(await launcher.text('#log-meta'), 'File history loaded: 250 lines (launcher_output.log)');

  assert.deepEqual(tailRequests(await launcher.calls()), [
    { limit: 250, offsetFromEnd: 0 },
    { limit: 250, offsetFromEnd: 250 },
    { limit: 250, offsetFromEnd: 300 },
    { limit: 250, offsetFromEnd: 0 },
  ]);
});

test('file mode draws no live rows, counts none as hidden while shown, and Live returns to the cache', async () => {
  const launcher = await session.open({
    prepare: (host) => {
      host.fileLines = fileLines(3);
      host.log('09:29:00', 'info', 'cached host line');
    },
  });
  await launcher.expandLogs();
  await launcher.click('#btn-load-recent-logs');
  await launcher.emit('log-line', logEntry('09:30:01', 'info', 'live while in file mode'));
  await launcher.advance(70);
  assert.deepEqual(await launcher.logMessages(), ['file line 1', 'file line 2', 'file line 3']);

  // The mode is kept while the panel is collapsed.
  await launcher.click('#btn-toggle-logs');
  await launcher.click('#btn-toggle-logs');
  assert.deepEqual(await modeButtons(launcher), { live: false, recent: true, more: true, refresh: true });
  assert.equal((await launcher.logMessages()).length, 3);

  await launcher.click('#btn-load-live-logs');
  assert.deepEqual(await launcher.logMessages(), ['cached host line', 'live while in file mode']);
  assert.deepEqual(await modeButtons(launcher), { live: true, recent: false, more: false, refresh: false });
  assert.equal(await launcher.text('#log-meta'), 'Live output (2 lines cached in launcher UI)');
});

test('a missing or unreadable file shows its text and no rows', async () => {
  const launcher = await session.open();
  await launcher.expandLogs();
  await launcher.click('#btn-load-recent-logs');
  assert.equal(await launcher.text('#log-meta'), 'No file history available yet.');
  assert.deepEqual(await launcher.logMessages(), []);

  launcher.host.reject('get_log_file_tail', 'Is a directory (os error 21)');
  await launcher.click('#btn-refresh-logs');
  assert.equal(await launcher.text('#log-meta'), 'Could not read launcher_output.log right now.');
  await launcher.click('#btn-load-more-logs');
  assert.equal(await launcher.text('#log-meta'), 'Reached start of launcher_output.log (0 lines loaded)');
  assert.deepEqual(await launcher.logMessages(), []);
});

test('a file page that answers after the view has moved on is not drawn', async () => {
  const launcher = await session.open({ prepare: (host) => (host.fileLines = fileLines(20)) });
  await launcher.expandLogs();

  // Two Refresh presses before the first answer: the list holds the file once.
  await launcher.click('#btn-load-recent-logs');
  const first = launcher.host.hold('get_log_file_tail');
  await launcher.click('#btn-refresh-logs');
  const second = launcher.host.hold('get_log_file_tail');
  await launcher.click('#btn-refresh-logs');
  second();
  first();
  await launcher.settle();
  assert.equal((await launcher.logMessages()).length, 20);
  assert.equal(await launcher.text('#log-meta'), 'File history loaded: 20 lines (launcher_output.log)');

  // Clear view while a page is on its way: the cleared list stays empty.
  const late = launcher.host.hold('get_log_file_tail');
  await launcher.click('#btn-refresh-logs');
  await launcher.click('#btn-clear-log');
  late();
  await launcher.settle();
  assert.deepEqual(await launcher.logMessages(), []);
  assert.equal(await launcher.text('#log-meta'), 'Launcher UI log cleared. launcher_output.log is unchanged.');
});

test('expanding the panel in file mode with no file line shown loads the first page', async () => {
  const launcher = await session.open();
  await launcher.expandLogs();
  await launcher.click('#btn-load-recent-logs');
  assert.equal(await launcher.text('#log-meta'), 'No file history available yet.');
  await launcher.click('#btn-toggle-logs');

  launcher.host.fileLines = fileLines(4);
  await launcher.click('#btn-toggle-logs');
  assert.equal((await launcher.logMessages()).length, 4);
  assert.equal(await launcher.text('#log-meta'), 'File history loaded: 4 lines (launcher_output.log)');
});
