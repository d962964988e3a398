'use strict';

const nodeTest = require('node:test');
const assert = require('node:assert/strict');
const { usePageSession, PATHS, completeSetup } = require('./support/launcher_page');
const {
  CATALOGUE,
  firstRun,
  prepareWizardHost,
  fill,
  choose,
  check,
  step,
  banner,
  continueTo,
  invokes,
} = require('./support/wizard_page');

const { test } = nodeTest;
const session = usePageSession(nodeTest);

function openWizard(setupState, more) {
  return session.open({
    prepare: (host) => {
      prepareWizardHost(host, setupState);
      if (more) more(host);
    },
  });
}

async function optionTexts(launcher, selector) {
  return launcher.page.$$eval(`${selector} option`, (options) =>
    options.map((option) => ({ value: option.value, text: option.textContent, disabled: option.disabled })),
  );
}

// The page log lines, read on the dashboard (the finish view leads there).
async function logMessages(launcher) {
  if (!(await launcher.isHidden('#finish-view'))) await launcher.click('#btn-finish-dashboard');
  await launcher.expandLogs();
  await launcher.advance(100);
  return launcher.logRows();
}

// Walks a first run with a typed OpenRouter key to the review step.
async function toReview(launcher, { key = 'sk-or-1', password = 'pw' } = {}) {
  await choose(launcher, '#provider-select', 'openrouter');
  await continueTo(launcher, 1);
  await fill(launcher, '#provider-api-key', key);
  await continueTo(launcher, 3);
  await fill(launcher, '#workspace-path', '/home/me/work');
  await continueTo(launcher, 6);
  await fill(launcher, '#password-input', password);
  await fill(launcher, '#password-confirm', password);
}

test('the provider list reads "Name (id)", filters on name, id and description, and falls back to all', async () => {
  const launcher = await openWizard();
  assert.equal(await launcher.isHidden('#setup-view'), false);
  assert.deepEqual(
    (await optionTexts(launcher, '#provider-select')).map((option) => option.text),
    CATALOGUE.map((entry) => `${entry.name} (${entry.id})`),
  );
  assert.equal(await launcher.page.inputValue('#provider-select'), 'anthropic');
  assert.equal(await launcher.text('#provider-desc'), 'Claude family');

  const cases = [
    ['open', ['openai', 'openrouter'], 'openai'],
    ['CLAUDE', ['anthropic'], 'anthropic'],
    ['github-', ['github-copilot'], 'github-copilot'],
    // Nothing matches: every provider is listed and the catalogue's first one is chosen.
    ['no such provider', CATALOGUE.map((entry) => entry.id), 'anthropic'],
  ];
  for (const [query, listed, selected] of cases) {
    await fill(launcher, '#provider-search', query);
    const options = await optionTexts(launcher, '#provider-select');
    assert.deepEqual(options.map((option) => option.value), listed, query);
    assert.equal(await launcher.page.inputValue('#provider-select'), selected, query);
  }

  // The model list: the default entry, then the provider's models by name; a search that matches
  // nothing lists every model, and one that hides the chosen model drops the choice.
  await fill(launcher, '#provider-search', '');
  await choose(launcher, '#provider-select', 'openrouter');
  await continueTo(launcher, 1);
  await fill(launcher, '#provider-api-key', 'k');
  await continueTo(launcher, 2);
  assert.deepEqual((await optionTexts(launcher, '#provider-model')).map((option) => option.text), [
    'Use provider default (choose later)',
    'OpenRouter Small',
    'OpenRouter Large',
  ]);
  await choose(launcher, '#provider-model', 'openrouter/large');
  await fill(launcher, '#model-search', 'zzz');
  assert.equal((await optionTexts(launcher, '#provider-model')).length, 3);
  await fill(launcher, '#model-search', 'small');
  assert.deepEqual((await optionTexts(launcher, '#provider-model')).map((option) => option.value), ['', 'openrouter/small']);
  assert.equal(await launcher.page.inputValue('#provider-model'), '');
});

