'use strict';

const nodeTest = require('node:test');
const assert = require('node:assert/strict');
const { usePageSession, PATHS, runningStatus, stoppedStatus } = require('./support/launcher_page');

const { test } = nodeTest;
const session = usePageSession(nodeTest);

async function card(launcher) {
  return {
    classes: await launcher.page.getAttribute('#status-card', 'class'),
    label: await launcher.text('#status-label'),
    pid: await launcher.text('#status-pid'),
    start: !(await launcher.isDisabled('#btn-start')),
    stop: !(await launcher.isDisabled('#btn-stop')),
    restart: !(await launcher.isDisabled('#btn-restart')),
  };
}

const STOPPED = { classes: 'status-card stopped', label: 'Stopped', pid: 'PID: -', start: true, stop: false, restart: false };
const running = (pid) => ({ classes: 'status-card running', label: 'Running', pid: `PID: ${pid}`, start: false, stop: true, restart: true });

test('start, restart and stop drive the status card, the buttons and the page log', async () => {
  const launcher = await session.open();
  assert.deepEqual(await card(launcher), STOPPED);

  await launcher.click('#btn-start');
  assert.deepEqual(await card(launcher), running(4242));
  await launcher.click('#btn-restart');
  assert.deepEqual(await card(launcher), running(4243));
  await launcher.click('#btn-stop');
  assert.deepEqual(await card(launcher), STOPPED);

  const invoked = (await launcher.calls()).filter((call) => call.kind === 'invoke').slice(6);
  assert.deepEqual(invoked.map((call) => [call.name, call.args ?? null]), [
    ['start_veltrin', { profile: 'release' }],
    ['restart_veltrin', null],
    ['stop_veltrin', null],
  ]);

  await launcher.expandLogs();
  assert.deepEqual((await launcher.logRows()).map((row) => [row.time, row.level, row.message]), [
    ['09:30:00', 'INFO', 'Starting VTN (release)...'],
    ['09:30:00', 'INFO', 'VTN started (PID: 4242)'],
    ['09:30:00', 'INFO', 'Restarting VTN...'],
    ['09:30:00', 'INFO', 'VTN restarted (PID: 4243)'],
    ['09:30:00', 'INFO', 'Stopping VTN...'],
    ['09:30:00', 'INFO', 'VTN stopped'],
  ]);
});

test('failed start, stop and restart log their texts as plain text and leave the card', async () => {
  const cases = [
    ['#btn-start', 'start_veltrin', stoppedStatus(), 'Starting VTN (release)...', 'Start failed: {}'],
    ['#btn-stop', 'stop_veltrin', runningStatus(9), 'Stopping VTN...', 'Stop failed: {}'],
    ['#btn-restart', 'restart_veltrin', runningStatus(9), 'Restarting VTN...', 'Restart failed: {}'],
  ];
  const error = 'Agent <img src=x> core "missing" & {}';
  for (const [button, command, status, first, failure] of cases) {
    const launcher = await session.open({
      prepare: (host) => {
        host.status = status;
        host.reject(command, error);
      },
    });
    const before = await card(launcher);
    await launcher.click(button);
    assert.deepEqual(await card(launcher), before, command);

    await launcher.expandLogs();
    const rows = await launcher.logRows();
    assert.deepEqual(rows.map((row) => [row.level, row.levelClass, row.message]), [
      ['INFO', 'log-level info', first],
      ['ERROR', 'log-level error', failure.replace('{}', error)],
    ], command);
    assert.equal(await launcher.page.$$eval('#log-container img', (found) => found.length), 0);

    // The failure stops nothing: the same button works again once the host accepts it.
    launcher.host.handle(command, () => runningStatus(10));
    await launcher.click(button);
    await launcher.advance(70);
    assert.equal((await launcher.logRows()).length, 4, command);
  }
});

test('the error text of a failed start is shown exactly as the host sent it', async () => {
  const launcher = await session.open({ prepare: (host) => host.reject('start_veltrin', '{}') });
  await launcher.click('#btn-start');
  await launcher.expandLogs();
  assert.equal((await launcher.logMessages()).at(-1), 'Start failed: {}');
});

test('status events keep the card right however the agent core started or stopped', async () => {
  const launcher = await session.open();
  await launcher.emit('veltrin-status-changed', runningStatus(3131));
  assert.deepEqual(await card(launcher), running(3131));
  // The event does not touch the path rows.
  await launcher.emit('veltrin-status-changed', { running: false, pid: null, veltrin_path: '/elsewhere', config_path: '/other' });
  assert.deepEqual(await card(launcher), STOPPED);
  assert.equal(await launcher.text('#path-binary'), PATHS.binary);
  assert.equal(await launcher.text('#path-config'), PATHS.config);
  // A pid of zero counts as none.
  await launcher.emit('veltrin-status-changed', { running: true, pid: 0 });
  assert.equal(await launcher.text('#status-pid'), 'PID: -');
});

test('Open Web UI sends its command and logs a failure', async () => {
  const launcher = await session.open();
  await launcher.click('#btn-open-ui');
  assert.equal((await launcher.invokedNames()).at(-1), 'open_web_ui');
  launcher.host.reject('open_web_ui', 'no browser');
  await launcher.click('#btn-open-ui');
  await launcher.expandLogs();
  assert.deepEqual(await launcher.logMessages(), ['Failed to open Web UI: no browser']);
});

test('the running dot pulses 1 -> 0.5 -> 1 every two seconds and rests when stopped', async () => {
  const launcher = await session.open();
  const opacity = async () => launcher.page.$eval('#status-dot', (dot) => dot.style.opacity);
  assert.equal(await opacity(), '');

  await launcher.click('#btn-start');
  const seen = [];
  for (const ms of [0, 500, 500, 500, 500, 1000]) {
    await launcher.advance(ms);
    seen.push(Number(await opacity()));
  }
  // Steps land on the 125 ms grid: 0, 500, 1000, 1500, 2000 and 3000 ms after the start.
  const expected = [1, 0.75, 0.5, 0.75, 1, 0.5];
  seen.forEach((value, i) => assert.ok(Math.abs(value - expected[i]) < 0.02, `${seen} vs ${expected}`));

  await launcher.click('#btn-stop');
  assert.equal(await opacity(), '');
  await launcher.advance(1000);
  assert.equal(await opacity(), '');
});
