'use strict';

const nodeTest = require('node:test');
const assert = require('node:assert/strict');
const { usePageSession, completeSetup } = require('./support/launcher_page');

const { test } = nodeTest;
const session = usePageSession(nodeTest);

const NOTHING_INSTALLED = { whisper_installed: false, piper_installed: false, whisper_model: null, piper_voice: null };
const BOTH_INSTALLED = {
  whisper_installed: true,
  piper_installed: true,
  whisper_model: 'base',
  piper_voice: 'en_US-libritts-high',
};

// Shows the wizard's voice step, as the wizard does when the user reaches it.
async function showVoiceStep(launcher) {
  await launcher.page.evaluate(() => {
    document.getElementById('setup-view').classList.remove('hidden');
    document.getElementById('dashboard-view').classList.add('hidden');
    for (const panel of document.querySelectorAll('[data-step-panel]')) {
      panel.classList.toggle('active', panel.dataset.stepPanel === '4');
    }
  });
}

async function cards(launcher, grid) {
  return launcher.page.$$eval(`${grid} .voice-model-card`, (found) =>
    found.map((card) => `${card.children[0].textContent} | ${card.children[1].textContent}${card.classList.contains('selected') ? ' *' : ''}`),
  );
}

async function panel(launcher) {
  return {
    stt: await launcher.text('#voice-stt-status'),
    tts: await launcher.text('#voice-tts-status'),
    chip: await launcher.text('#voice-status-chip'),
    ready: await launcher.page.$eval('#voice-status-chip', (el) => el.classList.contains('ready')),
    installButton: !(await launcher.isHidden('#btn-install-voice-dash')),
  };
}

async function bar(launcher, prefix) {
  return {
    shown: !(await launcher.isHidden(`#voice-${prefix}-progress-wrap`)),
    label: await launcher.text(`#voice-${prefix}-progress-label`),
    fill: await launcher.page.$eval(`#voice-${prefix}-progress-fill`, (el) => el.style.width),
    text: await launcher.text(`#voice-${prefix}-progress-text`),
  };
}

async function installRequests(launcher) {
  return (await launcher.calls())
    .filter((call) => call.kind === 'invoke' && call.name === 'install_voice')
    .map((call) => call.args);
}

test('the voice step offers the Whisper models and the Piper voices by language', async () => {
  const launcher = await session.open();
  await showVoiceStep(launcher);
  assert.equal(await launcher.text('#wizard-voice-step .wizard-heading'), 'Voice setup Optional');
  assert.equal(await launcher.isHidden('#stt-model-cards'), true);
  assert.equal(await launcher.isHidden('#tts-local-options'), true);
  assert.equal(await launcher.isHidden('#voice-download-section'), true);

  await launcher.click('#stt-mode-toggle [data-mode="local"]');
  assert.deepEqual(await launcher.page.$$eval('#stt-mode-toggle .voice-mode-btn.active', (b) => b.map((x) => x.textContent)), ['Whisper (local)']);
  assert.deepEqual(await cards(launcher, '#stt-model-cards'), [
    'Tiny | 75 MB — Fastest',
    'Base | 142 MB — Balanced *',
    'Small | 466 MB — Accurate',
    'Medium | 1.5 GB — Best accuracy',
  ]);
  assert.equal(await launcher.isHidden('#voice-download-section'), false);
  await launcher.click('#stt-model-cards [data-model="small"]');
  assert.equal((await cards(launcher, '#stt-model-cards'))[2], 'Small | 466 MB — Accurate *');

  await launcher.click('#tts-mode-toggle [data-mode="local"]');
  assert.equal(await launcher.page.$eval('#tts-lang-select', (el) => el.value), 'en');
  assert.deepEqual(await cards(launcher, '#tts-voice-cards'), [
    'LibriTTS | high *',
    'Lessac | medium',
    'Amy | medium',
    'Semaine | medium',
  ]);
  await launcher.page.selectOption('#tts-lang-select', 'fr');
  await launcher.settle();
  assert.deepEqual(await cards(launcher, '#tts-voice-cards'), ['Siwis | medium *']);
  await launcher.page.selectOption('#tts-lang-select', 'de');
  await launcher.settle();
  assert.deepEqual(await cards(launcher, '#tts-voice-cards'), ['Thorsten | medium *']);
  await launcher.page.selectOption('#tts-lang-select', 'en');
  await launcher.settle();
  assert.equal((await cards(launcher, '#tts-voice-cards'))[0], 'LibriTTS | high *');

  // Back to the browser's engines: the download area goes away again.
  await launcher.click('#stt-mode-toggle [data-mode="browser"]');
  assert.equal(await launcher.isHidden('#voice-download-section'), false);
  await launcher.click('#tts-mode-toggle [data-mode="browser"]');
  assert.equal(await launcher.isHidden('#voice-download-section'), true);
  assert.equal(await launcher.isHidden('#stt-model-cards'), true);
  assert.equal(await launcher.isHidden('#voice-wiz-ready'), true);
});