test('each step check shows its exact text on Continue and on Save, and a passing step moves on', async () => {
  const launcher = await openWizard();
  // Steps 0, 2, 4 and 5 have no rule; a key of blanks is no key.
  await choose(launcher, '#provider-select', 'openrouter');
  await continueTo(launcher, 1);
  await fill(launcher, '#provider-api-key', '   ');
  await launcher.click('#wizard-next');
  assert.equal(await banner(launcher), 'Enter an API key to continue.');
  assert.equal(await step(launcher), 1);

  assert.equal(await launcher.isHidden('#provider-auth-signin'), true, 'OpenRouter has no sign-in');
  assert.equal(await launcher.isHidden('#provider-auth-note'), false);

  await fill(launcher, '#provider-api-key', 'sk-1');
  await continueTo(launcher, 3);
  assert.equal(await banner(launcher), '');
  await fill(launcher, '#workspace-path', '  ');
  await launcher.click('#wizard-next');
  assert.equal(await banner(launcher), 'Choose a workspace folder to continue.');
  await fill(launcher, '#workspace-path', '/w');
  await continueTo(launcher, 5);
  // A bot without a token passes, and the review says so.
  await check(launcher, '#discord-enabled', true);
  await continueTo(launcher, 6);
  assert.equal(await launcher.text('#review-discord'), 'No token');
  assert.equal(await launcher.isHidden('#wizard-next'), true);
  assert.equal(await launcher.isHidden('#wizard-save'), false);

  const saveCases = [
    ['', '', 'Enter a password or turn password protection off.'],
    ['secret', 'secreT', 'Passwords do not match yet.'],
    ['secret', 'secret ', 'Passwords do not match yet.'],
  ];
  for (const [password, confirm, text] of saveCases) {
    await fill(launcher, '#password-input', password);
    await fill(launcher, '#password-confirm', confirm);
    await launcher.click('#wizard-save');
    assert.equal(await banner(launcher), text, `${password}/${confirm}`);
  }
  assert.deepEqual(invokes(await launcher.calls(), 'save_setup_config'), []);
  assert.deepEqual(invokes(await launcher.calls(), 'validate_setup_provider'), []);

  // With the password switched off its fields are hidden and not checked.
  await check(launcher, '#password-enabled', false);
  assert.equal(await launcher.isHidden('#password-fields'), true);
  await launcher.click('#wizard-save');
  assert.equal(invokes(await launcher.calls(), 'save_setup_config').length, 1);
});

test('sign-in mode needs a sign-in or a saved one on step 1; an empty catalogue blocks every step', async () => {
  const launcher = await openWizard();
  await choose(launcher, '#provider-select', 'openai');
  await continueTo(launcher, 1);
  await launcher.click('#provider-auth-signin');
  assert.equal(await launcher.isHidden('#provider-api-key-wrap'), true);
  assert.equal(await launcher.isHidden('#btn-test-provider'), true);
  assert.equal(await launcher.isHidden('#provider-signin-row'), false);
  await launcher.click('#wizard-next');
  assert.equal(await banner(launcher), 'Sign in to continue.');

  const saved = await openWizard(firstRun({ provider_type: 'openai', api_key_configured: true }));
  await continueTo(saved, 1);
  await saved.click('#provider-auth-signin');
  await continueTo(saved, 2);

  const empty = await openWizard(firstRun(), (host) => host.handle('get_setup_provider_catalog', () => []));
  assert.deepEqual(await optionTexts(empty, '#provider-select'), []);
  assert.deepEqual(await optionTexts(empty, '#provider-model'), []);
  await empty.click('#wizard-next');
  assert.equal(await banner(empty), 'No providers available.');
  assert.equal(await step(empty), 0);
});

test('pills go back but never forward, Back is off on step 0, and Back clears the banner', async () => {
  const launcher = await openWizard(completeSetup({ needs_setup: true }));
  assert.equal(await launcher.isDisabled('#wizard-back'), true);
  await continueTo(launcher, 3);
  const pills = await launcher.page.$$eval('.wizard-pill', (all) =>
    all.map((pill) => `${pill.className}:${pill.querySelector('.wizard-pill-num').textContent}`),
  );
  assert.deepEqual(pills, [
    'wizard-pill done:✓', 'wizard-pill done:✓', 'wizard-pill done:✓', 'wizard-pill active:4',
    'wizard-pill:5', 'wizard-pill:6', 'wizard-pill:7',
  ]);
  await launcher.click('.wizard-pill[data-step="5"]');
  assert.equal(await step(launcher), 3);
  await fill(launcher, '#workspace-path', '');
  await launcher.click('#wizard-next');
  assert.notEqual(await banner(launcher), '');
  await launcher.click('#wizard-back');
  assert.equal(await banner(launcher), '');
  await launcher.click('.wizard-pill[data-step="0"]');
  assert.equal(await step(launcher), 0);
});

