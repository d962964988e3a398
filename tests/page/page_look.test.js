'use strict';

// The page's structure, its layout in the narrow window, the contrast of its text, the rings of
// controls the keyboard reaches, and where the keyboard focus goes when the control under it
// disables or hides itself.

const nodeTest = require('node:test');
const assert = require('node:assert/strict');
const { usePageSession, runningStatus, stoppedStatus } = require('./support/launcher_page');
const { CATALOGUE, firstRun, prepareWizardHost, fill, step, continueTo } = require('./support/wizard_page');

const { test } = nodeTest;
const session = usePageSession(nodeTest);

function openWizard(more, options) {
  return session.open({
    ...options,
    prepare: (host) => {
      prepareWizardHost(host, firstRun());
      if (more) more(host);
    },
  });
}

async function focusedId(launcher) {
  return launcher.page.evaluate(() => {
    const active = document.activeElement;
    return active && active !== document.body ? active.id || active.tagName : 'body';
  });
}

async function press(launcher, key) {
  await launcher.page.keyboard.press(key);
  await launcher.settle();
}

test('the wizard has seven step panels numbered 0 to 6, and no id is used twice in the page', async () => {
  const launcher = await openWizard();
  const structure = await launcher.page.evaluate(() => {
    const ids = Array.from(document.querySelectorAll('[id]'), (el) => el.id);
    return {
      panels: Array.from(document.querySelectorAll('.wizard-panel'), (panel) => panel.dataset.stepPanel),
      repeated: ids.filter((id, at) => ids.indexOf(id) !== at),
      // The voice step and panel have been filled in by now, so their ids count too.
      voiceIds: ['stt-mode-toggle', 'tts-lang-select', 'voice-status-chip'].filter((id) => ids.includes(id)).length,
    };
  });
  assert.deepEqual(structure.panels, ['0', '1', '2', '3', '4', '5', '6']);
  assert.deepEqual(structure.repeated, []);
  assert.equal(structure.voiceIds, 3);

  // On step 4 the one active panel is the filled voice step.
  await continueTo(launcher, 1);
  await fill(launcher, '#provider-api-key', 'sk-1');
  await continueTo(launcher, 3);
  await fill(launcher, '#workspace-path', '/w');
  await continueTo(launcher, 4);
  const active = await launcher.page.$$eval('.wizard-panel.active', (panels) =>
    panels.map((panel) => panel.querySelector('.wizard-heading')?.textContent ?? ''),
  );
  assert.deepEqual(active, ['Voice setup Optional']);
});

// Where the dashboard's parts sit, and how far each scrolls.
async function dashboardLayout(launcher) {
  return launcher.page.evaluate(() => {
    const content = document.querySelector('.content');
    const control = document.querySelector('.control-panel');
    const log = document.querySelector('.log-panel');
    const list = document.getElementById('log-container');
    return {
      pageScrolls: content.scrollHeight > content.clientHeight,
      controlScrolls: control.scrollHeight > control.clientHeight && getComputedStyle(control).overflowY === 'auto',
      controlHeight: control.getBoundingClientRect().height,
      logBottom: log.getBoundingClientRect().bottom,
      listHeight: list.getBoundingClientRect().height,
      viewport: window.innerHeight,
    };
  });
}

test('at 820 px or less the control panel scrolls by itself and the open log list fills the rest', async () => {
  for (const [width, height] of [[700, 620], [620, 500], [820, 620]]) {
    const launcher = await session.open({ width, height });
    let layout = await dashboardLayout(launcher);
    assert.equal(layout.pageScrolls, false, `${width}x${height}: the page scrolls as a whole`);
    // Collapsed, the log panel is only its header at the bottom of the window.
    assert.equal(layout.logBottom, height - 8, `${width}x${height} collapsed`);

    await launcher.expandLogs();
    layout = await dashboardLayout(launcher);
    assert.equal(layout.pageScrolls, false, `${width}x${height}: the page scrolls with logs open`);
    assert.equal(layout.controlScrolls, true, `${width}x${height}: the control panel does not scroll`);
    assert.equal(layout.logBottom, height - 8, `${width}x${height} expanded`);
    // At 11 px with a line height of 1.6, at least five lines at the smallest window size.
    assert.ok(layout.listHeight >= 5 * 17.6, `${width}x${height}: the log list is ${layout.listHeight} px high`);
  }
});

