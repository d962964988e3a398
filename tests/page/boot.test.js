'use strict';

const nodeTest = require('node:test');
const assert = require('node:assert/strict');
const { usePageSession, PATHS, completeSetup, runningStatus } = require('./support/launcher_page');

const { test } = nodeTest;
const session = usePageSession(nodeTest);

test('boot subscribes first, then sends its commands one after another, then polls every 2 s', async () => {
  const launcher = await session.open();

  const calls = await launcher.calls();
  assert.deepEqual(
    calls.map((call) => `${call.kind} ${call.name}`),
    [
      'listen veltrin-status-changed',
      'listen log-line',
      'listen setup-state-changed',
      'invoke get_setup_provider_catalog',
      'invoke get_status',
      'invoke get_binary_status',
      'invoke get_setup_state',
      // Showing the dashboard checks the voice components.
      'invoke check_voice_status',
      'invoke get_logs',
    ],
  );
  // Commands without arguments go out without an argument object.
  assert.ok(calls.filter((call) => call.kind === 'invoke').every((call) => call.argCount === 1));

  await launcher.advance(1999);
  assert.equal((await launcher.invokedNames()).length, 6);
  await launcher.advance(1);
  await launcher.advance(2000);
  assert.deepEqual((await launcher.invokedNames()).slice(6), ['get_logs', 'get_logs']);
});

test('a complete setup fills the dashboard and shows it', async () => {
  const launcher = await session.open({
    prepare: (host) => {
      host.status = runningStatus(77);
      host.setupState = completeSetup({ password_enabled: true });
    },
  });

  assert.equal(await launcher.isHidden('#dashboard-view'), false);
  assert.equal(await launcher.isHidden('#setup-view'), true);
  assert.equal(await launcher.isHidden('#finish-view'), true);
  assert.equal(await launcher.text('#status-label'), 'Running');
  assert.equal(await launcher.text('#status-pid'), 'PID: 77');
  assert.equal(await launcher.text('#path-binary'), PATHS.binary);
  assert.equal(await launcher.text('#path-config'), PATHS.config);
  // Without a catalogue the provider shows by its id.
  assert.equal(await launcher.text('#dashboard-provider'), 'openrouter');
  assert.equal(await launcher.text('#dashboard-workspace'), PATHS.workspace);
  assert.equal(await launcher.text('#dashboard-security'), 'Password required');
  assert.equal(await launcher.text('#setup-config-path'), PATHS.config);
  assert.equal(await launcher.text('#setup-binary-status'), 'Found and ready to launch');
  assert.equal(await launcher.text('#log-meta'), 'Live output (0 lines cached in launcher UI)');
});

test('the catalogue names providers on the dashboard', async () => {
  const launcher = await session.open({
    prepare: (host) => {
      host.handle('get_setup_provider_catalog', () => [
        { id: 'openrouter', name: 'OpenRouter' },
        { id: 'ollama', name: 'Ollama' },
      ]);
      host.setupState = completeSetup({ provider_type: '', workspace_path: '' });
    },
  });
  assert.equal(await launcher.text('#dashboard-provider'), 'Not configured');
  assert.equal(await launcher.text('#dashboard-workspace'), '-');
  assert.equal(await launcher.text('#dashboard-security'), 'No password');
  assert.equal(await launcher.isHidden('#setup-error'), true);

  await launcher.emit('setup-state-changed', completeSetup({ provider_type: 'ollama' }));
  assert.equal(await launcher.text('#dashboard-provider'), 'Ollama');
});

test('setup states choose the view and the notice', async () => {
  const cases = [
    [{ needs_setup: true, has_config: false, veltrin_found: false }, 'setup',
      'VTN is not built yet. You can save setup now and build later from the control panel.'],
    [{ needs_setup: true, has_config: true }, 'setup',
      'Your existing config looks incomplete. Saving here will replace it with this setup.'],
    [{ needs_setup: false, has_config: true }, 'dashboard',
      'Existing setup found. You can keep saved keys by leaving the API key field blank.'],
    [{ needs_setup: true, has_config: false }, 'setup',
      'First run detected. The launcher will create config.toml for you.'],
  ];
  const launcher = await session.open();
  for (const [fields, view, notice] of cases) {
    await launcher.emit('setup-state-changed', completeSetup(fields));
    const label = JSON.stringify(fields);
    assert.equal(await launcher.isHidden('#setup-view'), view !== 'setup', label);
    assert.equal(await launcher.isHidden('#dashboard-view'), view !== 'dashboard', label);
    assert.equal(await launcher.text('#setup-notice'), notice, label);
    assert.equal(await launcher.isHidden('#setup-notice'), false, label);
    const strip = fields.veltrin_found === false ? 'Veltrin binary not found yet' : 'Found and ready to launch';
    assert.equal(await launcher.text('#setup-binary-status'), strip, label);
  }
});

test('boot failures show their texts and every later step still runs', async () => {
  const launcher = await session.open({
    prepare: (host) => {
      host.reject('get_status', 'status <b>broken</b>');
      host.binaryStatus = { debug_exists: false, release_exists: true };
      host.reject('get_setup_state', 'config.toml: expected `=`');
      host.reject('get_logs', 'log list unavailable');
    },
  });

  // The missing catalogue command is rejected by the host like any unknown command.
  assert.equal(await launcher.text('#setup-error'),
    'Failed to inspect setup state: config.toml: expected `=`');
  assert.equal(await launcher.isHidden('#setup-error'), false);
  assert.equal(await launcher.isHidden('#setup-view'), false);
  assert.equal(await launcher.isHidden('#dashboard-view'), true);
  // The strip keeps the executable summary when the setup state cannot be read.
  assert.equal(await launcher.text('#setup-binary-status'), 'release only');
  assert.equal(await launcher.text('#setup-config-path'), '-');
  assert.equal(await launcher.text('#status-label'), 'Stopped');
  assert.equal(await launcher.text('#status-pid'), 'PID: -');
  assert.equal(await launcher.text('#btn-toggle-logs'), 'Show logs (2)');

  await launcher.page.evaluate(() => document.getElementById('dashboard-view').classList.remove('hidden'));
  await launcher.expandLogs();
  const rows = await launcher.logRows();
  assert.deepEqual(rows.map((row) => [row.level, row.message]), [
    ['ERROR', 'Failed to get status: status <b>broken</b>'],
    ['WARN', 'No existing logs found yet'],
  ]);
  assert.equal(await launcher.page.$$eval('#log-container b', (found) => found.length), 0);

  // The poll still starts.
  await launcher.advance(2000);
  assert.equal((await launcher.invokedNames()).at(-1), 'get_logs');
});

test('the catalogue failure shows in the error banner', async () => {
  const launcher = await session.open({ prepare: (host) => (host.setupState = completeSetup({ needs_setup: true })) });
  assert.equal(await launcher.text('#setup-error'),
    'Failed to load provider catalog: Command get_setup_provider_catalog not found');
  assert.equal(await launcher.isHidden('#setup-view'), false);
});

test('the executable summary covers both profiles', async () => {
  const cases = [
    [{ debug_exists: true, release_exists: true }, 'debug & release'],
    [{ debug_exists: false, release_exists: true }, 'release only'],
    [{ debug_exists: true, release_exists: false }, 'debug only'],
    [{ debug_exists: false, release_exists: false }, 'not built'],
  ];
  for (const [binaryStatus, text] of cases) {
    const launcher = await session.open({
      prepare: (host) => {
        host.binaryStatus = binaryStatus;
        host.reject('get_setup_state', 'unreadable');
      },
    });
    assert.equal(await launcher.text('#setup-binary-status'), text);
  }
});