test('a test that succeeded lets Save skip its own; any change of model or key makes Save test again', async () => {
  const launcher = await openWizard();
  await toReview(launcher);
  await launcher.click('.wizard-pill[data-step="1"]');
  await launcher.click('#btn-test-provider');
  assert.equal(await launcher.text('#provider-test-result'), 'Connection looks good.');
  assert.equal(await launcher.page.getAttribute('#provider-test-result', 'class'), 'provider-test-result success');
  await continueTo(launcher, 6);

  // Nothing changed: no second test.
  const release = launcher.host.hold('save_setup_config');
  await launcher.click('#wizard-save');
  assert.equal(invokes(await launcher.calls(), 'validate_setup_provider').length, 1);
  assert.equal(await launcher.text('#wizard-save'), 'Saving...');
  assert.equal(await launcher.isDisabled('#wizard-save'), true);
  release();
  await launcher.settle();
  assert.equal(await launcher.isHidden('#finish-view'), false);

  // A changed model, or one more character in the key, each need a new test.
  for (const change of [
    async (page) => {
      await continueTo(page, 2);
      await choose(page, '#provider-model', 'openrouter/small');
    },
    (page) => fill(page, '#provider-api-key', 'sk-or-1x'),
  ]) {
    const again = await openWizard();
    await toReview(again);
    await again.click('.wizard-pill[data-step="1"]');
    await again.click('#btn-test-provider');
    await change(again);
    await continueTo(again, 6);
    await again.click('#wizard-save');
    const tests = invokes(await again.calls(), 'validate_setup_provider');
    assert.equal(tests.length, 2);
    assert.equal(invokes(await again.calls(), 'save_setup_config').length, 1);
  }
});

test('mend: a key edited while its test runs stays untested', async () => {
  const launcher = await openWizard();
  await toReview(launcher, { key: 'old-key' });
  await launcher.click('.wizard-pill[data-step="1"]');
  const release = launcher.host.hold('validate_setup_provider');
  await launcher.click('#btn-test-provider');
  assert.equal(await launcher.isDisabled('#btn-test-provider'), true);
  assert.equal(await launcher.page.getAttribute('#provider-test-result', 'class'), 'provider-test-result running');
  await fill(launcher, '#provider-api-key', 'new-key');
  release({ ok: true, message: 'Connection looks good.' });
  await launcher.settle();
  assert.equal(await launcher.isDisabled('#btn-test-provider'), false);

  await continueTo(launcher, 6);
  await launcher.click('#wizard-save');
  const tests = invokes(await launcher.calls(), 'validate_setup_provider');
  assert.deepEqual(tests.map((call) => call.args.payload.api_key), ['old-key', 'new-key']);
  assert.equal(invokes(await launcher.calls(), 'save_setup_config')[0].args.payload.api_key, 'new-key');
});

test('Save sends the 15 fields, starts the agent core, shows the finish view and opens the web UI', async () => {
  const launcher = await openWizard();
  await toReview(launcher, { key: ' sk-or-1 ' });
  await launcher.click('.wizard-pill[data-step="5"]');
  await fill(launcher, '#discord-token', 'tok');
  await fill(launcher, '#discord-user-id', '1, 2');
  await check(launcher, '#discord-enabled', true);
  await continueTo(launcher, 6);
  assert.equal(await launcher.text('#review-provider'), 'OpenRouter');
  assert.equal(await launcher.text('#review-workspace'), '/home/me/work');
  assert.equal(await launcher.text('#review-discord'), 'Enabled');
  assert.equal(await launcher.text('#review-config'), PATHS.config);

  const releaseTest = launcher.host.hold('validate_setup_provider');
  await launcher.click('#wizard-save');
  assert.equal(await launcher.text('#wizard-save'), 'Testing connection...');
  assert.equal(await launcher.isDisabled('#wizard-save'), true);
  releaseTest();
  await launcher.settle();

  const calls = await launcher.calls();
  assert.deepEqual(invokes(calls, 'save_setup_config')[0].args, {
    payload: {
      provider_type: 'openrouter',
      model: '',
      auth_mode: 'api_key',
      api_key: ' sk-or-1 ',
      workspace_path: '/home/me/work',
      password_enabled: true,
      password: 'pw',
      stt_mode: 'browser',
      stt_whisper_model: 'base',
      tts_mode: 'browser',
      tts_piper_language: 'en',
      tts_piper_voice: 'en_US-libritts-high',
      discord_enabled: true,
      discord_token: 'tok',
      discord_allowed_users: '1, 2',
    },
  });
  assert.deepEqual(invokes(calls, 'start_veltrin')[0].args, { profile: 'release' });
  assert.equal(invokes(calls, 'open_web_ui').length, 1);
  assert.equal(await launcher.isHidden('#finish-view'), false);
  assert.equal(await launcher.text('#finish-provider'), 'OpenRouter');
  assert.equal(await launcher.text('#finish-workspace'), '/home/me/work');
  assert.equal(await launcher.text('#finish-security'), 'Password required');
  assert.equal(await launcher.text('#wizard-save'), 'Save and Start VTN');
  assert.equal(await launcher.isDisabled('#wizard-save'), false);
  const lines = (await logMessages(launcher)).map((row) => `${row.level} ${row.message}`);
  assert.ok(lines.includes('INFO Setup saved. Launching VTN...'), lines.join('\n'));
  assert.ok(lines.includes('INFO Setup complete. Opened the Web UI in your browser.'), lines.join('\n'));
  // The typed secrets are gone from the form once the saved state is applied.
  assert.equal(await launcher.page.inputValue('#provider-api-key'), '');
  assert.equal(await launcher.page.inputValue('#password-input'), '');
});

