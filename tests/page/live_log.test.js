'use strict';

const nodeTest = require('node:test');
const assert = require('node:assert/strict');
const { usePageSession, logEntry, assertSameRowInView } = require('./support/launcher_page');

const { test } = nodeTest;
const session = usePageSession(nodeTest);

function clockTime(seconds) {
  const two = (n) => String(n).padStart(2, '0');
  return `${two(Math.floor(seconds / 3600) % 24)}:${two(Math.floor(seconds / 60) % 60)}:${two(seconds % 60)}`;
}

// `count` output lines, one a second from 10:00:00, numbered from `first`.
function outputLines(count, first = 1) {
  return Array.from({ length: count }, (_, i) => logEntry(clockTime(36000 + first + i), 'info', `line ${first + i}`));
}

async function scrollState(launcher) {
  return launcher.page.$eval('#log-container', (list) => ({
    top: list.scrollTop,
    bottomGap: list.scrollHeight - list.scrollTop - list.clientHeight,
  }));
}

// The text and on-screen offset of the first row visible in the list.
test('the collapsed panel counts hidden lines and shows the newest 250 when expanded', async () => {
  const launcher = await session.open();
  assert.equal(await launcher.text('#btn-toggle-logs'), 'Show logs');
  assert.equal(await launcher.isHidden('#log-body'), true);

  await launcher.emitMany('log-line', outputLines(5));
  assert.equal(await launcher.text('#btn-toggle-logs'), 'Show logs (5)');
  await launcher.emitMany('log-line', outputLines(994, 6));
  assert.equal(await launcher.text('#btn-toggle-logs'), 'Show logs (999)');
  await launcher.emitMany('log-line', outputLines(201, 1000));
  assert.equal(await launcher.text('#btn-toggle-logs'), 'Show logs (999+)');
  // Nothing is drawn while the panel is collapsed.
  await launcher.advance(70);
  assert.equal((await launcher.logRows()).length, 0);

  await launcher.click('#btn-toggle-logs');
  assert.equal(await launcher.text('#btn-toggle-logs'), 'Hide logs');
  assert.equal(await launcher.isHidden('#log-body'), false);
  const messages = await launcher.logMessages();
  assert.equal(messages.length, 250);
  assert.equal(messages[0], 'line 951');
  assert.equal(messages.at(-1), 'line 1200');
  assert.equal(await launcher.text('#log-meta'), 'Live output (250 lines cached in launcher UI)');
  assert.equal((await scrollState(launcher)).bottomGap, 0);

  await launcher.click('#btn-toggle-logs');
  assert.equal(await launcher.text('#btn-toggle-logs'), 'Show logs');
});

test('1,200 live lines arriving while the list is on screen leave 250 rows, drawn in one batch', async () => {
  const launcher = await session.open();
  await launcher.expandLogs();
  await launcher.emitMany('log-line', outputLines(1200));
  assert.equal((await launcher.logRows()).length, 0, 'rows wait for the batch timer');
  await launcher.advance(69);
  assert.equal((await launcher.logRows()).length, 0);
  await launcher.advance(1);

  const rows = await launcher.logRows();
  assert.equal(rows.length, 250);
  assert.deepEqual(rows.at(-1), { time: '10:20:00', level: 'INFO', levelClass: 'log-level info', message: 'line 1200' });
  assert.equal(rows[0].message, 'line 951');
  assert.equal((await scrollState(launcher)).bottomGap, 0, 'the list at the bottom follows new rows');
  assert.equal(await launcher.text('#log-meta'), 'Live output (250 lines cached in launcher UI)');
  assert.equal(await launcher.text('#btn-toggle-logs'), 'Hide logs');
});

test('a reader scrolled up keeps the rows in view while new rows arrive and old ones are trimmed', async () => {
  const launcher = await session.open();
  await launcher.expandLogs();
  await launcher.emitMany('log-line', outputLines(250));
  await launcher.advance(70);

  await launcher.page.$eval('#log-container', (list) => (list.scrollTop = 1500));
  const before = await launcher.firstVisibleRow();
  assert.ok((await scrollState(launcher)).bottomGap > 24);

  await launcher.emitMany('log-line', outputLines(30, 251));
  await launcher.advance(70);
  const messages = await launcher.logMessages();
  assert.equal(messages.length, 250);
  assert.equal(messages[0], 'line 31');
  assertSameRowInView(await launcher.firstVisibleRow(), before);
});

test('a list scrolled up by no more than 24 px still counts as at the bottom', async () => {
  const launcher = await session.open();
  await launcher.expandLogs();
  await launcher.emitMany('log-line', outputLines(100));
  await launcher.advance(70);
  await launcher.page.$eval('#log-container', (list) => (list.scrollTop -= 20));
  await launcher.emitMany('log-line', outputLines(3, 101));
  await launcher.advance(70);
  assert.equal((await scrollState(launcher)).bottomGap, 0);
});