test('a long provider description wraps inside the wizard card', async () => {
  const address = `https://gateway.example.invalid/${'a'.repeat(40)}/packages/gateway/${'b'.repeat(10)}`;
  const launcher = await openWizard((host) => {
    const catalogue = JSON.parse(JSON.stringify(CATALOGUE));
    catalogue[0].description = `${address} - the gateway's documentation`;
    host.handle('get_setup_provider_catalog', () => catalogue);
  });
  const box = await launcher.page.evaluate(() => {
    const desc = document.getElementById('provider-desc');
    const card = document.querySelector('.setup-card').getBoundingClientRect();
    const content = document.querySelector('.content');
    return {
      text: desc.textContent,
      overflow: desc.scrollWidth - desc.clientWidth,
      right: desc.getBoundingClientRect().right,
      cardRight: card.right,
      pageScrollsSideways: content.scrollWidth > content.clientWidth,
    };
  });
  assert.ok(box.text.startsWith(address));
  assert.equal(box.overflow, 0);
  assert.ok(box.right <= box.cardRight, `${box.right} > ${box.cardRight}`);
  assert.equal(box.pageScrollsSideways, false);
});

test('the page takes no focus the user did not give it', async () => {
  const launcher = await openWizard();
  assert.equal(await focusedId(launcher), 'body');
  const dashboard = await session.open();
  assert.equal(await focusedId(dashboard), 'body');
});

test('the keyboard focus stays on Test Connection, and moves into the step when its control goes', async () => {
  const launcher = await openWizard();
  await continueTo(launcher, 1);
  await fill(launcher, '#provider-api-key', 'sk-1');

  // Test Connection is disabled while the host answers, and has the focus back afterwards.
  const release = launcher.host.hold('validate_setup_provider');
  await launcher.page.focus('#btn-test-provider');
  await press(launcher, 'Enter');
  assert.equal(await launcher.isDisabled('#btn-test-provider'), true);
  release();
  await launcher.settle();
  assert.equal(await launcher.text('#provider-test-result'), 'Connection looks good.');
  assert.equal(await focusedId(launcher), 'btn-test-provider');

  // Continue keeps the focus up to the review step, where it gives way to the password switch.
  await launcher.page.focus('#wizard-next');
  await press(launcher, 'Enter');
  assert.equal(await step(launcher), 2);
  assert.equal(await focusedId(launcher), 'wizard-next');
  await press(launcher, 'Enter');
  await fill(launcher, '#workspace-path', '/w');
  await launcher.page.focus('#wizard-next');
  for (const expected of [4, 5, 6]) {
    await press(launcher, 'Enter');
    assert.equal(await step(launcher), expected);
  }
  assert.equal(await focusedId(launcher), 'password-enabled');
  await press(launcher, 'Tab');
  assert.equal(await focusedId(launcher), 'password-input');

  // Back from step 1 disables itself: the focus goes to step 0's first field.
  await launcher.click('.wizard-pill[data-step="1"]');
  await launcher.page.focus('#wizard-back');
  await press(launcher, 'Enter');
  assert.equal(await step(launcher), 0);
  assert.equal(await focusedId(launcher), 'provider-search');
});

test('Save and Start from the keyboard leaves the focus on the finish view, and Go to Dashboard on the dashboard', async () => {
  const launcher = await openWizard();
  await continueTo(launcher, 1);
  await fill(launcher, '#provider-api-key', 'sk-1');
  await continueTo(launcher, 3);
  await fill(launcher, '#workspace-path', '/w');
  await continueTo(launcher, 6);
  await fill(launcher, '#password-input', 'pw');
  await fill(launcher, '#password-confirm', 'pw');
  await launcher.page.focus('#wizard-save');
  await press(launcher, 'Enter');
  assert.equal(await launcher.isHidden('#finish-view'), false);
  assert.equal(await focusedId(launcher), 'btn-finish-open-ui');

  await press(launcher, 'Tab');
  assert.equal(await focusedId(launcher), 'btn-finish-dashboard');
  await press(launcher, 'Enter');
  assert.equal(await launcher.isHidden('#dashboard-view'), false);
  // Start is disabled while the agent core runs; Stop is the first control.
  assert.equal(await focusedId(launcher), 'btn-stop');
});

test('an example in an empty field is drawn apart from a typed value', async () => {
  const launcher = await openWizard();
  const looks = await launcher.page.evaluate(() =>
    ['discord-user-id', 'discord-token', 'provider-search', 'workspace-path'].map((id) => {
      const field = document.getElementById(id);
      const typed = getComputedStyle(field);
      const example = getComputedStyle(field, '::placeholder');
      return { id, sameColour: typed.color === example.color, sameStyle: typed.fontStyle === example.fontStyle };
    }),
  );
  for (const look of looks) {
    assert.deepEqual(look, { id: look.id, sameColour: false, sameStyle: false });
  }
});