test('every way a save can end leaves the button enabled and reading "Save and Start VTN"', async () => {
  const cases = [
    {
      name: 'the test answers not ok',
      host: (host) => host.handle('validate_setup_provider', () => ({ ok: false, message: 'OpenRouter rejected the credentials.' })),
      banner: 'Provider test failed: OpenRouter rejected the credentials.',
      saved: false,
      view: 'setup',
    },
    {
      name: 'the test is rejected',
      host: (host) => host.reject('validate_setup_provider', 'Could not reach OpenRouter: timed out'),
      banner: 'Provider test error: Could not reach OpenRouter: timed out',
      saved: false,
      view: 'setup',
    },
    {
      name: 'the save is rejected',
      host: (host) => host.reject('save_setup_config', 'Password must not be blank.'),
      banner: 'Password must not be blank.',
      saved: false,
      view: 'setup',
    },
    {
      name: 'the start fails',
      host: (host) => host.reject('start_veltrin', 'Veltrin binary not found'),
      banner: '',
      saved: true,
      view: 'dashboard',
      line: 'WARN Setup finished, but VTN still needs attention before it can run.',
    },
    {
      name: 'the browser does not open',
      host: (host) => host.reject('open_web_ui', 'no opener'),
      banner: '',
      saved: true,
      view: 'finish',
      line: 'WARN VTN started, but the browser did not open automatically.',
    },
  ];
  for (const c of cases) {
    const launcher = await openWizard(firstRun(), c.host);
    await toReview(launcher);
    await launcher.click('#wizard-save');
    assert.equal(await banner(launcher), c.banner, c.name);
    assert.equal(await launcher.text('#wizard-save'), 'Save and Start VTN', c.name);
    assert.equal(await launcher.isDisabled('#wizard-save'), false, c.name);
    assert.equal(await launcher.isHidden(`#${c.view}-view`), false, c.name);
    if (!c.saved) {
      // Still on the review step with its values.
      assert.equal(await step(launcher), 6, c.name);
      assert.equal(await launcher.page.inputValue('#password-input'), 'pw', c.name);
      assert.equal(await launcher.page.inputValue('#provider-api-key'), 'sk-or-1', c.name);
    }
    if (c.line) {
      const lines = (await logMessages(launcher)).map((row) => `${row.level} ${row.message}`);
      const at = lines.indexOf('INFO Setup saved. Launching VTN...');
      assert.ok(at >= 0 && lines.indexOf(c.line) > at, `${c.name}:\n${lines.join('\n')}`);
    }
  }
});

test('browser sign-in waits on the button, then moves to the model step, or shows the host text', async () => {
  const launcher = await openWizard();
  await choose(launcher, '#provider-select', 'openai');
  await continueTo(launcher, 1);
  await launcher.click('#provider-auth-signin');
  assert.equal(await launcher.text('#provider-test-result'),
    'Sign in first. You can pick a model after this step or later in the web UI.');

  const release = launcher.host.hold('start_setup_oauth');
  await launcher.click('#btn-provider-signin');
  assert.equal(await launcher.text('#btn-provider-signin'), 'Waiting for browser...');
  assert.equal(await launcher.isDisabled('#btn-provider-signin'), true);
  release({ opened: true, auth_url: 'https://auth.openai.invalid/', connected: true });
  await launcher.settle();
  assert.equal(await launcher.text('#btn-provider-signin'), 'Sign in with Provider');
  assert.equal(await launcher.isDisabled('#btn-provider-signin'), false);
  assert.equal(await step(launcher), 2);
  assert.equal(await launcher.text('#setup-notice'), 'Sign-in complete. Pick a model now or leave it for the web UI.');
  assert.equal(await launcher.text('#provider-test-result'), 'Signed in successfully.');
  // The model search stays in sign-in mode, and Save never tests in it.
  assert.equal(await launcher.isHidden('#model-search'), false);
  await continueTo(launcher, 3);
  await fill(launcher, '#workspace-path', '/w');
  await continueTo(launcher, 6);
  await check(launcher, '#password-enabled', false);
  await launcher.click('#wizard-save');
  const calls = await launcher.calls();
  assert.deepEqual(invokes(calls, 'validate_setup_provider'), []);
  const payload = invokes(calls, 'save_setup_config')[0].args.payload;
  assert.equal(payload.auth_mode, 'oauth');
  assert.equal(payload.api_key, '');

  const failing = await openWizard(firstRun(), (host) => host.reject('start_setup_oauth', 'OAuth callback timed out'));
  await choose(failing, '#provider-select', 'openai');
  await continueTo(failing, 1);
  await failing.click('#provider-auth-signin');
  await failing.click('#btn-provider-signin');
  assert.equal(await banner(failing), 'OAuth callback timed out');
  assert.equal(await failing.text('#provider-test-result'), 'Could not start sign-in flow.');
  assert.equal(await failing.text('#btn-provider-signin'), 'Sign in with Provider');
  assert.equal(await failing.isDisabled('#btn-provider-signin'), false);
  assert.equal(await step(failing), 1);
});