test('the poll takes in only the host entries after the last one it saw', async () => {
  const launcher = await session.open({
    prepare: (host) => {
      host.log('09:29:58', 'info', 'Veltrin Launcher initialized');
      host.log('09:29:59', 'info', 'Found agent core');
    },
  });
  await launcher.expandLogs();
  assert.deepEqual(await launcher.logMessages(), ['Veltrin Launcher initialized', 'Found agent core']);

  // Pressing Start adds the page's own lines; the host logs its start entries beside them.
  launcher.host.handle('start_veltrin', () => {
    launcher.host.log('09:30:00', 'info', 'Starting agent core');
    launcher.host.log('09:30:00', 'info', 'Agent core started with PID 4242');
    return { running: true, pid: 4242 };
  });
  await launcher.click('#btn-start');
  await launcher.advance(2000);
  await launcher.advance(70);
  assert.deepEqual(await launcher.logMessages(), [
    'Veltrin Launcher initialized',
    'Found agent core',
    'Starting VTN (release)...',
    'VTN started (PID: 4242)',
    'Starting agent core',
    'Agent core started with PID 4242',
  ]);

  // Polls with nothing new add nothing.
  await launcher.advance(4000);
  assert.equal((await launcher.logMessages()).length, 6);
});

test('two identical trailing host entries do not add a line on every poll', async () => {
  const launcher = await session.open({
    prepare: (host) => {
      host.log('09:29:59', 'info', 'Config written');
      host.log('09:30:00', 'warn', 'Port 8765 busy, retrying');
      host.log('09:30:00', 'warn', 'Port 8765 busy, retrying');
    },
  });
  await launcher.expandLogs();
  assert.equal((await launcher.logMessages()).length, 3);
  for (let poll = 0; poll < 3; poll += 1) await launcher.advance(2000);
  await launcher.advance(70);
  assert.equal((await launcher.logMessages()).length, 3);

  launcher.host.log('09:30:06', 'info', 'Listening on 8765');
  await launcher.advance(2000);
  await launcher.advance(70);
  assert.deepEqual((await launcher.logRows()).slice(-2).map((row) => [row.level, row.levelClass, row.message]), [
    ['WARN', 'log-level warn', 'Port 8765 busy, retrying'],
    ['INFO', 'log-level info', 'Listening on 8765'],
  ]);
});

test('captured lines reach the page once, by event or by poll', async () => {
  const launcher = await session.open();
  await launcher.expandLogs();
  const line = launcher.host.log('09:30:00', 'info', '[stdout] ready');
  await launcher.emit('log-line', line);
  await launcher.advance(2000);
  await launcher.advance(70);
  assert.deepEqual(await launcher.logMessages(), ['[stdout] ready']);
});

test('when the last seen entry has left the host list, the poll takes the newest 80', async () => {
  const launcher = await session.open({ prepare: (host) => host.log('09:00:00', 'info', 'first') });
  launcher.host.logs = outputLines(100);
  await launcher.advance(2000);
  await launcher.expandLogs();
  const messages = await launcher.logMessages();
  assert.equal(messages.length, 81);
  assert.equal(messages[1], 'line 21');
});

test('a log line holding markup is shown as text', async () => {
  const launcher = await session.open();
  await launcher.expandLogs();
  const markup = '<img src=x onerror="document.title=\'owned\'"><b>bold</b> &amp; <script>1</script>';
  await launcher.emit('log-line', logEntry('10:00:00', '<i>warn</i>', markup));
  await launcher.emit('log-line', { level: 'Very Bad', message: 'odd level' });
  await launcher.advance(70);
  const rows = await launcher.logRows();
  assert.deepEqual(rows.map((row) => [row.level, row.levelClass, row.message]), [
    ['<I>WARN</I>', 'log-level', markup],
    ['VERY BAD', 'log-level', 'odd level'],
  ]);
  // A missing time stamp takes the page's clock.
  assert.equal(rows[1].time, '09:30:00');
  assert.equal(await launcher.page.$$eval('#log-container img, #log-container b, #log-container script, #log-container i',
    (found) => found.length), 0);
  assert.equal(await launcher.page.title(), 'Veltrin Launcher');
});

test('Clear view empties the list until new entries arrive and keeps the file', async () => {
  const launcher = await session.open({
    prepare: (host) => {
      host.log('09:29:00', 'info', 'old one');
      host.log('09:29:30', 'info', 'old two');
      host.fileLines = [logEntry('09:00:00', 'info', 'from the file')];
    },
  });
  await launcher.expandLogs();
  launcher.host.log('09:30:00', 'info', 'not yet polled');
  await launcher.click('#btn-clear-log');
  assert.deepEqual(await launcher.logMessages(), []);
  assert.equal(await launcher.text('#log-meta'), 'Launcher UI log cleared. launcher_output.log is unchanged.');
  assert.equal((await launcher.invokedNames()).at(-1), 'get_logs');

  await launcher.advance(2000);
  await launcher.advance(70);
  assert.deepEqual(await launcher.logMessages(), []);

  launcher.host.log('09:30:03', 'info', 'after clearing');
  await launcher.advance(2000);
  await launcher.advance(70);
  assert.deepEqual(await launcher.logMessages(), ['after clearing']);

  await launcher.click('#btn-load-recent-logs');
  assert.deepEqual(await launcher.logMessages(), ['from the file']);
});