test('Return on Stop leaves the keyboard on Start, and Return on Start on Stop, with the ring showing', async () => {
  const launcher = await session.open({ prepare: (host) => (host.status = runningStatus(7)) });
  for (let tab = 0; tab < 6 && (await focusedId(launcher)) !== 'btn-stop'; tab += 1) await press(launcher, 'Tab');
  assert.equal(await focusedId(launcher), 'btn-stop');

  const ringShows = () => launcher.page.evaluate(() => document.activeElement.matches(':focus-visible'));
  await press(launcher, 'Enter');
  assert.equal(await launcher.text('#status-label'), 'Stopped');
  assert.equal(await focusedId(launcher), 'btn-start');
  assert.equal(await ringShows(), true);

  await press(launcher, 'Enter');
  assert.equal(await launcher.text('#status-label'), 'Running');
  assert.equal(await focusedId(launcher), 'btn-stop');
  assert.equal(await ringShows(), true);
  await press(launcher, 'Tab');
  assert.equal(await focusedId(launcher), 'btn-restart');
});

// The host answers a restart after reporting its stop and its start as status events, and Restart
// is disabled in between; the focus it had must not pass through Start to Stop.
test('Restart keeps the focus through the stop and start it reports; one that ends stopped hands it to Start', async () => {
  const cases = [
    { how: 'Return', restart: 'starts again', focus: 'btn-restart', ring: true },
    { how: 'click', restart: 'starts again', focus: 'btn-restart', ring: false },
    { how: 'Return', restart: 'fails after the stop', focus: 'btn-start', ring: true },
    { how: 'none', restart: 'the core stops by itself', focus: 'btn-start', ring: true },
  ];
  for (const { how, restart, focus, ring } of cases) {
    const what = `${how}, ${restart}`;
    const launcher = await session.open({
      prepare: (host) => {
        host.status = runningStatus(7);
        if (restart === 'fails after the stop') host.reject('restart_veltrin', 'Failed to start VTN');
      },
    });
    const release = launcher.host.hold('restart_veltrin');
    if (how === 'click') {
      await launcher.click('#btn-restart');
    } else {
      for (let tab = 0; tab < 8 && (await focusedId(launcher)) !== 'btn-restart'; tab += 1) await press(launcher, 'Tab');
      assert.equal(await focusedId(launcher), 'btn-restart', what);
      if (how === 'Return') await press(launcher, 'Enter');
    }

    await launcher.emit('veltrin-status-changed', stoppedStatus());
    if (restart === 'starts again') await launcher.emit('veltrin-status-changed', runningStatus(8));
    release();
    await launcher.settle();
    assert.equal(await focusedId(launcher), focus, what);
    assert.equal(await launcher.page.evaluate(() => document.activeElement.matches(':focus-visible')), ring, what);

    if (how === 'Return' && restart === 'starts again') {
      await press(launcher, 'Enter');
      assert.deepEqual((await launcher.invokedNames()).slice(-2), ['restart_veltrin', 'restart_veltrin'], what);
      assert.equal(await launcher.text('#status-label'), 'Running', what);
      assert.equal(await focusedId(launcher), 'btn-restart', what);
    }
  }
});