test('a browser sign-in the user left changes nothing when it ends, even minutes later with an error', async () => {
  const launcher = await openWizard(firstRun(), (host) => {
    host.reject('start_setup_oauth', 'OAuth callback timed out');
    host.handle('validate_setup_provider', () => ({ ok: true, message: 'OpenRouter connection looks good.' }));
  });
  const signInPage = async () => ({
    banner: await banner(launcher),
    test: await launcher.text('#provider-test-result'),
    button: await launcher.text('#btn-provider-signin'),
    disabled: await launcher.isDisabled('#btn-provider-signin'),
    step: await step(launcher),
  });

  // Left for another provider, which then tests fine.
  await choose(launcher, '#provider-select', 'openai');
  await continueTo(launcher, 1);
  await launcher.click('#provider-auth-signin');
  const endFirst = launcher.host.hold('start_setup_oauth');
  await launcher.click('#btn-provider-signin');
  await launcher.click('.wizard-pill[data-step="0"]');
  await choose(launcher, '#provider-select', 'openrouter');
  await continueTo(launcher, 1);
  await fill(launcher, '#provider-api-key', 'sk-or-1');
  await launcher.click('#btn-test-provider');
  const tested = await signInPage();
  assert.equal(tested.test, 'OpenRouter connection looks good.');
  assert.equal(tested.banner, '');
  await launcher.advance(300000);
  endFirst();
  await launcher.settle();
  assert.deepEqual(await signInPage(), tested);

  // Left for the other method, then for a newer sign-in of the same provider: the first one's
  // error neither ends the newer one's wait nor shows; the newer one's own answer still counts.
  await launcher.click('.wizard-pill[data-step="0"]');
  await choose(launcher, '#provider-select', 'openai');
  await continueTo(launcher, 1);
  await launcher.click('#provider-auth-signin');
  const endSecond = launcher.host.hold('start_setup_oauth');
  await launcher.click('#btn-provider-signin');
  await launcher.click('#provider-auth-api');
  const keyMode = await signInPage();
  assert.equal(keyMode.button, 'Sign in with Provider');
  await launcher.click('#provider-auth-signin');
  launcher.host.handle('start_setup_oauth', () => ({ opened: true, auth_url: 'https://a.invalid/', connected: true }));
  const endThird = launcher.host.hold('start_setup_oauth');
  await launcher.click('#btn-provider-signin');
  const waiting = await signInPage();
  assert.equal(waiting.button, 'Waiting for browser...');
  assert.equal(waiting.disabled, true);
  endSecond({ opened: true, auth_url: 'https://a.invalid/', connected: true });
  await launcher.settle();
  assert.deepEqual(await signInPage(), waiting);
  endThird();
  await launcher.settle();
  assert.equal(await launcher.text('#provider-test-result'), 'Signed in successfully.');
  assert.equal(await launcher.text('#btn-provider-signin'), 'Sign in with Provider');
  assert.equal(await step(launcher), 2);
});

async function startDeviceCode(launcher) {
  await choose(launcher, '#provider-select', 'github-copilot');
  await continueTo(launcher, 1);
  await launcher.click('#provider-auth-signin');
  await launcher.click('#btn-provider-signin');
}

function deviceCodeHost(interval, pollAnswers) {
  return (host) => {
    host.handle('start_device_code_oauth', () => ({
      user_code: 'ABCD-1234',
      verification_uri: 'https://github.com/login/device',
      device_code: 'dc-1',
      interval,
    }));
    const answers = pollAnswers || [];
    host.handle('poll_device_code_oauth', () =>
      answers.shift() || { status: 'pending', access_token: null, message: 'Waiting for authorization...' },
    );
  };
}