test('the dashboard panel shows the installed engines and the chip', async () => {
  const cases = [
    ['not answered', null, { stt: '-', tts: '-', chip: 'Not set up', ready: false, installButton: true }],
    ['both installed', BOTH_INSTALLED,
      { stt: 'Installed (base)', tts: 'Installed (en_US-libritts-high)', chip: 'Voice ready', ready: true, installButton: false }],
    ['one engine without a model', { ...NOTHING_INSTALLED, whisper_installed: true },
      { stt: 'Installed', tts: 'Not installed', chip: 'Not installed', ready: false, installButton: false }],
    ['nothing installed', NOTHING_INSTALLED,
      { stt: 'Not installed', tts: 'Not installed', chip: 'Not installed', ready: false, installButton: true }],
  ];
  for (const [what, status, expected] of cases) {
    const launcher = await session.open({
      prepare: (host) => {
        if (status) host.handle('check_voice_status', () => status);
        else host.reject('check_voice_status', 'no voice here');
      },
    });
    assert.deepEqual(await panel(launcher), expected, what);
  }
});

test('an engine chosen as local but missing brings the install button back', async () => {
  const launcher = await session.open({
    prepare: (host) => host.handle('check_voice_status', () => ({ ...NOTHING_INSTALLED, whisper_installed: true })),
  });
  assert.equal((await panel(launcher)).installButton, false);
  await showVoiceStep(launcher);
  await launcher.click('#tts-mode-toggle [data-mode="local"]');
  // Showing the dashboard checks the status again.
  await launcher.emit('setup-state-changed', completeSetup());
  assert.equal((await panel(launcher)).installButton, true);
  assert.equal(await launcher.isHidden('#voice-wiz-ready'), true);

  launcher.host.handle('check_voice_status', () => BOTH_INSTALLED);
  await launcher.emit('setup-state-changed', completeSetup());
  assert.equal((await panel(launcher)).installButton, false);
  assert.equal(await launcher.isHidden('#voice-wiz-ready'), false);
});

test('both buttons send the request built from the wizard fields', async () => {
  const launcher = await session.open({
    prepare: (host) => {
      host.handle('check_voice_status', () => NOTHING_INSTALLED);
      host.handle('install_voice', () => NOTHING_INSTALLED);
    },
  });
  // The initial fields choose no local engine: the host answers at once and sends no event.
  await launcher.click('#btn-install-voice-dash');
  assert.deepEqual(await bar(launcher, 'dash'), { shown: true, label: 'Starting download...', fill: '0%', text: '0%' });

  await showVoiceStep(launcher);
  await launcher.click('#stt-mode-toggle [data-mode="local"]');
  await launcher.click('#stt-model-cards [data-model="small"]');
  await launcher.click('#tts-mode-toggle [data-mode="local"]');
  await launcher.page.selectOption('#tts-lang-select', 'de');
  await launcher.click('#btn-download-voice');
  assert.deepEqual(await installRequests(launcher), [
    { payload: { install_whisper: false, whisper_model: 'base', install_piper: false, piper_voice: 'en_US-libritts-high' } },
    { payload: { install_whisper: true, whisper_model: 'small', install_piper: true, piper_voice: 'de_DE-thorsten-medium' } },
  ]);
  assert.equal(await launcher.isDisabled('#btn-download-voice'), false);
});