// The contrast ratio of an element's text with what is drawn behind it: the backgrounds of the
// element and its ancestors laid over one another, the text's own colour over that.
async function textContrast(launcher, selector) {
  return launcher.page.$eval(selector, (el) => {
    const parse = (text) => {
      const [r, g, b, a = 1] = text.match(/[\d.]+/g).map(Number);
      return { r, g, b, a };
    };
    const over = (top, below) => ({
      r: top.r * top.a + below.r * (1 - top.a),
      g: top.g * top.a + below.g * (1 - top.a),
      b: top.b * top.a + below.b * (1 - top.a),
      a: 1,
    });
    const layers = [];
    for (let at = el; at; at = at.parentElement) layers.unshift(parse(getComputedStyle(at).backgroundColor));
    const background = layers.reduce((below, top) => over(top, below), { r: 255, g: 255, b: 255, a: 1 });
    const text = over(parse(getComputedStyle(el).color), background);
    const luminance = ({ r, g, b }) => {
      const channel = (value) => {
        const c = value / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
    };
    const [light, dark] = [luminance(text), luminance(background)].sort((x, y) => y - x);
    const hex = ({ r, g, b }) => `#${[r, g, b].map((c) => Math.round(c).toString(16).padStart(2, '0')).join('')}`;
    return { ratio: (light + 0.05) / (dark + 0.05), text: hex(text), background: hex(background) };
  });
}

test('text the page colours itself reads at 4.5 : 1 or more, and a failed voice install in the error colour', async () => {
  const wizard = await openWizard(null, { width: 900 });
  const dashboard = await session.open({
    prepare: (host) => {
      host.status = runningStatus(4242);
      host.reject('install_voice', 'Download failed.');
    },
  });
  await dashboard.click('#btn-install-voice-dash');
  assert.equal(await dashboard.text('#voice-dash-progress-label'), 'Error: Download failed.');

  const cases = [
    [wizard, '.wizard-pill[data-step="6"] .wizard-pill-num', 'the number of a step still ahead'],
    [wizard, '.wizard-pill[data-step="6"] .wizard-pill-label', 'the name of a step still ahead'],
    [wizard, '.wizard-pill[data-step="0"] .wizard-pill-num', 'the current step\'s number'],
    [wizard, 'label:has(#discord-user-id) .field-label small', 'the word optional by a field\'s name'],
    [dashboard, '#status-pid', 'the process id on the running card'],
    [dashboard, '#status-label', 'the running card\'s label'],
    [dashboard, '#voice-dash-progress-label', 'a voice install error'],
  ];
  for (const [launcher, selector, what] of cases) {
    const seen = await textContrast(launcher, selector);
    assert.ok(seen.ratio >= 4.5, `${what}: ${seen.text} on ${seen.background} is ${seen.ratio.toFixed(2)} : 1`);
  }

  const errorColour = await dashboard.page.evaluate(() => {
    const probe = document.createElement('span');
    probe.style.color = 'var(--danger)';
    document.body.appendChild(probe);
    const colour = getComputedStyle(probe).color;
    probe.remove();
    return [colour, getComputedStyle(document.getElementById('voice-dash-progress-label')).color];
  });
  assert.equal(errorColour[1], errorColour[0], 'a voice install error is not in the error colour');
});

test('a text field reached by the keyboard shows the ring a list shows, and the guide\'s ring clears its first line', async () => {
  const launcher = await openWizard();
  const ring = (selector) => launcher.page.$eval(selector, (el) => {
    const style = getComputedStyle(el);
    return { focused: document.activeElement === el, visible: el.matches(':focus-visible'),
      outline: `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor} ${style.outlineOffset}` };
  });
  await launcher.page.focus('#provider-search');
  await press(launcher, 'Tab');
  const list = await ring('#provider-select');
  assert.equal(list.visible, true);
  assert.notEqual(list.outline.split(' ')[0], 'none');
  await press(launcher, 'Shift+Tab');
  assert.deepEqual(await ring('#provider-search'), { ...list, focused: true });

  await continueTo(launcher, 1);
  await fill(launcher, '#provider-api-key', 'sk-1');
  await continueTo(launcher, 3);
  await fill(launcher, '#workspace-path', '/w');
  await continueTo(launcher, 5);
  // From the last pill by keyboard onto the guide's toggle, which Return opens.
  await launcher.page.focus('.wizard-pill[data-step="6"]');
  await press(launcher, 'Tab');
  assert.equal(await focusedId(launcher), 'discord-guide-toggle');
  await press(launcher, 'Enter');
  const clearance = await launcher.page.evaluate(() => {
    const toggle = document.getElementById('discord-guide-toggle');
    const style = getComputedStyle(toggle);
    const first = document.querySelector('#discord-guide-content li');
    return {
      visible: toggle.matches(':focus-visible') && style.outlineStyle !== 'none',
      gap: first.getBoundingClientRect().top -
        (toggle.getBoundingClientRect().bottom + parseFloat(style.outlineOffset) + parseFloat(style.outlineWidth)),
    };
  });
  assert.equal(clearance.visible, true);
  assert.ok(clearance.gap >= 0, `the ring crosses the guide's first line by ${-clearance.gap} px`);
});

test('the page tells the engine it is dark, so the controls the engine draws are dark too', async () => {
  const launcher = await openWizard();
  const schemes = await launcher.page.evaluate(() =>
    ['discord-enabled', 'password-enabled', 'provider-select', 'log-container'].map((id) =>
      getComputedStyle(document.getElementById(id)).colorScheme),
  );
  assert.deepEqual(schemes, ['dark', 'dark', 'dark', 'dark']);
});