test('a device code is shown, polled one period after the answer, and a success moves to the model step', async () => {
  for (const [interval, period] of [[0, 5000], [7, 7000]]) {
    const launcher = await openWizard(firstRun(), deviceCodeHost(interval, [
      { status: 'pending', access_token: null, message: '' },
      { status: 'success', access_token: null, message: 'Signed in successfully.' },
    ]));
    await startDeviceCode(launcher);
    assert.equal(await launcher.text('#device-code-value'), 'ABCD-1234');
    assert.equal(await launcher.text('#device-code-url'), 'github.com/login/device');
    assert.equal(await launcher.isHidden('#device-code-hint'), false);
    assert.equal(await launcher.isHidden('#provider-signin-hint'), true);
    assert.equal(await launcher.text('#btn-provider-signin'), 'Cancel');

    const polls = async () => invokes(await launcher.calls(), 'poll_device_code_oauth');
    await launcher.advance(period - 1);
    assert.equal((await polls()).length, 0, `interval ${interval}`);
    await launcher.advance(1);
    assert.deepEqual((await polls()).map((call) => call.args),
      [{ payload: { provider_type: 'github-copilot', device_code: 'dc-1' } }]);
    assert.equal(await launcher.text('#device-code-status'), 'Waiting for authorization...');
    await launcher.advance(period);
    assert.equal((await polls()).length, 2);
    assert.equal(await step(launcher), 2);
    assert.equal(await launcher.text('#setup-notice'), 'Device sign-in complete. Pick a model now or leave it for the web UI.');
    assert.equal(await launcher.isHidden('#device-code-hint'), true);
    await launcher.advance(period * 3);
    assert.equal((await polls()).length, 2, 'polling stopped');
  }
});

test('device-code failures: a poll error, a rejected poll and a rejected start', async () => {
  const errored = await openWizard(firstRun(), deviceCodeHost(5, [
    { status: 'error', access_token: null, message: 'The device code expired.' },
  ]));
  await startDeviceCode(errored);
  await errored.advance(5000);
  assert.equal(await banner(errored), 'Sign-in failed: The device code expired.');
  assert.equal(await errored.text('#provider-test-result'), 'Sign-in failed.');
  assert.equal(await errored.text('#btn-provider-signin'), 'Sign in with Provider');
  await errored.advance(20000);
  assert.equal(invokes(await errored.calls(), 'poll_device_code_oauth').length, 1);

  const rejected = await openWizard(firstRun(), (host) => {
    deviceCodeHost(5)(host);
    host.reject('poll_device_code_oauth', 'Poll request failed: connection refused');
  });
  await startDeviceCode(rejected);
  await rejected.advance(5000);
  assert.equal(await banner(rejected), 'Poll error: Poll request failed: connection refused');
  assert.equal(await rejected.isHidden('#device-code-hint'), true);

  const refused = await openWizard(firstRun(), (host) =>
    host.reject('start_device_code_oauth', 'No OAuth client ID configured for GitHub Copilot'));
  await startDeviceCode(refused);
  assert.equal(await banner(refused), 'No OAuth client ID configured for GitHub Copilot');
  assert.equal(await refused.text('#provider-test-result'), 'Could not start sign-in.');
  assert.equal(await refused.text('#btn-provider-signin'), 'Sign in with Provider');
  assert.equal(await refused.isDisabled('#btn-provider-signin'), false);
});

test('Cancel and a switch to the API key stop the polling without sending anything', async () => {
  for (const stop of ['#btn-provider-signin', '#provider-auth-api']) {
    const launcher = await openWizard(firstRun(), deviceCodeHost(5));
    await startDeviceCode(launcher);
    await launcher.advance(5000);
    const before = (await launcher.calls()).length;
    await launcher.click(stop);
    assert.equal(await launcher.isHidden('#device-code-hint'), true, stop);
    assert.equal(await launcher.isHidden('#provider-signin-hint'), false, stop);
    assert.equal(await launcher.text('#btn-provider-signin'), 'Sign in with Provider', stop);
    await launcher.advance(30000);
    const later = (await launcher.calls()).slice(before).filter((call) => call.name !== 'get_logs');
    assert.deepEqual(later, [], stop);
  }
});