test('progress events drive the label and the bar until the first complete event', async () => {
  let installed = NOTHING_INSTALLED;
  let release;
  const launcher = await session.open({
    prepare: (host) => {
      host.handle('check_voice_status', () => installed);
      host.handle('install_voice', () => installed);
      release = host.hold('install_voice');
    },
  });
  await showVoiceStep(launcher);
  await launcher.click('#tts-mode-toggle [data-mode="local"]');
  await launcher.click('#btn-download-voice');
  assert.equal(await launcher.isDisabled('#btn-download-voice'), true);
  assert.deepEqual(await bar(launcher, 'wiz'), { shown: true, label: 'Starting download...', fill: '0%', text: '0%' });

  const steps = [
    [{ model_id: 'piper', stage: 'downloading_binary', progress: 0.125, message: 'downloading_binary 50%' },
      { label: 'piper — downloading_binary', fill: '13%', text: '13%' }],
    [{ model_id: 'piper', stage: 'downloading_voice', progress: 0.3, message: 'Downloading voice en_US-libritts-high...' },
      { label: 'piper — downloading_voice', fill: '30%', text: '30%' }],
    [{ stage: 'downloading_voice_config' }, { label: ' — downloading_voice_config', fill: '0%', text: '0%' }],
  ];
  for (const [payload, expected] of steps) {
    await launcher.emit('voice-progress', payload);
    assert.deepEqual(await bar(launcher, 'wiz'), { shown: true, ...expected });
  }

  installed = { ...NOTHING_INSTALLED, piper_installed: true, piper_voice: 'en_US-libritts-high' };
  await launcher.emit('voice-progress', { model_id: 'piper', stage: 'complete', progress: 1.0, message: 'Piper ready!' });
  assert.deepEqual(await bar(launcher, 'wiz'), { shown: true, label: 'piper — complete', fill: '100%', text: '100%' });
  assert.equal(await launcher.isHidden('#voice-wiz-ready'), false);
  assert.equal(await launcher.text('#voice-tts-status'), 'Installed (en_US-libritts-high)');

  // The page no longer follows the events, and the bar goes away two seconds later.
  await launcher.emit('voice-progress', { model_id: 'piper', stage: 'downloading_voice', progress: 0.5 });
  assert.equal((await bar(launcher, 'wiz')).text, '100%');
  await launcher.advance(1999);
  assert.equal((await bar(launcher, 'wiz')).shown, true);
  await launcher.advance(1);
  assert.equal((await bar(launcher, 'wiz')).shown, false);

  assert.equal(await launcher.isDisabled('#btn-download-voice'), true);
  release();
  await launcher.settle();
  assert.equal(await launcher.isDisabled('#btn-download-voice'), false);
  assert.equal(await launcher.isHidden('#voice-wiz-ready'), false);
});

test('a refused install shows the host text and frees the button', async () => {
  const refusal =
    'Automatic Whisper binary installation is only supported on Windows. Please install whisper.cpp manually.';
  let release;
  const launcher = await session.open({
    prepare: (host) => {
      host.handle('check_voice_status', () => NOTHING_INSTALLED);
      host.reject('install_voice', refusal);
      release = host.hold('install_voice');
    },
  });
  await showVoiceStep(launcher);
  await launcher.click('#stt-mode-toggle [data-mode="local"]');
  await launcher.click('#btn-download-voice');
  await launcher.emit('voice-progress', {
    model_id: 'whisper',
    stage: 'downloading_binary',
    progress: 0.0,
    message: 'Downloading Whisper binary...',
  });
  assert.deepEqual(await bar(launcher, 'wiz'), { shown: true, label: 'whisper — downloading_binary', fill: '0%', text: '0%' });
  release();
  await launcher.settle();
  assert.deepEqual(await bar(launcher, 'wiz'), { shown: true, label: `Error: ${refusal}`, fill: '0%', text: '0%' });
  assert.equal(await launcher.isDisabled('#btn-download-voice'), false);
  assert.equal(await launcher.isHidden('#voice-wiz-ready'), true);

  // Markup in a host text is shown as text.
  launcher.host.reject('install_voice', 'Download failed: <b>bold</b>');
  await launcher.emit('setup-state-changed', completeSetup());
  await launcher.click('#btn-install-voice-dash');
  assert.equal((await bar(launcher, 'dash')).label, 'Error: Download failed: <b>bold</b>');
  assert.equal(await launcher.page.$$eval('#voice-panel b', (found) => found.length), 0);
});