test('mend: switching the provider stops device-code polling, and its late success is ignored', async () => {
  const launcher = await openWizard(firstRun(), deviceCodeHost(5));
  await startDeviceCode(launcher);
  const release = launcher.host.hold('poll_device_code_oauth');
  await launcher.advance(5000);
  assert.equal(invokes(await launcher.calls(), 'poll_device_code_oauth').length, 1);

  // The user goes back and picks another provider that also signs in.
  await launcher.click('.wizard-pill[data-step="0"]');
  await choose(launcher, '#provider-select', 'openai');
  await launcher.click('#wizard-next');
  await launcher.click('#provider-auth-signin');
  assert.equal(await launcher.isHidden('#device-code-hint'), true);
  await launcher.advance(30000);
  const polls = invokes(await launcher.calls(), 'poll_device_code_oauth');
  assert.deepEqual(polls.map((call) => call.args.payload.provider_type), ['github-copilot']);

  release({ status: 'success', access_token: null, message: 'Signed in successfully.' });
  await launcher.settle();
  assert.equal(await step(launcher), 1);
  assert.equal(await launcher.text('#provider-test-result'),
    'Sign in first. You can pick a model after this step or later in the web UI.');
  await launcher.click('#wizard-next');
  assert.equal(await banner(launcher), 'Sign in to continue.');
});

test('mend: a late poll answer does not overturn a device sign-in that succeeded', async () => {
  const launcher = await openWizard(firstRun(), deviceCodeHost(5));
  await startDeviceCode(launcher);
  const releaseFirst = launcher.host.hold('poll_device_code_oauth');
  await launcher.advance(5000);
  // Cancelled while its poll waits, then started again: the new flow signs in.
  await launcher.click('#btn-provider-signin');
  await launcher.click('#btn-provider-signin');
  launcher.host.handle('poll_device_code_oauth', () => ({ status: 'success', access_token: null, message: 'Signed in successfully.' }));
  await launcher.advance(5000);
  assert.equal(await step(launcher), 2);
  releaseFirst({ status: 'error', access_token: null, message: 'access_denied' });
  await launcher.settle();
  assert.equal(await banner(launcher), '');
  assert.equal(await launcher.text('#provider-test-result'), 'Signed in successfully.');
  await launcher.click('.wizard-pill[data-step="1"]');
  await continueTo(launcher, 2);
});

test('mend: a poll that is not answered yet holds back the next tick instead of sending another', async () => {
  const launcher = await openWizard(firstRun(), deviceCodeHost(5));
  await startDeviceCode(launcher);
  const release = launcher.host.hold('poll_device_code_oauth');
  const polls = async () => invokes(await launcher.calls(), 'poll_device_code_oauth').length;
  await launcher.advance(5000);
  assert.equal(await polls(), 1);
  // The token endpoint keeps the first poll for 40 s and more: no tick sends a second.
  await launcher.advance(45000);
  assert.equal(await polls(), 1);
  assert.equal(await launcher.text('#btn-provider-signin'), 'Cancel');

  // Once it is answered, the ticks poll again.
  release({ status: 'pending', access_token: null, message: 'Waiting for authorization...' });
  await launcher.settle();
  assert.equal(await launcher.text('#device-code-status'), 'Waiting for authorization...');
  await launcher.advance(5000);
  assert.equal(await polls(), 2);
  await launcher.advance(5000);
  assert.equal(await polls(), 3);
});

test('Ollama discovery: found models are listed; a failure shows the disabled hint and no banner', async () => {
  const found = await openWizard(firstRun({ provider_type: 'ollama' }));
  assert.equal(await found.page.inputValue('#provider-select'), 'ollama');
  assert.deepEqual((await optionTexts(found, '#provider-model')).map((option) => option.value), ['', 'llama3:8b']);
  assert.deepEqual(invokes(await found.calls(), 'discover_setup_provider_models')[0].args,
    { payload: { provider_type: 'ollama' } });

  const down = await openWizard(firstRun(), (host) =>
    host.reject('discover_setup_provider_models', 'Could not reach Ollama. Make sure the Ollama app or service is running on this machine.'));
  await choose(down, '#provider-select', 'ollama');
  assert.deepEqual(await optionTexts(down, '#provider-model'), [
    { value: '', text: 'Use provider default (choose later)', disabled: false },
    { value: '', text: 'No Ollama models found (is Ollama running?)', disabled: true },
  ]);
  assert.equal(await banner(down), '');
  // Ollama needs no key, so step 1 passes without one.
  await continueTo(down, 2);
});

test('Test Connection without a usable key, and in-flight and rejected tests', async () => {
  const launcher = await openWizard(firstRun(), (host) =>
    host.reject('validate_setup_provider', 'Enter an API key before testing this provider'));
  await choose(launcher, '#provider-select', 'openrouter');
  await continueTo(launcher, 1);
  assert.equal(await launcher.text('#provider-saved-key-status'), 'No saved key for this provider yet');
  await launcher.click('#btn-test-provider');
  assert.equal(await banner(launcher), 'Enter an API key or keep an existing saved one before testing.');
  assert.deepEqual(invokes(await launcher.calls(), 'validate_setup_provider'), []);
  await fill(launcher, '#provider-api-key', 'k');
  await launcher.click('#btn-test-provider');
  assert.equal(await banner(launcher), '');
  assert.equal(await launcher.text('#provider-test-result'), 'Enter an API key before testing this provider');
  assert.equal(await launcher.page.getAttribute('#provider-test-result', 'class'), 'provider-test-result error');

  // With a saved key the test may go without a typed one.
  const saved = await openWizard(completeSetup({ needs_setup: true }));
  await continueTo(saved, 1);
  assert.equal(await saved.text('#provider-saved-key-status'), 'Saved key found and ready to reuse');
  assert.equal(await saved.text('#provider-key-help'),
    'Get a key from OpenRouter. Leave this blank to keep the saved key already stored in your config.');
  await saved.click('#btn-test-provider');
  assert.deepEqual(invokes(await saved.calls(), 'validate_setup_provider')[0].args,
    { payload: { provider_type: 'openrouter', api_key: '' } });
});

test('Reconfigure clears the typed secrets and starts over from the saved setup', async () => {
  const launcher = await openWizard();
  await toReview(launcher, { key: 'sk-typed', password: 'pw1' });
  await launcher.click('.wizard-pill[data-step="5"]');
  await fill(launcher, '#discord-token', 'bot-token');
  await fill(launcher, '#discord-user-id', '42');
  await check(launcher, '#discord-enabled', true);
  await launcher.click('.wizard-pill[data-step="0"]');
  await fill(launcher, '#provider-search', 'o');

  // Saved elsewhere meanwhile: the dashboard shows; then Reconfigure.
  await launcher.emit('setup-state-changed', completeSetup({ provider_type: 'openrouter', workspace_path: '/saved' }));
  assert.equal(await launcher.isHidden('#dashboard-view'), false);
  await launcher.click('#btn-open-setup');

  assert.equal(await launcher.isHidden('#setup-view'), false);
  assert.equal(await step(launcher), 0);
  assert.equal(await launcher.text('#setup-notice'), 'Reconfigure provider, model, workspace, and security settings.');
  assert.equal(await launcher.page.inputValue('#provider-select'), 'openrouter');
  // The provider search stays.
  assert.equal(await launcher.page.inputValue('#provider-search'), 'o');
  for (const selector of ['#provider-api-key', '#password-input', '#password-confirm', '#discord-token', '#discord-user-id']) {
    assert.equal(await launcher.page.inputValue(selector), '', selector);
  }
  assert.equal(await launcher.page.isChecked('#discord-enabled'), false);
  assert.equal(await launcher.page.inputValue('#workspace-path'), '/saved');
  assert.equal(await launcher.page.isChecked('#password-enabled'), false);
});

test('Browse takes the chosen folder, keeps the field on cancel and reports a failed picker', async () => {
  const answers = ['/picked/folder', null];
  const launcher = await openWizard(firstRun(), (host) => host.handle('browse_workspace_folder', () => answers.shift()));
  await choose(launcher, '#provider-select', 'ollama');
  await continueTo(launcher, 3);
  await launcher.click('#btn-browse-workspace');
  assert.equal(await launcher.page.inputValue('#workspace-path'), '/picked/folder');
  await launcher.click('#btn-browse-workspace');
  assert.equal(await launcher.page.inputValue('#workspace-path'), '/picked/folder');
  await continueTo(launcher, 4);

  launcher.host.reject('browse_workspace_folder', 'No display');
  await launcher.click('.wizard-pill[data-step="3"]');
  await launcher.click('#btn-browse-workspace');
  assert.equal(await banner(launcher), 'Could not open the folder picker: No display');
});

test('the Discord guide opens and closes', async () => {
  const launcher = await openWizard(completeSetup({ needs_setup: true }));
  await continueTo(launcher, 5);
  assert.equal(await launcher.page.isVisible('#discord-guide-content'), false);
  await launcher.click('#discord-guide-toggle');
  assert.equal(await launcher.page.isVisible('#discord-guide-content'), true);
  assert.equal(await launcher.page.getAttribute('#discord-guide-toggle', 'class'), 'guide-toggle active');
  await launcher.click('#discord-guide-toggle');
  assert.equal(await launcher.page.isVisible('#discord-guide-content'), false);
});
